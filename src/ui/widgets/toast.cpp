/*
 * Fixes the box once in the constructor from the measured text, moves it clear of the control it
 * answers, and lets a single-shot timer delete the widget.
 */
#include "ui/widgets/toast.h"

#include "ui/theme.h"
#include "ui/widgets/textpaint.h"

#include <QPainter>

#include <cmath>

namespace torrelin {

// --- toast ---

Toast::Toast(const QString& text, std::chrono::milliseconds shownFor, QWidget* parent, int bottomInset,
             const QRect& avoid)
    : QWidget(parent), _text(text) {
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const ToastStyle style = buildAppTheme().toast;
    const int width = parent->width() - 2 * style.sideInset;
    // The 32 is 16 of padding left and right, the 24 below is 12 above and under; paintEvent
    // repeats these numbers, so change both together.
    TextBlock block{_text, style.text, double(width - 32), 3};
    const int h = int(std::ceil(block.height())) + 24;
    QRect box(style.sideInset, parent->height() - bottomInset - h, width, h);
    constexpr int gap = 8;
    if (avoid.isValid() && box.intersects(avoid.adjusted(0, -gap, 0, gap))) {
        // With `avoid` starting at 300 and h at 44 the box spans rows 248 to 291, leaving 8 free;
        // it goes there only if 248 clears the title bar.
        if (avoid.top() - gap - h >= Metrics::titleBarHeight) {
            box.moveBottom(avoid.top() - gap - 1);
        } else {
            box.moveTop(avoid.bottom() + gap + 1);
        }
    }
    setGeometry(box);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &QObject::deleteLater);
    _timer.start(shownFor);
}

void Toast::paintEvent(QPaintEvent*) {
    const ToastStyle style = buildAppTheme().toast;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(style.border, Metrics::borderWidth));
    p.setBrush(style.background);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style.radius, style.radius);
    TextBlock block{_text, style.text, double(width() - 32), 3};
    block.paint(p, QPointF(16, 12));
}

} // namespace torrelin
