/*
 * Draws the power button, the planet horizon, the shield, rings, card and page light, and flags
 * with a QPainter, in unit coordinates that the painter's transform scales. Scenes that hold still
 * go through cachedLayer or BackgroundCache, which draw into a picture at device pixels, look it
 * up again by a text key, and copy it with copyAtDevicePixel. Fades and transforms beyond uniform
 * scaling skip those caches and draw live. A cache key has to name whatever the drawing depends
 * on, or a stale picture is shown. Within a scene the order of calls is the stacking order, so
 * later shapes deliberately cover parts of earlier ones.
 */
#include "ui/widgets/painters.h"

#include "ui/widgets/glow.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/svgpath.h"

#include <QCache>
#include <QConicalGradient>
#include <QFile>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QSvgRenderer>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <type_traits>

namespace torrelin {

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

namespace {

constexpr double pi = std::numbers::pi;

QColor rgba(QRgb v) {
    return QColor::fromRgba(v);
}

QColor white(double opacity) {
    return Colors::withAlpha(Qt::white, opacity);
}

// Qt measures arc angles in degrees anticlockwise from 3 o'clock; these painters think in
// clockwise turns from 12 o'clock.
double qtAngleFromTop(double clockwiseRadians) {
    // A quarter turn, pi / 2, gives 90 - 90 = 0 degrees, which is Qt's 3 o'clock.
    return 90.0 - clockwiseRadians * 180.0 / pi;
}

QPainterPath circlePath(QPointF centre, double r) {
    QPainterPath path;
    path.addEllipse(centre, r, r);
    return path;
}

QPainterPath arcFromTop(const QRectF& rect, double sweepRadians) {
    QPainterPath path;
    // Without this move the arc would be joined to the path's start by a straight line. The
    // negative sweep below makes it run clockwise: pi / 2 goes from 90 degrees down to 0.
    path.arcMoveTo(rect, 90.0);
    path.arcTo(rect, 90.0, -sweepRadians * 180.0 / pi);
    return path;
}

// Copies a picture of device pixels (ratio 1) with its top left on the whole device pixel `at`.
// Through the painter's own scale Qt's raster engine would resample even a picture made at that
// very scale pixel by pixel (it only short-cuts a scale of exactly 2); at the identity the copy
// is a plain blend.
template <typename Picture> void copyAtDevicePixel(QPainter& painter, QPoint at, const Picture& picture) {
    // What the painter applies after its world transform: the widget's offset and device scale.
    const QTransform device = painter.worldTransform().inverted() * painter.deviceTransform();
    painter.save();
    // Qt applies the world transform first and `device` after it, so the inverse cancels `device`
    // and leaves a pure translation to `at`. Opacity is untouched, which lets a caller blend the
    // copy.
    painter.setWorldTransform(QTransform::fromTranslate(at.x(), at.y()) * device.inverted());
    if constexpr (std::is_same_v<Picture, QImage>) {
        painter.drawImage(QPointF(0, 0), picture);
    } else {
        painter.drawPixmap(QPointF(0, 0), picture);
    }
    painter.restore();
}

// A radial gradient stretched to an ellipse of radii rx, ry.
void fillEllipticalGlow(QPainter& p, QPointF centre, double rx, double ry, const QGradientStops& stops) {
    p.save();
    p.translate(centre);
    // The unit circle and its unit gradient are stretched together, so a stop at 0.5 lies halfway
    // to the edge in every direction. A pen would be stretched too, hence none is set.
    p.scale(rx, ry);
    QRadialGradient g(QPointF(0, 0), 1.0);
    g.setStops(stops);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QPointF(0, 0), 1.0, 1.0);
    p.restore();
}

} // namespace

void copyToDevicePixel(QPainter& painter, QPoint at, const QImage& picture) {
    copyAtDevicePixel(painter, at, picture);
}

