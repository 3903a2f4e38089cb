/*
 * Draws three tappable buttons: a filled one, an outlined one and a square one that holds only an
 * icon. The constructors hand the action and press scale to Tappable, and paintContent later reads
 * the current scale and hover level back from it. Backgrounds go through a BackgroundCache
 * together with a look string and a flag that says whether the picture is steady enough to keep.
 * Whatever can change a background during the button's life has to show up in that look string, or
 * an outdated picture could be drawn.
 */
#include "ui/widgets/buttons.h"

#include "ui/widgets/glow.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/textpaint.h"

#include <QPainter>
#include <QPainterPath>

namespace torrelin {

namespace {

constexpr std::chrono::milliseconds hoverFade{140};

// Icon and label side by side, centred in `rect`.
void paintIconLabel(QPainter& p, const QRectF& rect, const QString& icon, double iconSize,
                    const QString& label, const TextStyle& style, const QColor& color, double strokeWidth) {
    // Without an icon both the gap and the icon width are zero, so the label alone is centred.
    const double gap = icon.isEmpty() ? 0 : 8;
    const double iconW = icon.isEmpty() ? 0 : iconSize;
    // The last 8 pixels keep the text off the edges, and the floor of 0 covers a rect too narrow
    // for the icon. In a rect 200 wide with an icon of 21, the text may take 163; a label of 100
    // then gives a total of 129, starting 64.5 left of the centre.
    const double maxText = std::max(0.0, rect.width() - iconW - gap - 8);
    const double textW = std::min(lineWidth(style, label), maxText);
    const double total = iconW + gap + textW;
    double x = rect.center().x() - total / 2;
    if (!icon.isEmpty()) {
        paintIcon(p, icon, QRectF(x, rect.center().y() - iconSize / 2, iconSize, iconSize), color,
                  strokeWidth);
        x += iconW + gap;
    }
    paintLine(p, QRectF(x, rect.y(), textW + 1, rect.height()), style.withColor(color), label);
}

} // namespace

PrimaryButton::PrimaryButton(const QString& label, const QString& icon, Action action,
                             const StatePalette& palette, int height, double fontSize, QWidget* parent)
    : Tappable(parent), _label(label), _icon(icon), _palette(palette), _height(height), _fontSize(fontSize) {
    setPressScale(0.98);
    setTapAction(std::move(action));
    setAccessibleName(label);
    // The widget is taller than the bar by the shadow strip: a height of 56 gives 66, of which
    // barRect() covers the upper 56.
    setFixedHeight(height + shadowBelow);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PrimaryButton::setLabel(const QString& label) {
    _label = label;
    setAccessibleName(label);
    update();
}

// The cached background needs no reset here, because its look string is built from the palette
// colours and changes with them.
void PrimaryButton::setPalette(const StatePalette& palette) {
    _palette = palette;
    update();
}

// The spinner is made on the first busy call and then only shown or hidden. While the flag is set,
// acceptsTap() refuses taps and paintContent leaves out icon and label.
void PrimaryButton::setBusy(bool busy) {
    if (_busy == busy) {
        return;
    }
    _busy = busy;
    if (busy && !_spinner) {
        _spinner = new RingSpinner(22, Colors::onCyan, 2.4, this);
        _spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (_spinner) {
        // A spinner made just now has missed all earlier resize events, so it is placed here
        // before it is shown.
        _placeSpinner();
        _spinner->setVisible(busy);
    }
    update();
}

// Centres the spinner on the bar, not on the widget, which also holds the shadow strip; 11 is half
// of the spinner's 22. In a bar 300 by 56 it lands at 139, 17. Callers check that the spinner
// exists.
void PrimaryButton::_placeSpinner() {
    const QRectF bar = barRect();
    _spinner->move(int(bar.center().x() - 11), int(bar.center().y() - 11));
}

void PrimaryButton::resizeEvent(QResizeEvent* event) {
    if (_spinner) {
        _placeSpinner();
    }
    Tappable::resizeEvent(event);
}

QRectF PrimaryButton::barRect() const {
    return QRectF(0, 0, width(), _height);
}

// The ring lies 3 pixels inside the bar, so its radius is 3 less than the one in paintContent (20
// to 17, 16 to 13) and the corners run parallel. The limit of 56 must stay the same in both
// places.
QPainterPath PrimaryButton::focusShape() const {
    const double radius = _height >= 56 ? 17 : 13;
    return roundedPath(barRect().adjusted(3, 3, -3, -3), radius);
}

QSize PrimaryButton::sizeHint() const {
    // The extra 80 hold the icon and its gap (21 + 8) and leave 51 for the sides.
    return {int(lineWidth(AppText::s(_fontSize, {.w = 800}), _label)) + 80, _height + shadowBelow};
}

void PrimaryButton::paintContent(QPainter& p) {
    const QRectF bar = barRect();
    // Both gradient colours go into the key, since a change of either one needs a new picture.
    const QString look =
        QString::number(_palette.accent.rgba(), 16) + u'.' + QString::number(_palette.secondary.rgba(), 16);
    // The press scale animates, so a pressed button draws live.
    _background.paint(p, QRectF(rect()), look, currentScale() == 1.0, [&](QPainter& p) {
        const double radius = _height >= 56 ? 20 : 16;
        const QPainterPath shape = roundedPath(bar, radius);
        // The shadow shape ends 4 pixels under the bar, which leaves 6 of the shadow strip for its
        // soft edge.
        Glow::draw(p, QStringLiteral("primary.shadow"), roundedPath(bar.adjusted(12, 8, -12, 4), radius), 6,
                   Colors::withAlpha(_palette.accent, 0.55));
        QLinearGradient fill(bar.topLeft(), bar.bottomRight());
        fill.setColorAt(0, _palette.accent);
        fill.setColorAt(1, _palette.secondary);
        p.fillPath(shape, fill);
        // The gloss is fully transparent from 60% of the bar's height downwards.
        QLinearGradient gloss(bar.topLeft(), QPointF(bar.left(), bar.top() + bar.height() * 0.6));
        gloss.setColorAt(0, Colors::withAlpha(Qt::white, 0.32));
        gloss.setColorAt(1, Colors::withAlpha(Qt::white, 0));
        p.fillPath(shape, gloss);
    });
    if (_busy) {
        return; // the spinner child takes the place of icon and label
    }
    const TextStyle style =
        AppText::s(_fontSize, {.color = Colors::onCyan, .w = 800, .ls = -0.02 * _fontSize});
    paintIconLabel(p, bar, _icon, 21, _label, style, Colors::onCyan, 2.0);
}

GhostButton::GhostButton(const QString& label, const QString& icon, Action action, int height, bool solid,
                         double fontSize, const QColor& color, QWidget* parent)
    : Tappable(parent), _label(label), _icon(icon), _height(height), _solid(solid), _fontSize(fontSize),
      _color(color) {
    setPressScale(0.98);
    setHoverDuration(hoverFade);
    setTapAction(std::move(action));
    setAccessibleName(label);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize GhostButton::sizeHint() const {
    return {int(lineWidth(AppText::s(_fontSize, {.w = 700}), _label)) + 70, _height};
}

void GhostButton::paintContent(QPainter& p) {
    const double h = hoverLevel();
    // A pen 1 pixel wide is centred on its path, so the half pixel inset keeps the outline sharp
    // and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Only the resting and the fully hovered look are kept; the fade between them draws live.
    const bool steady = currentScale() == 1.0 && (h == 0.0 || h == 1.0);
    _background.paint(
        p, QRectF(rect()), h == 1.0 ? QStringLiteral("hover") : QString(), steady, [&](QPainter& p) {
            const double radius = _solid ? 18 : 15;
            // The solid variant blends two opaque colours, while the other lets the backdrop
            // through. Halfway through the fade its white fill has an alpha of 0.05 and the
            // outline 0.15.
            const QColor fill =
                _solid ? Colors::lerp(QColor::fromRgba(0xFF0B1322), QColor::fromRgba(0xFF101A2C), h)
                       : Colors::withAlpha(Qt::white, 0.03 + 0.04 * h);
            p.setPen(QPen(Colors::withAlpha(Qt::white, 0.12 + 0.06 * h), 1));
            p.setBrush(fill);
            p.drawRoundedRect(r, radius, radius);
        });
    const TextStyle style = AppText::s(_fontSize, {.color = _color, .w = 700, .ls = -0.15});
    paintIconLabel(p, r, _icon, 17, _label, style, _color, 2.0);
}

SquareIconButton::SquareIconButton(const QString& icon, Action action, int size, const QString& tooltip,
                                   const QColor& color, QWidget* parent)
    : Tappable(parent), _icon(icon), _size(size), _color(color) {
    setPressScale(0.94);
    setHoverDuration(hoverFade);
    setTapAction(std::move(action));
    setToolTip(tooltip);
    // There is no visible label, so the tooltip text also names the button for screen readers.
    setAccessibleName(tooltip);
    setFixedSize(size, size);
}

void SquareIconButton::paintContent(QPainter& p) {
    const double h = hoverLevel();
    // Icon and colour are fixed, so the whole picture is kept for the resting and hovered looks.
    const bool steady = currentScale() == 1.0 && (h == 0.0 || h == 1.0);
    _background.paint(
        p, QRectF(rect()), h == 1.0 ? QStringLiteral("hover") : QString(), steady, [&](QPainter& p) {
            const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            // Corner and icon grow with the button: a size of 32 gives a radius of 10.24 and an
            // icon of 16.96.
            const double radius = 0.32 * _size;
            p.setPen(QPen(Colors::withAlpha(Qt::white, 0.09), 1));
            p.setBrush(Colors::withAlpha(Qt::white, 0.05 + 0.03 * h));
            p.drawRoundedRect(r, radius, radius);
            const double icon = 0.53 * _size;
            paintIcon(p, _icon, QRectF(r.center().x() - icon / 2, r.center().y() - icon / 2, icon, icon),
                      _color, 1.8);
        });
}

} // namespace torrelin
