#pragma once

#include "app/controller.h"
#include "core/base/updateinfo.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/tappable.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace torrelin {

class PrimaryButton;
class GhostButton;
class ThinProgress;
class TextBox;
class NoteCard;

// An update runs while the controller installs one or while the state reports a download,
// which may have been started elsewhere (the quiet path). Every update control uses this test.
bool updateRunning(AppController& controller);

// Waits for the controller's install; a failure comes back as a toast while `context` is shown.
QCoro::Task<void> startUpdate(QPointer<QWidget> context, AppController* controller);
// Waits for a manual check and toasts what it found while `context` is shown.
QCoro::Task<void> checkUpdateNow(QPointer<QWidget> context, AppController* controller);

// The home screen's first card: the offer with its "Обновить" button, or the progress of a
// running update. A press elsewhere on the offer opens the details.
class UpdateBanner : public Tappable {
    Q_OBJECT

public:
    UpdateBanner(AppController& controller, const UpdateInfo& info, QWidget* parent = nullptr);
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;
    bool running() const { return _running; }
    QString titleText() const;
    QString notesText() const;
    PrimaryButton* button() const { return _button; }
    ThinProgress* progress() const { return _progress; }

protected:
    void paintContent(QPainter& painter) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppController& _c;
    UpdateInfo _info;
    bool _running;
    std::optional<double> _fraction;
    PrimaryButton* _button = nullptr;
    ThinProgress* _progress = nullptr;
};

// The settings screen's update card: version, notes, and the button or the progress.
class UpdateCard : public GlassCard {
    Q_OBJECT

public:
    UpdateCard(AppController& controller, const UpdateInfo& info, QWidget* parent = nullptr);
    PrimaryButton* button() const { return _button; }
    ThinProgress* progress() const { return _progress; }

private:
    PrimaryButton* _button = nullptr;
    ThinProgress* _progress = nullptr;
};

// The details of an offer over `over`: version, whole notes, "Позже" and "Обновить".
QCoro::Task<void> showUpdateDetails(QPointer<QWidget> over, AppController* controller, UpdateInfo info);

// The blocking dialog of a version that may no longer run. Clicks on the barrier and Escape do
// nothing; it closes itself when the state no longer carries a mandatory update.
class MandatoryUpdateDialog : public QWidget {
    Q_OBJECT

public:
    MandatoryUpdateDialog(AppController& controller, QWidget* parent);
    ~MandatoryUpdateDialog() override;
    std::optional<QString> lastError() const { return _error; }
    PrimaryButton* updateButton() const { return _update; }
    GhostButton* quitButton() const { return _quit; }
    ThinProgress* progress() const { return _progress; }
    NoteCard* errorCard() const { return _errorCard; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void _onChange();
    void _rebuild();
    void _close();
    QCoro::Task<void> _runUpdate();

    AppController& _c;
    bool _closed = false;
    std::optional<QString> _error;
    QWidget* _card = nullptr;
    QPointer<PrimaryButton> _update;
    QPointer<GhostButton> _quit;
    QPointer<ThinProgress> _progress;
    QPointer<NoteCard> _errorCard;
};

// Opens the blocking dialog over `over` and returns when it closes.
QCoro::Task<void> showMandatoryUpdateDialog(QPointer<QWidget> over, AppController* controller);

} // namespace torrelin