void paintDashedRing(QPainter& painter, QPointF centre, double radius, double dash, double gap,
                     const QPen& pen) {
    // Rounding down and then spreading the dashes evenly widens the gaps a little instead of
    // leaving a cut dash at the end. Radius 104 with dash 5 and gap 6 gives 653.5 / 11, so 59
    // dashes about 11.08 apart. A circle too small for one dash and gap draws nothing, which also
    // keeps a zero radius away from the division below.
    const int count = int(std::floor(2 * pi * radius / (dash + gap)));
    if (count <= 0) {
        return;
    }
    const QRectF rect(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Arc length over radius is the angle in radians: 5 / 104 is 0.048, about 2.75 degrees.
    const double dashAngle = dash / radius;
    QPainterPath path;
    for (int i = 0; i < count; ++i) {
        const double start = 2 * pi * i / count;
        path.arcMoveTo(rect, qtAngleFromTop(start));
        path.arcTo(rect, qtAngleFromTop(start), -dashAngle * 180.0 / pi);
    }
    painter.strokePath(path, pen);
}

OrbPainter OrbPainter::at(VpnPhase phase) {
    OrbPainter orb;
    orb.palette = StatePalette::of(phase);
    orb.on = isConnected(phase) ? 1.0 : 0.0;
    orb.alert = phase == VpnPhase::error || isAccountStop(phase) ? 1.0 : 0.0;
    if (phase == VpnPhase::connecting) {
        // Zero still draws the spinner, at its starting angle; in the other phases the optional
        // stays empty and no spinner is drawn.
        orb.spinner = 0.0;
    }
    return orb;
}

namespace {

// Only the five fixed palettes are cached; the ones a fade passes through are drawn directly.
bool isFixedPalette(const StatePalette& p) {
    return p == StatePalette::calm() || p == StatePalette::protectedPalette() ||
           p == StatePalette::bypass() || p == StatePalette::error() || p == StatePalette::warning();
}

QString paletteKey(const StatePalette& p) {
    // rgba() includes the alpha channel, so palettes that differ only in opacity get different
    // keys.
    return QString::number(p.accent.rgba(), 16) + u'.' + QString::number(p.secondary.rgba(), 16) + u'.' +
           QString::number(p.soft.rgba(), 16);
}

// A steady scene is drawn once into an image per look and device scale; a frame then only
// copies it. Moving inputs (a fade between states) draw directly instead of filling the cache.
void cachedLayer(QPainter& painter, const QString& key, const QSizeF& size, bool steady,
                 const std::function<void(QPainter&)>& draw) {
    const QTransform t = painter.deviceTransform();
    // Accepts translation and one positive scale for both axes. A rotated, mirrored or unevenly
    // scaled picture could not be copied pixel for pixel, so such painters get the live drawing.
    const bool plain = t.type() <= QTransform::TxScale && t.m11() == t.m22() && t.m11() > 0;
    if (!steady || !plain) {
        draw(painter);
        return;
    }
    static QCache<QString, QImage> cache(qsizetype{12} * 1024 * 1024); // cost in bytes
    const double dev = t.m11();
    // Size and scale are added here, so `key` has to cover everything else `draw` reads. The
    // position stays out, which lets one picture serve the same look anywhere on the screen.
    const QString full = key + u'|' + QString::number(size.width(), 'f', 1) + u'x' +
                         QString::number(size.height(), 'f', 1) + u'|' + QString::number(dev, 'f', 3);
    // The origin lands on the nearest device pixel, as a scaled copy would place it.
    const QPointF origin = t.map(QPointF(0, 0));
    // Adding 0.5 before the floor rounds halves upward on both sides of zero: 10.5 becomes 11 and
    // -10.5 becomes -10.
    const QPoint at(int(std::floor(origin.x() + 0.5)), int(std::floor(origin.y() + 0.5)));
    QImage* image = cache.object(full);
    if (!image) {
        // Device pixels at ratio 1 (the painter scales), so a frame copies it without resampling.
        image = new QImage(QSize(int(std::ceil(size.width() * dev)), int(std::ceil(size.height() * dev))),
                           QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, so it must be cleared before anything is blended
        // onto it.
        image->fill(Qt::transparent);
        {
            // The block ends the painter, then this guard, before the image is shared and copied
            // below.
            const Glow::PictureKept kept;
            QPainter p(image);
            p.setRenderHint(QPainter::Antialiasing);
            // The layer's origin becomes the image corner, so whatever `draw` puts at negative
            // coordinates or beyond `size` is cut off. The orb fits: its under-glow shape ends at
            // 122 + 62 = 184, well inside 220.
            p.scale(dev, dev);
            draw(p);
        }
        // QImage shares its pixels, so this copy costs a reference. It is needed because the cache
        // owns `image` once inserted and deletes it at once if it costs more than the whole
        // budget.
        const QImage copy = *image;
        // Kept when it fits the budget; drawn from the local copy either way.
        cache.insert(full, image, std::max<qsizetype>(1, image->sizeInBytes()));
        copyAtDevicePixel(painter, at, copy);
        return;
    }
    copyAtDevicePixel(painter, at, *image);
}

} // namespace

void OrbPainter::paint(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    // The width sets both scales, so the button stays round and the height of `rect` has no
    // effect: a width of 110 draws at half size.
    painter.scale(rect.width() / box, rect.width() / box);
    // Exact comparison is intended: the resting states are exactly 0 or 1, and any value in
    // between belongs to a fade. The spinner does not count, because it is drawn outside the
    // cached layers.
    const bool steady = (on == 0 || on == 1) && (alert == 0 || alert == 1) && isFixedPalette(palette);
    const QString key = paletteKey(palette) + QStringLiteral("|%1|%2|%3").arg(on).arg(alert).arg(int(hover));
    cachedLayer(painter, QStringLiteral("orb.rings|") + key, QSizeF(box, box), steady,
                [this](QPainter& painter) { _paintRings(painter); });
    // The spinner changes from frame to frame, so it sits between two cached layers: above the
    // rings and below the body. Merging those layers would mean redrawing them for each step of
    // the turn.
    if (spinner) {
        _paintSpinner(painter, *spinner);
    }
    cachedLayer(painter, QStringLiteral("orb.body|") + key, QSizeF(box, box), steady,
                [this](QPainter& painter) {
                    _paintBody(painter);
                    _paintGlyph(painter);
                });
    painter.restore();
}

// Rings, dashed in error and account states.
void OrbPainter::_paintRings(QPainter& painter) const {
    const QPointF c(110, 110);
    const QPen outer(Colors::withAlpha(palette.accent, 0.10 + 0.12 * on), 1.0);
    const QPen inner(Colors::withAlpha(palette.accent, 0.16 + 0.22 * on), 1.5);
    // There is no blend between solid and dashed rings; a fade switches over once `alert` passes
    // one half.
    if (alert > 0.5) {
        paintDashedRing(painter, c, 104, 5, 6, outer);
        paintDashedRing(painter, c, 90, 3, 5, inner);
    } else {
        painter.strokePath(circlePath(c, 104), outer);
        painter.strokePath(circlePath(c, 90), inner);
    }
}

// The connecting spinner: a tail fading out behind a bright head.
void OrbPainter::_paintSpinner(QPainter& painter, double turn) const {
    const QColor accent = palette.accent;
    const QPointF c(110, 110);
    constexpr double sweep = 4.4444;
    painter.save();
    painter.translate(c);
    painter.rotate(turn * 360.0);
    const QRectF ring(-90, -90, 180, 180);
    // The gradient runs anticlockwise from the top, so clockwise fraction f sits at 1 - f.
    const double span = sweep / (2 * pi);
    QConicalGradient g(QPointF(0, 0), 90.0);
    QColor tail = palette.secondary;
    tail.setAlpha(0);
    // Just past the top anticlockwise sits the tail's round cap; just before the head its own.
    g.setColorAt(0.0, tail);
    g.setColorAt(1.0 - span - 0.02, accent);
    g.setColorAt(1.0 - span, accent);
    g.setColorAt(1.0 - 0.45 * span, Colors::withAlpha(palette.secondary, 0.5));
    g.setColorAt(1.0, tail);
    painter.strokePath(arcFromTop(ring, sweep), QPen(QBrush(g), 4, Qt::SolidLine, Qt::RoundCap));
    painter.restore();
    // The head is placed by translation only, so its cached glow is copied, not resampled.
    const double turned = sweep + turn * 2 * pi;
    painter.save();
    painter.translate(c + QPointF(90 * std::sin(turned), -90 * std::cos(turned)));
    Glow::draw(painter, QStringLiteral("orb.head"), circlePath(QPointF(0, 0), 7), 4,
               Colors::withAlpha(accent, 0.9));
    painter.setPen(Qt::NoPen);
    painter.setBrush(rgba(0xFFE9FBFF));
    painter.drawEllipse(QPointF(0, 0), 5, 5);
    painter.restore();
}

// Under-glow, body (dim glass when idle, the state colour when on), rim and highlight.
void OrbPainter::_paintBody(QPainter& painter) const {
    const QColor accent = palette.accent;
    const QPointF c(110, 110);
    // Under-glow.
    const double base = 0.30 + 0.25 * on;
    // `alert` pulls the strength from its base towards 0.12, and hovering adds 0.08 on top: 0.30
    // idle, 0.55 connected, 0.12 in error, 0.38 idle under the mouse.
    const double glow = std::clamp(base + (0.12 - base) * alert + (hover ? 0.08 : 0.0), 0.0, 1.0);
    Glow::draw(painter, QStringLiteral("orb.under"), circlePath(QPointF(110, 122), 62), 9,
               Colors::withAlpha(accent, glow));

    // Body.
    const double dim = 1.0 - 0.25 * alert;
    // Blends the idle colour into the lit one by `on`, then scales its alpha, so an alerted body
    // keeps three quarters of its opacity.
    const auto bodyColor = [&](QRgb idle, const QColor& lit) {
        QColor col = Colors::lerp(rgba(idle), lit, on);
        col.setAlphaF(float(col.alphaF() * dim));
        return col;
    };
    // The light comes from the upper left, at (93.2, 82). The far edge of the disc is about 103
    // away and the gradient reaches 112, so the whole body lies inside it.
    QRadialGradient body(QPointF(110 - 0.24 * 70, 110 - 0.4 * 70), 0.8 * 140);
    body.setColorAt(0.0, bodyColor(0xFF22324D, rgba(0xFFF2FFFB)));
    // The middle colour moves inward from 0.55 to 0.28 as the button lights up, which gives the
    // accent more of the disc.
    body.setColorAt(0.55 - 0.27 * on, bodyColor(0xFF0F182A, accent));
    body.setColorAt(1.0, bodyColor(0xFF070C17, Colors::withAlpha(palette.secondary, 0.95)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(body);
    painter.drawEllipse(c, 70, 70);

    // Rim.
    QLinearGradient rim(QPointF(110, 110 - 69.3), QPointF(110, 110 + 69.3));
    rim.setColorAt(0.0, white(0.55 + 0.35 * on));
    rim.setColorAt(0.5, white(0.06));
    rim.setColorAt(1.0, Colors::withAlpha(accent, 0.6 - 0.35 * alert));
    // Radius 69.3 is 70 less half of the 1.4 stroke, so the rim's outer edge meets the edge of the
    // body.
    painter.strokePath(circlePath(c, 69.3), QPen(QBrush(rim), 1.4));

    // Highlight.
    painter.save();
    painter.translate(96, 74);
    painter.rotate(-18);
    // Relies on the NoPen set for the body; strokePath takes its own pen and leaves the painter's
    // alone.
    painter.setBrush(white(0.10 + 0.25 * on));
    painter.drawEllipse(QPointF(0, 0), 40, 20);
    painter.restore();
}

// The power glyph, glowing while idle.
void OrbPainter::_paintGlyph(QPainter& painter) const {
    const QColor accent = palette.accent;
    const QPointF g(110, 112);
    QPainterPath glyph;
    const QRectF arcRect(g.x() - 25, g.y() - 25, 50, 50);
    glyph.arcMoveTo(arcRect, 45);
    // Runs clockwise from 45 degrees through the bottom to 135, leaving a quarter open at the top.
    // The stem added next is a separate subpath that passes through that opening.
    glyph.arcTo(arcRect, 45, -270);
    glyph.moveTo(g.x(), g.y() - 33);
    glyph.lineTo(g.x(), g.y() - 6);
    // 0.55 when idle, 0.25 when idle and alerted, and 0 when connected, where the outline work
    // below is skipped altogether.
    const double glyphGlow = (0.55 - 0.3 * alert) * (1.0 - on);
    if (glyphGlow > 0.01) {
        QPainterPathStroker stroker;
        stroker.setWidth(9);
        stroker.setCapStyle(Qt::RoundCap);
        // The glyph is open lines, so the stroker first turns it into a filled area, and
        // simplified() merges overlapping parts of that outline.
        Glow::draw(painter, QStringLiteral("orb.glyph"), stroker.createStroke(glyph).simplified(), 2.2,
                   Colors::withAlpha(accent, glyphGlow));
    }
    const double glyphOpacity = 1.0 - 0.45 * alert;
    QLinearGradient glyphFill(QPointF(g.x(), g.y() - 33), QPointF(g.x(), g.y() + 25));
    // The glyph goes from white to nearly black as `on` rises, so it stays readable when the body
    // turns bright.
    QColor top = Colors::lerp(Qt::white, rgba(0xFF0A2A3A), on);
    QColor bottom = Colors::lerp(rgba(0xFFBFF4FF), rgba(0xFF04121C), on);
    glyphFill.setColorAt(0, Colors::withAlpha(top, glyphOpacity));
    glyphFill.setColorAt(1, Colors::withAlpha(bottom, glyphOpacity));
    painter.strokePath(glyph, QPen(QBrush(glyphFill), 6.5, Qt::SolidLine, Qt::RoundCap));
}

namespace {

struct Star {
    // `x` is a fraction of the width and `y` a fraction of the horizon height plus 68; `r` is in
    // scene units and does not grow with the window.
    double x, y, r;
    QRgb color;
};

constexpr Star stars[] = {
    {0.12, 0.18, 1.0, 0x80FFFFFF}, {0.78, 0.12, 1.0, 0x59FFFFFF}, {0.64, 0.30, 1.3, 0x999EEBFF},
    {0.30, 0.36, 1.0, 0x4DFFFFFF}, {0.90, 0.40, 1.0, 0x4DFFFFFF}, {0.08, 0.46, 1.2, 0x809EEBFF},
    {0.46, 0.08, 1.0, 0x66FFFFFF}, {0.22, 0.26, 1.0, 0x40FFFFFF}, {0.86, 0.24, 0.9, 0x40FFFFFF},
    {0.36, 0.14, 0.8, 0x33FFFFFF},
};

} // namespace

void HorizonPainter::paint(QPainter& painter, const QSizeF& size) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    cachedLayer(painter,
                QStringLiteral("horizon|") + paletteKey(palette) + u'|' + QString::number(horizonY, 'f', 2),
                size, isFixedPalette(palette), [&](QPainter& painter) { _paint(painter, size); });
    painter.restore();
}

void HorizonPainter::_paint(QPainter& painter, const QSizeF& size) const {
    const double w = size.width();
    const double h = horizonY;
    const QColor accent = palette.accent;
    painter.save();
    painter.setPen(Qt::NoPen);

    for (const Star& s : stars) {
        painter.setBrush(rgba(s.color));
        // With the horizon at 272 the lowest star, at 0.46, lands at 0.46 * 340 = 156.4, well
        // above the planet.
        painter.drawEllipse(QPointF(s.x * w, s.y * (68 + h)), s.r, s.r);
    }

    fillEllipticalGlow(painter, QPointF(w / 2, h + 18), 310, 130,
                       {{0.0, Colors::withAlpha(accent, 0.38)},
                        {0.55, Colors::withAlpha(accent, 0.10)},
                        {0.75, Colors::withAlpha(accent, 0.0)},
                        {1.0, Colors::withAlpha(accent, 0.0)}});

    // Only the visible part of the planet matters; clipping the shapes before blurring keeps
    // the cached images the size of the window rather than of the planet.
    const QPointF centre(w / 2, h + 570);
    const QRectF visible(0, 0, w, size.height());
    const auto within = [&](const QPainterPath& shape, double sigma) {
        QPainterPath box;
        // Three sigmas of margin keep the cut edges of the shape far enough outside the view that
        // their blur does not show: sigma 20 leaves 60 units.
        box.addRect(visible.adjusted(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma));
        return shape.intersected(box);
    };
    const QString sizeKey = QStringLiteral("%1x%2").arg(w).arg(size.height());
    Glow::draw(painter, QStringLiteral("horizon.halo1.") + sizeKey,
               within(circlePath(centre - QPointF(0, 60), 540), 60), 60, Colors::withAlpha(accent, 0.35));
    Glow::draw(painter, QStringLiteral("horizon.halo2.") + sizeKey,
               within(circlePath(centre - QPointF(0, 18), 562), 20), 20, Colors::withAlpha(accent, 0.55));

    const QPainterPath disc = circlePath(centre, 570);
    // The disc in the background colour hides the halos and the glow below the horizon, so it has
    // to come after them and before the inner light and the rim.
    painter.setBrush(Colors::background);
    painter.drawPath(disc);

    painter.save();
    painter.setClipPath(disc);
    QPainterPath outside;
    outside.addRect(visible.adjusted(-90, -90, 90, 90));
    // The hole's top is 2 units below the horizon (570 + 26 - 594). What is left around it,
    // blurred, spills inward as light along the planet's edge, and the clip to the disc keeps it
    // off the sky.
    outside = outside.subtracted(circlePath(centre + QPointF(0, 26), 594));
    Glow::draw(painter, QStringLiteral("horizon.inner.") + sizeKey, outside, 30,
               Colors::withAlpha(accent, 0.62));
    painter.restore();

    QPainterPathStroker stroker;
    stroker.setWidth(4);
    const double rimRadius = 570.6;
    const QPainterPath rim = circlePath(centre, rimRadius);
    // The ring leaves the box through its sides long before its bottom, and the clipped stroke
    // still reaches down there along the box's edges; cut off below the ring's lowest point
    // inside the box, its blurred mask is the band along the arc, not most of the window.
    const double rimSigma = 3;
    const double side = w / 2 + 3 * rimSigma;
    const double inner = rimRadius - stroker.width() / 2;
    // Pythagoras gives the height at which the stroke's inner edge meets the box's side. For w =
    // 400 and a horizon at 272, side is 209 and the root 528.8, so the band ends at 842 - 528.8 +
    // 9, about 322.
    const double lowest = centre.y() - std::sqrt(inner * inner - side * side) + 3 * rimSigma;
    QPainterPath band;
    band.addRect(QRectF(QPointF(-3 * rimSigma, -3 * rimSigma), QPointF(w + 3 * rimSigma, lowest)));
    Glow::draw(painter, QStringLiteral("horizon.rim.") + sizeKey,
               within(stroker.createStroke(rim), rimSigma).intersected(band), rimSigma,
               Colors::withAlpha(accent, 0.40));
    painter.strokePath(rim, QPen(Colors::withAlpha(accent, 0.95), 1.6));
    painter.restore();
}

void paintFadingHorizon(QPainter& painter, const QSizeF& size, const StatePalette& from,
                        const StatePalette& to, double t, double horizonY) {
    if (t <= 0 || from == to) {
        HorizonPainter{from, horizonY}.paint(painter, size);
        return;
    }
    if (t >= 1) {
        HorizonPainter{to, horizonY}.paint(painter, size);
        return;
    }
    // Palettes that are not fixed are never cached, so blending two scenes would mean drawing both
    // in full. One scene in the mixed palette costs half of that.
    if (!isFixedPalette(from) || !isFixedPalette(to)) {
        HorizonPainter{StatePalette::lerp(from, to, t), horizonY}.paint(painter, size);
        return;
    }
    HorizonPainter{from, horizonY}.paint(painter, size);
    painter.save();
    // `from` stays at full strength underneath and `to` is laid over it: at t = 0.25 the second
    // picture is drawn at a quarter of the caller's own opacity.
    painter.setOpacity(painter.opacity() * t);
    HorizonPainter{to, horizonY}.paint(painter, size);
    painter.restore();
}

void paintHeroScene(QPainter& painter, const QSizeF& size, const OrbPainter& orb, double horizonY,
                    double orbY, double orbScale) {
    // The horizon picture is transparent wherever nothing was drawn, so the background has to be
    // laid down first.
    painter.fillRect(QRectF(QPointF(0, 0), size), Colors::background);
    HorizonPainter{orb.palette, horizonY}.paint(painter, size);
    const double side = OrbPainter::box * orbScale;
    orb.paint(painter, QRectF(size.width() / 2 - side / 2, orbY - side / 2, side, side));
}

namespace {

QPainterPath shieldOutline() {
    return svgPath(QStringLiteral("M50 6 L92 19 L92 54 C92 80 72 97 50 106 C28 97 8 80 8 54 L8 19 Z"));
}

// The product's initial, a T.
QPainterPath shieldMonogram() {
    return svgPath(QStringLiteral("M27 28 H73 V40 H56.5 V81 H43.5 V40 H27 Z"));
}

void drawShieldUnits(QPainter& p) {
    const QPainterPath outline = shieldOutline();
    const QPainterPath mono = shieldMonogram();
    const auto cutOf = [&](const QPainterPath& o) {
        QPainterPath cut = o;
        cut.addPath(mono);
        // The letter lies inside the outline, so odd-even filling counts it twice and leaves it as
        // a hole.
        cut.setFillRule(Qt::OddEvenFill);
        return cut;
    };
    const QPainterPath cut = cutOf(outline);

    Glow::draw(p, QStringLiteral("shield.glow"), outline, 8, rgba(0x8C00D4FF));

    p.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        // Draws the shield's thickness from the deepest slice to the nearest, offset by 3.6 down
        // to 0.45 units. Only the outline shifts; the letter's hole stays put, so the slices do
        // not close it.
        QPainterPath layer = cutOf(outline.translated(0, (8 - i) * 0.45));
        p.setBrush(rgba(i % 2 == 0 ? 0xFF22369F : 0xFF2338A8));
        p.drawPath(layer);
    }

    QLinearGradient face(QPointF(8, 6), QPointF(50 - 0.3 * 42, 106));
    face.setColorAt(0.0, rgba(0xFF9AF2FF));
    face.setColorAt(0.38, rgba(0xFF00D4FF));
    face.setColorAt(1.0, rgba(0xFF4F6BFF));
    p.setBrush(face);
    p.drawPath(cut);

    p.save();
    // Keeps the gloss stripe and the lower shade out of the letter. The edge strokes come after
    // the restore, because half of their width lies outside this clip.
    p.setClipPath(cut);
    p.setBrush(rgba(0x38FFFFFF));
    p.drawPath(svgPath(QStringLiteral("M-10 40 L60 -10 L75 -10 L5 50 Z")));
    QLinearGradient band(QPointF(0, 60), QPointF(0, 110));
    band.setColorAt(0, Qt::transparent);
    band.setColorAt(1, rgba(0x731B1F8A));
    p.fillRect(QRectF(0, 60, 100, 50), band);
    p.restore();

    QLinearGradient edge(QPointF(0, 6), QPointF(0, 106));
    edge.setColorAt(0, white(0.95));
    edge.setColorAt(0.4, white(0.10));
    edge.setColorAt(1, Qt::transparent);
    p.strokePath(outline, QPen(QBrush(edge), 0.8));
    p.strokePath(mono, QPen(rgba(0x80BFF4FF), 0.45));
}

} // namespace

void paintShield(QPainter& painter, const QRectF& rect) {
    // The mark never changes, so each pixel size is drawn once.
    static QCache<QString, QImage> cache(16);
    const QTransform t = painter.deviceTransform();
    // The length of the transformed x axis, so the scale is also right under rotation: a quarter
    // turn has m11 = 0 and m12 = 1, which gives 1.
    const double dev = std::hypot(t.m11(), t.m12());
    const double scale = rect.width() / 100.0;
    // A margin around the box leaves room for the glow.
    const double margin = 24;
    // A 50 wide shield has scale 0.5 and an area of 74 × 79, starting 12 units left of and above
    // `rect`. The height of `rect` is not used.
    const QRectF area(rect.x() - margin * scale, rect.y() - margin * scale, (100 + 2 * margin) * scale,
                      (110 + 2 * margin) * scale);
    const QString key = QStringLiteral("%1|%2").arg(rect.width(), 0, 'f', 2).arg(dev, 0, 'f', 2);
    QImage* image = cache.object(key);
    if (!image) {
        const QSize px(int(std::ceil(area.width() * dev)), int(std::ceil(area.height() * dev)));
        image = new QImage(px, QImage::Format_ARGB32_Premultiplied);
        image->fill(Qt::transparent);
        QPainter p(image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dev * scale, dev * scale);
        p.translate(margin, margin);
        drawShieldUnits(p);
        p.end();
        // The cache takes ownership. With the default cost of 1 against a limit of 16 the new
        // entry always fits, so `image` stays valid for the draw below.
        cache.insert(key, image);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image was rounded up to whole pixels and `area` may start between pixels, so the picture
    // is fitted to it with smooth resampling.
    painter.drawImage(area, *image);
    painter.restore();
}

void paintRing(QPainter& painter, const QRectF& rect, const QColor& color, double strokeWidth) {
    const double half = strokeWidth / 2;
    // A stroke is centred on its path, so insetting by half its width keeps the ring inside
    // `rect`.
    const QRectF r = rect.adjusted(half, half, -half, -half);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Multiplying by the colour's own alpha keeps the track at 30 % of the arc even for a
    // translucent colour.
    painter.setPen(QPen(Colors::withAlpha(color, color.alphaF() * 0.3), strokeWidth));
    painter.drawEllipse(r);
    painter.strokePath(arcFromTop(r, pi / 2), QPen(color, strokeWidth, Qt::SolidLine, Qt::RoundCap));
    painter.restore();
}

void paintRingArc(QPainter& painter, const QRectF& rect, double fraction, const StatePalette& palette) {
    const QRectF r = rect.adjusted(3.5, 3.5, -3.5, -3.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(rgba(0x12FFFFFF), 7));
    painter.drawEllipse(r);
    // Zero or less leaves the bare track. Values above 1 are clamped to a full ring, and 0.25 ends
    // at 3 o'clock.
    if (fraction > 0) {
        QLinearGradient g(rect.topLeft(), rect.topRight());
        g.setColorAt(0, palette.secondary);
        g.setColorAt(1, palette.accent);
        painter.strokePath(arcFromTop(r, std::min(fraction, 1.0) * 2 * pi),
                           QPen(QBrush(g), 7, Qt::SolidLine, Qt::RoundCap));
    }
    painter.restore();
}

void paintDashedCircle(QPainter& painter, const QRectF& rect) {
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    for (int i = 0; i < 12; ++i) {
        path.arcMoveTo(r, 90.0 - i * 30.0);
        // Each dash covers 16.5 of its 30 degrees and leaves a gap of 13.5.
        path.arcTo(r, 90.0 - i * 30.0, -16.5);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(path, QPen(white(0.20), 1.0));
    painter.restore();
}

void paintLit(QPainter& painter, const QRectF& rect, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF band(rect.x() + rect.width() * 0.1, rect.y(), rect.width() * 0.8, rect.height() * 0.7);
    painter.setClipRect(band, Qt::IntersectClip);
    // The circle is centred on the band's top edge, so the clip leaves its lower half. A 300 × 100
    // card has a 240 × 70 band and a light of radius 42.
    fillEllipticalGlow(
        painter, QPointF(band.center().x(), band.top()), 0.6 * std::min(band.width(), band.height()),
        0.6 * std::min(band.width(), band.height()),
        {{0.0, Colors::withAlpha(color, color.alphaF() * 0.14)}, {1.0, Colors::withAlpha(color, 0)}});
    painter.setClipping(false);
    QLinearGradient line(QPointF(rect.x() + rect.width() * 0.15, 0),
                         QPointF(rect.x() + rect.width() * 0.85, 0));
    line.setColorAt(0, Colors::withAlpha(color, 0));
    line.setColorAt(0.5, Colors::withAlpha(color, 0.9));
    line.setColorAt(1, Colors::withAlpha(color, 0));
    painter.fillRect(QRectF(rect.x() + rect.width() * 0.15, rect.y(), rect.width() * 0.7, 1), line);
    painter.restore();
}

void paintPageGlow(QPainter& painter, const QRectF& rect, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect, Colors::background);
    painter.setClipRect(rect, Qt::IntersectClip);
    // The centre is 80 above the page and the colour runs out at 0.7 of the 300 radius, so the
    // glow ends 210 - 80 = 130 units below the top edge.
    fillEllipticalGlow(painter, QPointF(rect.center().x(), rect.top() - 80), 460, 300,
                       {{0.0, Colors::withAlpha(color, 0.16)},
                        {0.7, Colors::withAlpha(color, 0.0)},
                        {1.0, Colors::withAlpha(color, 0.0)}});
    painter.restore();
}

namespace {

QString flagFile(const QString& countryCode) {
    const QString code = countryCode.trimmed();
    // isLetter() also accepts letters such as é, so the range check narrows the code to ASCII. "
    // SE " becomes :/flags/se.svg, while "SWE", "1a" and an empty code give an empty path.
    if (code.size() != 2 || !code[0].isLetter() || !code[1].isLetter() || code[0].unicode() > 127 ||
        code[1].unicode() > 127) {
        return {};
    }
    return QStringLiteral(":/flags/") + code.toLower() + QStringLiteral(".svg");
}

} // namespace

bool hasFlag(const QString& countryCode) {
    initAssets();
    const QString file = flagFile(countryCode);
    return !file.isEmpty() && QFile::exists(file);
}

void BackgroundCache::paint(QPainter& painter, const QRectF& area, const QString& look, bool steady,
                            const std::function<void(QPainter&)>& draw) {
    const QTransform t = painter.deviceTransform();
    const double scale = t.m11();
    if (!steady || t.type() > QTransform::TxScale || scale <= 0 || t.m22() != scale) {
        draw(painter);
        return;
    }
    // The picture is drawn at the same fraction of a device pixel as a direct drawing would be,
    // then copied to a whole pixel, so edges come out exactly as they would live.
    const QPointF at = t.map(area.topLeft());
    // Splits the position into a whole pixel and a remainder: 10.25 becomes 10 and 0.25. Moving by
    // whole pixels keeps the remainder, and with it the picture.
    const QPointF whole(std::floor(at.x()), std::floor(at.y()));
    const QPointF phase = at - whole;
    // arg() runs on the literal before it is joined to `look`, so a percent sign in `look` is left
    // as it is.
    const QString key = look + QStringLiteral("|%1x%2|%3|%4,%5")
                                   .arg(area.width())
                                   .arg(area.height())
                                   .arg(scale)
                                   .arg(phase.x(), 0, 'f', 3)
                                   .arg(phase.y(), 0, 'f', 3);
    if (key != _key || _pixmap.isNull()) {
        // The remainder is added before rounding up, so a partly covered last pixel has room: 0.5
        // + 100 * 1.5 = 150.5 needs 151 pixels.
        _pixmap = QPixmap(int(std::ceil(phase.x() + area.width() * scale)),
                          int(std::ceil(phase.y() + area.height() * scale)));
        _pixmap.fill(Qt::transparent);
        QPainter p(&_pixmap);
        // Taking over the caller's hints keeps the cached picture equal to what a live drawing
        // would give.
        p.setRenderHints(painter.renderHints());
        p.translate(phase);
        p.scale(scale, scale);
        // Qt applies the last call first: the area's corner moves to the origin, then it is
        // scaled, then shifted by the remainder in device pixels.
        p.translate(-area.topLeft());
        {
            const Glow::PictureKept kept;
            draw(p);
        }
        p.end();
        _key = key;
        ++_redraws;
    }
    copyAtDevicePixel(painter, whole.toPoint(), _pixmap);
}

void paintFlag(QPainter& painter, const QRectF& rect, const QString& countryCode) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath round;
    round.addEllipse(rect);
    // Checking first means only files that exist enter the table below, and an unknown code goes
    // to the globe.
    if (hasFlag(countryCode)) {
        static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
        const QString file = flagFile(countryCode);
        // operator[] adds an empty entry for a new file, which is filled right away, so each flag
        // is parsed once and then reused.
        auto& renderer = renderers[file];
        if (!renderer) {
            renderer = std::make_shared<QSvgRenderer>(file);
        }
        // Intersecting keeps the caller's clip in force, so a flag scrolled partly out of view
        // stays cut off.
        painter.setClipPath(round, Qt::IntersectClip);
        renderer->render(&painter, rect);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(rgba(0xFF121C2E));
        painter.drawPath(round);
        const double icon = rect.width() * 0.6;
        paintIcon(painter, QStringLiteral("globe"),
                  QRectF(rect.center().x() - icon / 2, rect.center().y() - icon / 2, icon, icon),
                  Colors::iconPale, 1.8);
    }
    painter.restore();
}

} // namespace torrelin
