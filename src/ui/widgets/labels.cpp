/*
 * Paints the short text labels of the interface: a state pill, a tilted gradient bar, a two-line
 * heading and a section heading. Apart from the two-line heading, a widget measures its text with
 * lineWidth in sizeHint and draws it with paintLine in paintEvent, so the paddings in both places
 * have to agree. Pill and bar send their decoration through a BackgroundCache, whose picture is
 * reused while the look string, size and scale stay the same. The two-line heading draws its
 * second line with the bar's static painter and a cache of its own.
 */
#include "ui/widgets/labels.h"

#include "ui/widgets/glow.h"
#include "ui/widgets/textpaint.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace torrelin {

namespace {
constexpr int chipHeight = 28;
constexpr double chipPadding = 12;
constexpr double chipDot = 6;
constexpr double chipGap = 8;
constexpr double markerTilt = -1.4; // degrees; negative turns anticlockwise
} // namespace

StatusChip::StatusChip(const QString& text, const StatePalette& palette, QWidget* parent)
    : QWidget(parent), _text(text), _palette(palette) {
    setFixedHeight(chipHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

TextStyle StatusChip::textStyle(const StatePalette& palette) {
    return AppText::s(11, {.color = palette.soft, .w = 700, .ls = 0.99});
}

// The accessible name keeps the caller's spelling, while the painted text is in capitals. With a
// Fixed size policy the width follows sizeHint, so the layout has to be told through
// updateGeometry when the text changes.
void StatusChip::set(const QString& text, const StatePalette& palette) {
    _text = text;
    _palette = palette;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize StatusChip::sizeHint() const {
    // Adds up the layout that paintEvent uses, from left to right, with 2 spare pixels. Text 50
    // wide gives 12 + 6 + 8 + 50 + 12 + 2 = 90.
    const double w =
        chipPadding + chipDot + chipGap + lineWidth(textStyle(_palette), _text.toUpper()) + chipPadding + 2;
    return {int(std::ceil(w)), chipHeight};
}

void StatusChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The accent is the only palette colour drawn here, so it alone forms the look. Another colour
    // used in this drawing would have to join the string, or a stale picture would be kept.
    _background.paint(p, QRectF(rect()), QString::number(_palette.accent.rgba(), 16), true, [&](QPainter& p) {
        // Half a pixel of inset puts the 1 pixel outline on whole pixels. A height of 28 becomes
        // 27, so the ends are half circles of radius 13.5.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(Colors::withAlpha(_palette.accent, 0.35), 1));
        p.setBrush(Colors::withAlpha(_palette.accent, 0.10));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        const QPointF dot(chipPadding + chipDot / 2, r.center().y());
        QPainterPath dotPath;
        dotPath.addEllipse(dot, chipDot / 2, chipDot / 2);
        Glow::draw(p, QStringLiteral("chip.dot"), dotPath, 3, _palette.accent);
        p.setPen(Qt::NoPen);
        p.setBrush(_palette.accent);
        p.drawPath(dotPath);
    });
    const double x = chipPadding + chipDot + chipGap;
    // At the hinted width of 90 the line gets 90 - 26 - 12 + 2 = 54 pixels for text measured at
    // 50, so rounding cannot make it too narrow.
    paintLine(p, QRectF(x, 0, width() - x - chipPadding + 2, height()), textStyle(_palette), _text.toUpper());
}

// The text line takes 1.08 of the size and 0.05 is left below it. Size 33 gives 35.64 + 1.65 =
// 37.29.
double Marker::barHeight(double size) {
    return size * 1.08 + 0.05 * size;
}

void Marker::paintMarker(QPainter& p, QPointF topLeft, double maxWidth, const QString& text,
                         const StatePalette& palette, double size, BackgroundCache& background) {
    const double pad = 0.2 * size;
    TextStyle style = AppText::headline(Colors::onCyan).withSize(size);
    // Only the text style is fitted to the width. Bar height, padding and corner radius go on
    // using the requested size, so a long text does not make the bar lower.
    style = shrinkToFit(style, text, maxWidth - 2 * pad);
    const double w = std::min(maxWidth, lineWidth(style, text) + 2 * pad);
    const QRectF bar(topLeft, QSizeF(w, barHeight(size)));
    // Rotates about the bar's centre: a bar 300 wide moves its ends up or down by 150 * sin(1.4°),
    // about 3.7 pixels.
    const auto tilt = [&](QPainter& p) {
        p.translate(bar.center());
        p.rotate(markerTilt);
        p.translate(-bar.center());
    };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The tilt is drawn into the picture, so the copy itself stays upright; the room round the bar
    // holds the glow and the tilted corners.
    const QRectF line(bar.x() + pad, bar.y(), bar.width() - 2 * pad, size * 1.08);
    // Glyphs Qt would fill as outlines on every frame go into the picture with the bar.
    const bool textKept = drawnAsOutlines(p, style);
    // Both gradient colours and the size decide the bar's look. Its width needs no mention,
    // because the cache adds the area's size to the key itself.
    QString look = QString::number(palette.accent.rgba(), 16) + u'.' +
                   QString::number(palette.secondary.rgba(), 16) + u'.' + QString::number(size);
    // With the glyphs inside the picture, two texts of equal width would otherwise share one key
    // and the old text would stay. The fitted style size counts for the same reason.
    if (textKept) {
        look += u'.' + QString::number(style.size) + u'.' + text;
    }
    // The picture reaches 4 * 8 = 32 pixels beyond the bar on all four sides.
    background.paint(
        p, bar.adjusted(-4 * margin, -4 * margin, 4 * margin, 4 * margin), look, true, [&](QPainter& p) {
            tilt(p);
            QPainterPath shape;
            shape.addRoundedRect(bar, 0.28 * size, 0.28 * size);
            Glow::draw(p, QStringLiteral("marker.glow"), shape, 7, Colors::withAlpha(palette.accent, 0.45));
            QLinearGradient fill(bar.topLeft(), bar.bottomRight());
            fill.setColorAt(0, palette.accent);
            fill.setColorAt(1, palette.secondary);
            p.fillPath(shape, fill);
            if (textKept) {
                paintLine(p, line, style, text);
            }
        });
    if (!textKept) {
        tilt(p);
        paintLine(p, line, style, text);
    }
    p.restore();
}

Marker::Marker(const QString& text, const StatePalette& palette, double size, QWidget* parent)
    : QWidget(parent), _text(text), _palette(palette), _size(size) {
    setFixedHeight(int(std::ceil(barHeight(size))) + 2 * margin);
}

void Marker::set(const QString& text, const StatePalette& palette) {
    _text = text;
    _palette = palette;
    updateGeometry();
    update();
}

QSize Marker::sizeHint() const {
    // The 0.4 of the size is the bar's padding of 0.2 on both sides. At the hinted width
    // paintMarker therefore has room for the text at full size.
    const double w = lineWidth(AppText::headline().withSize(_size), _text) + 0.4 * _size + 2 * margin;
    return {int(std::ceil(w)), int(std::ceil(barHeight(_size))) + 2 * margin};
}

void Marker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Marker::paintMarker(p, QPointF(margin, margin), width() - 2 * margin, _text, _palette, _size,
                        _background);
}

Headline::Headline(const QString& line1, const QString& line2, const StatePalette& palette, double size,
                   QWidget* parent)
    : QWidget(parent), _line1(line1), _line2(line2), _palette(palette), _size(size) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _resize();
}

