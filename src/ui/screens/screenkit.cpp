/*
 * Builds the frame that controller-driven screens share and the small pieces they place in it:
 * text, rows, footers, questions and toasts. A controller change posts one rebuild, which has the
 * subclass fill a fresh content widget and then swaps it for the old one in the scrolling column.
 * Helpers that wait for an answer or a refresh hold guarded pointers, because widgets can be
 * deleted during the wait.
 */
#include "ui/screens/screenkit.h"

#include "core/base/async.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/textpaint.h"

#include <QCoroSignal>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace torrelin {

// `fill` is still pure virtual while this constructor runs, so the column starts empty and the
// subclass makes the first `rebuildNow()` call in its own constructor, as SettingsScreen does.
ControllerScreen::ControllerScreen(AppController& controller, bool tab, QWidget* parent, const QColor& glow)
    : QWidget(parent), _c(controller) {
    _body = new PageBody(glow, tab ? ScreenLook::tabBottom : ScreenLook::pageBottom, this);
    // The column scrolls by wheel and touch; a system scroll bar would break the dark glass.
    _body->scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(&_c, &AppController::changed, this, &ControllerScreen::scheduleRebuild);
}

// The flag, not the timer, decides whether a call is due. If `done()` clears it and a new request
// comes before the first timer fires, two timers are queued: the first runs the call and clears
// the flag, the second finds it false and does nothing.
void PostedCall::request() {
    if (_pending) {
        return;
    }
    _pending = true;
    // Tied to `_context`, so the call is dropped if that object is destroyed first.
    QTimer::singleShot(0, _context, [this] {
        if (_pending) {
            // Cleared before the call, so a request made while it runs posts another one.
            _pending = false;
            _run();
        }
    });
}

void ControllerScreen::rebuildNow() {
    // Cancels a posted rebuild that this one makes needless; a change raised later, inside `fill`,
    // still posts its own.
    _rebuild.done();
    auto* next = new QWidget;
    auto* column = new QVBoxLayout(next);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    fill(column);
    if (_content) {
        auto* layout = _body->column();
        // The old content is still in the layout here, so its index is valid and the new one lands
        // in the same place.
        const int at = layout->indexOf(_content.data());
        layout->insertWidget(at, next);
        // Detached at once, so nothing finds the old controls; deleted once the event that
        // may be running inside one of them is over.
        _content->hide();
        _content->setParent(nullptr);
        _content->deleteLater();
    } else {
        _body->addWidget(next);
    }
    _content = next;
}

void ControllerScreen::setGlow(const QColor& color) {
    if (auto* glow = _body->findChild<PageGlow*>()) {
        glow->setColor(color);
    }
}

void ControllerScreen::resizeEvent(QResizeEvent* event) {
    _body->setGeometry(rect());
    QWidget::resizeEvent(event);
}

TextView::TextView(const QString& text, const TextStyle& style, int maxLines, Qt::Alignment align,
                   QWidget* parent)
    : QWidget(parent), _text(text), _style(style), _maxLines(maxLines), _align(align) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void TextView::setText(const QString& text) {
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

int TextView::heightForWidth(int width) const {
    // The floor of 10 keeps a zero width out of the wrapping, and rounding up keeps the last line
    // whole: 33.2 becomes 34.
    return int(std::ceil(TextBlock{_text, _style, double(std::max(width, 10)), _maxLines, _align}.height()));
}

QSize TextView::sizeHint() const {
    const double natural = TextBlock{_text, _style, 360, _maxLines, _align}.naturalWidth();
    // Rounding up plus one spare pixel keeps the text from wrapping again at its own natural
    // width: 123.4 gives 125.
    const int w = int(std::ceil(natural)) + 1;
    return {w, heightForWidth(w)};
}

QSize TextView::minimumSizeHint() const {
    return {10, heightForWidth(width() > 0 ? width() : 360)};
}

void TextView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The same text, style and line limit as in `heightForWidth`, so lines break where they were
    // measured.
    TextBlock{_text, _style, double(width()), _maxLines, _align}.paint(p, QPointF(0, 0));
}

ListRow* makeRow(const QString& title, const QString& subtitle, QWidget* leading, QWidget* trailing,
                 std::function<void()> action, bool chevron, const QColor& titleColor) {
    auto* row = new ListRow(title, subtitle, leading, trailing, std::move(action), chevron, titleColor);
    row->setAccessibleDescription(subtitle);
    return row;
}

QWidget* sectionHeading(const QString& text) {
    return new Kicker(text);
}

QWidget* versionFooter(const QString& appVersion) {
    auto* label = plainLabel(QStringLiteral("Torrelin ") + appVersion + QStringLiteral(" · ядро Xray"),
                             AppText::m(Colors::textMuted, 11));
    label->setAlignment(Qt::AlignHCenter);
    label->setObjectName(QStringLiteral("footer"));
    return label;
}

QWidget* rowIcon(const QString& icon, const std::optional<QColor>& color) {
    return new IconTile(icon, ScreenLook::rowIconTile, false, color);
}

ListRow* busyRow(const QString& title, const QString& subtitle, const QString& icon, bool busy,
                 std::function<void()> action) {
    QWidget* trailing = nullptr;
    if (busy) {
        trailing = new RingSpinner(ScreenLook::rowSpinner, Colors::cyan, ScreenLook::rowSpinnerStroke);
        trailing->setFixedSize(ScreenLook::rowSpinner, ScreenLook::rowSpinner);
    }
    // A busy row gets an empty action, so a tap on it cannot start the same work twice.
    return makeRow(title, busy ? QStringLiteral("обновляем…") : subtitle, rowIcon(icon), trailing,
                   busy ? std::function<void()>{} : std::move(action));
}

void copyReport(QWidget* context, AppController& controller) {
    const QString text = controller.reports().text();
    if (Desktop* desktop = controller.desktop()) {
        try {
            desktop->copyText(text);
        } catch (...) {
            // The toast still helps: the report can be copied again.
        }
    }
    if (context && context->isVisible()) {
        controller.notices().setToast(QStringLiteral("Отчёт скопирован — отправьте его в поддержку"));
    }
}

QCoro::Task<int> askConfirm(QWidget* context, QString title, QString text,
                            QList<OverlayDialog::Button> buttons) {
    if (!context) {
        co_return -1;
    }
    // The window owns the dialog and may delete it during the wait, hence the guarded pointer.
    QPointer<OverlayDialog> dialog = new OverlayDialog(title, text, buttons, context->window());
    dialog->show();
    dialog->raise();
    dialog->setFocus();
    // The dialog always finishes: on an answer, on Escape or when it is torn down.
    const int result = co_await qCoro(dialog.data(), &OverlayDialog::finished);
    if (dialog) {
        // Deferred, since the wait may resume from inside the dialog's own signal.
        dialog->deleteLater();
    }
    co_return result;
}

QCoro::Task<void> refreshWithToast(QPointer<QWidget> context, AppController* controller) {
    const bool ok = co_await controller->connection().refresh();
    // The screen may close during this wait, so `context` is tested after it, not before.
    if (context && context->isVisible()) {
        controller->notices().setToast(ok ? QStringLiteral("Подписка обновлена")
                                          : QStringLiteral("Не получилось обновить — проверьте интернет"));
    }
}

} // namespace torrelin
