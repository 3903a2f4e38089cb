#pragma once

#include "ui/theme.h"

#include <QRectF>
#include <QString>

class QLabel;
class QPainter;
class QWidget;

namespace torrelin {

// Text is always laid out as plain text: outside messages must never become markup.
struct TextBlock {
    QString text;
    TextStyle style;
    double width = 0;
    int maxLines = 0; // 0: no limit; otherwise the last line ends in an ellipsis
    Qt::Alignment align = Qt::AlignLeft;

    // Height the laid-out lines take.
    double height() const;
    // Width of the widest laid-out line.
    double naturalWidth() const;
    // Whether every character fits in the line limit.
    bool fits() const;
    void paint(QPainter& painter, QPointF topLeft) const;
};

// One line, cut with an ellipsis when it does not fit `rect`'s width; vertically centred.
void paintLine(QPainter& painter, const QRectF& rect, const TextStyle& style, const QString& text,
               Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
// Whether Qt fills this style's glyphs as outlines on every draw (too large for its glyph
// cache at the painter's scale). `paintLine` keeps such lines as pictures.
bool drawnAsOutlines(const QPainter& painter, const TextStyle& style);
// Whether `paintLine` keeps outlined lines as pictures; off only where a test compares both ways.
extern bool keepOutlinedLines;
// Width of one unbroken line.
double lineWidth(const TextStyle& style, const QString& text);
// The largest size not above `style.size` at which `text` fits `width` on one line.
TextStyle shrinkToFit(const TextStyle& style, const QString& text, double width, double minSize = 8);

// A label that never interprets its text as markup.
QLabel* plainLabel(const QString& text, const TextStyle& style, QWidget* parent = nullptr);

} // namespace torrelin
