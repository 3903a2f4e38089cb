#pragma once

#include "ui/screens/screenkit.h"
#include "ui/widgets/tappable.h"

#include <optional>

class QLineEdit;

namespace torrelin {

// The input frame of the site field: dark, with a link icon; red-bordered while an error shows.
class SiteField : public QWidget {
    Q_OBJECT

public:
    explicit SiteField(QWidget* parent = nullptr);
    QLineEdit* edit() const { return _edit; }
    void setError(bool error);
    bool showsError() const { return _error; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* _edit;
    bool _error = false;
};

// The first letter of a site on a small dark tile.
class LetterTile : public QWidget {
    Q_OBJECT

public:
    explicit LetterTile(const QString& name, QWidget* parent = nullptr);
    QString letter() const { return _letter; }
    // The upper-cased first character of `name`, "?" for an empty name.
    static QString letterOf(const QString& name);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _letter;
};

// Sites that bypass the tunnel: add with the controller's normalisation, list, remove.
class SplitScreen : public ControllerScreen {
    Q_OBJECT

public:
    explicit SplitScreen(AppController& controller, QWidget* parent = nullptr);
    QLineEdit* field() const;
    std::optional<QString> error() const { return _error; }
    // Runs what Enter and the add button run.
    void add();

protected:
    void fill(QVBoxLayout* column) override;

private:
    static QCoro::Task<void> _addTask(QPointer<SplitScreen> self, AppController* controller, QString text);
    void _setError(std::optional<QString> error);

    SiteField* _field;
    TextView* _errorView;
    std::optional<QString> _error;
};

} // namespace torrelin
