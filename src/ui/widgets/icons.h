#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <variant>

class QPainter;

namespace torrelin {

// Icon shapes live in a 24 × 24 unit box.
struct PathShape {
    QString data;
};
struct CircleShape {
    double cx, cy, r;
};
struct RectShape {
    double x, y, w, h, r;
};
using IconShape = std::variant<PathShape, CircleShape, RectShape>;

// Every icon name of the set, in a fixed order.
const QStringList& iconNames();
// The shapes of one icon; empty for a name not in the set.
QList<IconShape> iconShapes(const QString& name);
// One path per icon, built on first use and kept for the life of the process. A path shape
// that fails to parse is left out; an unknown name gives an empty path.
const QPainterPath& iconPath(const QString& name);

// Strokes the icon centred in `box`, scaled by the box's shorter side / 24, round caps and
// joins, nothing filled.
void paintIcon(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
               double strokeWidth = 1.8);

} // namespace torrelin
