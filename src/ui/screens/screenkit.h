#pragma once

#include "app/controller.h"
#include "ui/theme.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/overlaydialog.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

#include <functional>
#include <optional>

namespace torrelin {

class ListRow;
class PageBody;

// Colours and sizes the account screens share.
namespace ScreenLook {
inline const QColor pink = QColor::fromRgba(0xFFFFAAB9);
inline const QColor cyanPale = QColor::fromRgba(0xFFCFF4FF);
inline const QColor mutedLine = QColor::fromRgba(0xFF8B95AD);
inline constexpr int tabBottom = 92;  // room for the dock
inline constexpr int pageBottom = 24; // pages have no dock
inline constexpr int rowSpinner = 18;
inline constexpr double rowSpinnerStroke = 2.2;
inline constexpr int rowIconTile = 36;
} // namespace ScreenLook

// Coalesces requests into one call from the event loop, so a control whose tap made the
// request is never deleted under its own tap. `done()` tells it the call ran directly.
class PostedCall {
public:
    PostedCall(QObject* context, std::function<void()> run) : _context(context), _run(std::move(run)) {}
    void request();
    void done() { _pending = false; }

private:
    QObject* _context;
    std::function<void()> _run;
    bool _pending = false;
};

// The frame of a screen drawn from the controller: the page glow under the title bar, a
// scrolling column, and a content part rebuilt after every controller change. The rebuild is
// posted, so a control whose tap changed the controller is never deleted under its own tap.
class ControllerScreen : public QWidget {
    Q_OBJECT

public:
    ControllerScreen(AppController& controller, bool tab, QWidget* parent = nullptr,
                     const QColor& glow = Colors::cyan);
    // Rebuilds the content at once; tests and renders call it to skip the posted rebuild.
    void rebuildNow();

protected:
    // Adds the widgets of the current state to `column`.
    virtual void fill(QVBoxLayout* column) = 0;
    void scheduleRebuild() { _rebuild.request(); }
    void setGlow(const QColor& color);
    PageBody* body() const { return _body; }
    AppController& controller() const { return _c; }
    void resizeEvent(QResizeEvent* event) override;

    AppController& _c;

private:
    PageBody* _body;
    QPointer<QWidget> _content;
    PostedCall _rebuild{this, [this] { rebuildNow(); }};
};

// Plain text in one style, wrapped to the width, optionally cut after `maxLines` with an
// ellipsis. Outside text goes through it unchanged: it is never read as markup.
class TextView : public QWidget {
    Q_OBJECT

public:
    TextView(const QString& text, const TextStyle& style, int maxLines = 0,
             Qt::Alignment align = Qt::AlignLeft, QWidget* parent = nullptr);
    QString text() const { return _text; }
    void setText(const QString& text);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    TextStyle _style;
    int _maxLines;
    Qt::Alignment _align;
};

// A list row whose subtitle is also its accessible description, so it can be read back.
ListRow* makeRow(const QString& title, const QString& subtitle, QWidget* leading, QWidget* trailing,
                 std::function<void()> action, bool chevron = false, const QColor& titleColor = Colors::text);

// A section heading in small capitals, as the settings and plans screens use it.
QWidget* sectionHeading(const QString& text);
// A centred muted footer line ("Torrelin 0.3.15 · ядро Xray").
QWidget* versionFooter(const QString& appVersion);
// A row that shows "обновляем…" with a small spinner while `busy`, else its subtitle.
ListRow* busyRow(const QString& title, const QString& subtitle, const QString& icon, bool busy,
                 std::function<void()> action);
// The icon tile rows lead with.
QWidget* rowIcon(const QString& icon, const std::optional<QColor>& color = std::nullopt);

// Puts the support report on the clipboard and, while `context` is shown, toasts it.
void copyReport(QWidget* context, AppController& controller);

// A confirmation over the window; the index of the pressed button, -1 when dismissed.
QCoro::Task<int> askConfirm(QWidget* context, QString title, QString text,
                            QList<OverlayDialog::Button> buttons);

// Waits for the controller's refresh and, while `context` is shown, toasts the outcome.
QCoro::Task<void> refreshWithToast(QPointer<QWidget> context, AppController* controller);

} // namespace torrelin
