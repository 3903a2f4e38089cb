#pragma once

#include <QPainterPath>
#include <QString>

#include <stdexcept>

namespace torrelin {

// Receives path commands in absolute coordinates.
class SvgPathSink {
public:
    virtual ~SvgPathSink() = default;
    virtual void moveTo(double x, double y) = 0;
    virtual void lineTo(double x, double y) = 0;
    virtual void quadTo(double x1, double y1, double x, double y) = 0;
    virtual void cubicTo(double x1, double y1, double x2, double y2, double x, double y) = 0;
    // Rotation in degrees; clockwise (in a y-down system) when `sweep` is set.
    virtual void arcTo(bool largeArc, bool sweep, double rx, double ry, double rotation, double x,
                       double y) = 0;
    virtual void close() = 0;
};

// A format error with the offending text and the offset in it.
class SvgPathError : public std::runtime_error {
public:
    SvgPathError(const QString& message, const QString& source, qsizetype offset);
    QString message;
    QString source;
    qsizetype offset;
};

// Reads SVG path data into the sink; throws SvgPathError on malformed data (whatever came
// before the error has already reached the sink).
void parseSvgPathData(const QString& text, SvgPathSink& sink);

// Appends to a QPainterPath; arcs become cubic segments.
class PainterPathSink : public SvgPathSink {
public:
    explicit PainterPathSink(QPainterPath& path) : _path(path) {}
    void moveTo(double x, double y) override;
    void lineTo(double x, double y) override;
    void quadTo(double x1, double y1, double x, double y) override;
    void cubicTo(double x1, double y1, double x2, double y2, double x, double y) override;
    void arcTo(bool largeArc, bool sweep, double rx, double ry, double rotation, double x, double y) override;
    void close() override;

private:
    QPainterPath& _path;
};

// Adds an SVG elliptical arc from `from` to `to` to the path as cubic segments. Radii too small
// for the chord grow to fit; a chord equal to the diameter gives a clean half ellipse.
void appendSvgArc(QPainterPath& path, QPointF from, bool largeArc, bool sweep, double rx, double ry,
                  double rotationDeg, QPointF to);

// Parses into a fresh path; malformed data gives an empty path.
QPainterPath svgPath(const QString& data);

} // namespace torrelin
