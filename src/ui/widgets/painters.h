#pragma once

#include "ui/theme.h"

#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace torrelin {

// The power button, drawn in a 220 × 220 unit box.
struct OrbPainter {
    StatePalette palette = StatePalette::calm();
    double on = 0;                 // 0 idle .. 1 connected
    double alert = 0;              // 0 .. 1 error or account stop
    std::optional<double> spinner; // 0..1 while connecting
    bool hover = false;

    static constexpr double box = 220;
    // The resting look of a phase: lit when connected, alerted in error and account stops, the
    // spinner at its start while connecting.
    static OrbPainter at(VpnPhase phase);
    void paint(QPainter& painter, const QRectF& rect) const;
    // Inputs changed, so the button needs repainting.
    bool operator==(const OrbPainter&) const = default;

private:
    void _paintRings(QPainter& painter) const;
    void _paintSpinner(QPainter& painter, double turn) const;
    void _paintBody(QPainter& painter) const;
    void _paintGlyph(QPainter& painter) const;
};

// The stars, the glow and the lit planet whose top edge is the horizon line at `horizonY`.
struct HorizonPainter {
    StatePalette palette = StatePalette::calm();
    double horizonY = 272;

    void paint(QPainter& painter, const QSizeF& size) const;
    bool operator==(const HorizonPainter&) const = default;

private:
    void _paint(QPainter& painter, const QSizeF& size) const;
};

// The horizon during a fade between two palettes at `t` (0..1). Between two fixed palettes the
// two cached pictures are blended, so a frame of the fade costs two copies, not new glows.
void paintFadingHorizon(QPainter& painter, const QSizeF& size, const StatePalette& from,
                        const StatePalette& to, double t, double horizonY);

// The home screen's scene: background, horizon, and the 220 px button scaled by `orbScale`,
// centred horizontally with its centre at `orbY`.
void paintHeroScene(QPainter& painter, const QSizeF& size, const OrbPainter& orb, double horizonY,
                    double orbY, double orbScale = 1.0);

// The brand shield in `rect` (100 × 110 units scaled by the width / 100).
QPainterPath roundedPath(const QRectF& rect, double radius);

void paintShield(QPainter& painter, const QRectF& rect);

// Track at 30 % and a quarter arc from the top; the spinner turns the whole drawing.
void paintRing(QPainter& painter, const QRectF& rect, const QColor& color, double strokeWidth);
// The days ring: a faint track and an arc of `fraction` from the top.
void paintRingArc(QPainter& painter, const QRectF& rect, double fraction, const StatePalette& palette);
// 12 short dashes round a circle: a step still waiting.
void paintDashedCircle(QPainter& painter, const QRectF& rect);
// The light falling on a lit card from its top edge.
void paintLit(QPainter& painter, const QRectF& rect, const QColor& color);
// The page background with a soft glow above the top edge.
void paintPageGlow(QPainter& painter, const QRectF& rect, const QColor& color);
// Dashes of `dash` units with `gap` after each, evenly spaced from the top.
void paintDashedRing(QPainter& painter, QPointF centre, double radius, double dash, double gap,
                     const QPen& pen);
// A round country flag; anything but a known two-letter code shows a globe.
void paintFlag(QPainter& painter, const QRectF& rect, const QString& countryCode);
// Whether an embedded flag exists for the code.
bool hasFlag(const QString& countryCode);

// Copies a picture of device pixels (ratio 1) with its top left on the whole device pixel `at`,
// past the painter's scale, so the copy is a plain blend rather than a resampling.
void copyToDevicePixel(QPainter& painter, QPoint at, const QImage& picture);

// A widget's still background (rounded fill, border, shadow) drawn once into a pixmap at device
// pixels and afterwards only copied. Qt's raster engine hands every large antialiased fill to its
// thread pool, which on two cores costs more than the fill; a copy takes no such detour.
class BackgroundCache {
public:
    // Paints what `draw` paints inside `area` (in the painter's own coordinates). `look` names
    // everything the picture depends on besides size and device scale; a changed look redraws.
    // Moving pictures (`steady` false) and transforms beyond scaling are drawn directly.
    void paint(QPainter& painter, const QRectF& area, const QString& look, bool steady,
               const std::function<void(QPainter&)>& draw);
    // How many times the picture was drawn into the pixmap, for tests of the cache.
    int redraws() const { return _redraws; }

private:
    QPixmap _pixmap;
    QString _key;
    int _redraws = 0;
};

} // namespace torrelin
