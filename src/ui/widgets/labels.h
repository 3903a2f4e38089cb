#pragma once

#include "ui/theme.h"
#include "ui/widgets/painters.h"

#include <QWidget>

namespace torrelin {

// A pill with a glowing dot and the state text in capitals.
class StatusChip : public QWidget {
    Q_OBJECT

public:
    StatusChip(const QString& text, const StatePalette& palette, QWidget* parent = nullptr);
    void set(const QString& text, const StatePalette& palette);
    QString text() const { return _text; }
    QSize sizeHint() const override;
    static TextStyle textStyle(const StatePalette& palette);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    StatePalette _palette;
    BackgroundCache _background;
};

// The marked second headline line: dark text on a tilted gradient bar.
class Marker : public QWidget {
    Q_OBJECT

public:
    Marker(const QString& text, const StatePalette& palette, double size = 33, QWidget* parent = nullptr);
    void set(const QString& text, const StatePalette& palette);
    QSize sizeHint() const override;
    // Room the glow and the tilt take around the bar.
    static constexpr int margin = 8;
    static double barHeight(double size);
    // The bar's glow and fill come from `background`, redrawn when their look changes.
    static void paintMarker(QPainter& painter, QPointF topLeft, double maxWidth, const QString& text,
                            const StatePalette& palette, double size, BackgroundCache& background);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    StatePalette _palette;
    double _size;
    BackgroundCache _background;
};

// Two headline lines: the first plain (shrunk to fit one line), the second marked.
class Headline : public QWidget {
    Q_OBJECT

public:
    Headline(const QString& line1, const QString& line2, const StatePalette& palette, double size = 33,
             QWidget* parent = nullptr);
    void set(const QString& line1, const QString& line2, const StatePalette& palette);
    QSize sizeHint() const override;
    // The first line's style after shrinking to the widget's width.
    TextStyle firstLineStyle() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _resize();
    QString _line1;
    QString _line2;
    StatePalette _palette;
    double _size;
    BackgroundCache _background;
};

// "// SECTION" heading.
class Kicker : public QWidget {
    Q_OBJECT

public:
    explicit Kicker(const QString& text, int outerSpacing = 0, QWidget* parent = nullptr);
    QString text() const { return _text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    int _spacing;
};

} // namespace torrelin
