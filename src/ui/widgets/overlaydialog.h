#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>

namespace torrelin {

// A modal card over a dark barrier inside the window. It finishes once, with the index of the
// pressed button or -1 (Escape, a click on the barrier of a dismissible dialog, or torn down
// unanswered); a dialog that is not dismissible ignores clicks on its barrier.
class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    struct Button {
        QString label;
        bool primary = false;
        QString icon = {};
        bool danger = false; // a primary button in pink: the answer cannot be undone
    };
    OverlayDialog(const QString& title, const QString& text, const QList<Button>& buttons, QWidget* parent,
                  bool dismissible = true);
    bool dismissible() const { return _dismissible; }
    QWidget* card() const { return _card; }
    ~OverlayDialog() override;
    void finish(int result);
    bool isFinished() const { return _finished; }

signals:
    void finished(int result);

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QWidget* _card;
    bool _dismissible;
    bool _finished = false;
};

// Centres a dialog's card in an overlay of `area`, as wide as the dialogs are and as tall as
// its content needs at that width.
void centerDialogCard(QWidget* card, QSize area);

} // namespace torrelin