void Headline::set(const QString& line1, const QString& line2, const StatePalette& palette) {
    _line1 = line1;
    _line2 = line2;
    _palette = palette;
    _resize();
    update();
}

// An empty line takes no height. At size 33 two lines need 35.64 + 37.29 + 8 = 80.93, rounded up
// to 81; with both lines empty the height is 0.
void Headline::_resize() {
    double h = 0;
    if (!_line1.isEmpty()) {
        h += _size * 1.08;
    }
    if (!_line2.isEmpty()) {
        h += Marker::barHeight(_size) + Marker::margin;
    }
    setFixedHeight(int(std::ceil(h)));
    updateGeometry();
}

QSize Headline::sizeHint() const {
    // The width is only a wish, since the horizontal policy is Expanding. The height is the fixed
    // one that _resize has set.
    return {380, height()};
}

// Worked out from the current width on each call, so a resize needs no stored style to be
// refreshed. Before the widget is laid out, the answer belongs to whatever width it has then.
TextStyle Headline::firstLineStyle() const {
    return shrinkToFit(AppText::headline().withSize(_size), _line1, width());
}

void Headline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    double y = 0;
    if (!_line1.isEmpty()) {
        paintLine(p, QRectF(0, 0, width(), _size * 1.08), firstLineStyle(), _line1);
        y += _size * 1.08;
    }
    if (!_line2.isEmpty()) {
        // The bar starts 2 pixels below the first line. Of the 8 pixels _resize adds, about 6
        // remain beneath it.
        Marker::paintMarker(p, QPointF(0, y + 2), width() - Marker::margin, _line2, _palette, _size,
                            _background);
    }
}

Kicker::Kicker(const QString& text, int outerSpacing, QWidget* parent)
    : QWidget(parent), _text(text), _spacing(outerSpacing) {
    // One text line of 18 with the outer spacing both above and below it; paintEvent places the
    // line at _spacing.
    setFixedHeight(18 + 2 * outerSpacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize Kicker::sizeHint() const {
    // The cast drops the fraction of the width, and the added 2 more than makes up for it.
    return {int(lineWidth(AppText::kicker(), QStringLiteral("// ") + _text.toUpper())) + 2, height()};
}

void Kicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF line(0, _spacing, width(), 18);
    const QString slashes = QStringLiteral("// ");
    const TextStyle cyan = AppText::kicker(Colors::cyan);
    paintLine(p, line, cyan, slashes);
    // The two colours need two calls, so the heading starts where the measured slashes end.
    const double x = lineWidth(cyan, slashes);
    paintLine(p, line.adjusted(x, 0, 0, 0), AppText::kicker(), _text.toUpper());
}

} // namespace torrelin
