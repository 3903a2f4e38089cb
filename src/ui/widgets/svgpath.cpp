/*
 * Reads SVG path text and hands it to a sink as drawing calls in absolute coordinates, with one
 * sink that builds a QPainterPath. The parser loop takes a command letter, or repeats the last
 * one, and pulls its numbers through a Scanner; a Pen carries the current point, the subpath start
 * and the last control points from one command to the next. Elliptical arcs become cubic curves
 * just before they reach the QPainterPath. Malformed text throws SvgPathError, which svgPath()
 * turns into an empty path.
 */
#include "ui/widgets/svgpath.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace torrelin {

// The text for what() ends with the offset, as in "(7)", while `message` keeps the bare wording.
SvgPathError::SvgPathError(const QString& message_, const QString& source_, qsizetype offset_)
    : std::runtime_error((message_ + QStringLiteral(" (%1)").arg(offset_)).toStdString()), message(message_),
      source(source_), offset(offset_) {}

namespace {

bool isSeparator(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u',';
}

// ASCII digits only; QChar::isDigit() would also let through the digits of other scripts.
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Reads the text from left to right. It holds a reference, so the string must outlive the scanner,
// and peek() is valid only while atEnd() is false.
class Scanner {
public:
    explicit Scanner(const QString& text) : _text(text) {}

    void skipSeparators() {
        while (_pos < _text.size() && isSeparator(_text[_pos].unicode())) {
            ++_pos;
        }
    }
    bool atEnd() const { return _pos >= _text.size(); }
    char16_t peek() const { return _text[_pos].unicode(); }
    qsizetype pos() const { return _pos; }
    void advance() { ++_pos; }

    // Finds the end of the number by hand, because path data may run numbers together: "10-5"
    // reads as 10 and then -5. _pos moves past the number only on success, and an error reports
    // where the number began.
    double number() {
        skipSeparators();
        const qsizetype start = _pos;
        qsizetype i = _pos;
        if (i < _text.size() && (_text[i] == u'-' || _text[i] == u'+')) {
            ++i;
        }
        bool digits = false;
        // Set by the first dot; a second one ends the number, so "1.5.5" gives 1.5 and then .5.
        bool dot = false;
        while (i < _text.size()) {
            const char16_t c = _text[i].unicode();
            if (isDigit(c)) {
                digits = true;
            } else if (c == u'.' && !dot) {
                dot = true;
            } else {
                break;
            }
            ++i;
        }
        if (!digits) {
            throw SvgPathError(QStringLiteral("SVG path: ожидалось число"), _text, start);
        }
        if (i < _text.size() && (_text[i] == u'e' || _text[i] == u'E')) {
            qsizetype j = i + 1;
            if (j < _text.size() && (_text[j] == u'-' || _text[j] == u'+')) {
                ++j;
            }
            const qsizetype expDigits = j;
            while (j < _text.size() && isDigit(_text[j].unicode())) {
                ++j;
            }
            if (j > expDigits) {
                i = j; // otherwise the "e" belongs to whatever comes next
            }
        }
        // An exponent past the double range reads as infinity, which no shape can use.
        const double value = _text.mid(start, i - start).toDouble();
        if (!std::isfinite(value)) {
            throw SvgPathError(QStringLiteral("SVG path: число вне диапазона"), _text, start);
        }
        _pos = i;
        return value;
    }

    // An arc flag is a single character and may touch what follows: in "0110" the flags are 0 and
    // 1 and the next number is 10. Reading it with number() would swallow all four characters.
    bool flag() {
        skipSeparators();
        if (atEnd()) {
            throw SvgPathError(QStringLiteral("SVG path: ожидался флаг"), _text, _pos);
        }
        const char16_t c = peek();
        if (c != u'0' && c != u'1') {
            throw SvgPathError(QStringLiteral("SVG path: неверный флаг"), _text, _pos);
        }
        ++_pos;
        return c == u'1';
    }

private:
    const QString& _text;
    qsizetype _pos = 0;
};

bool isCommand(char16_t c) {
    switch (c) {
    case u'M':
    case u'm':
    case u'L':
    case u'l':
    case u'H':
    case u'h':
    case u'V':
    case u'v':
    case u'C':
    case u'c':
    case u'S':
    case u's':
    case u'Q':
    case u'q':
    case u'T':
    case u't':
    case u'A':
    case u'a':
    case u'Z':
    case u'z':
        return true;
    default:
        return false;
    }
}

// Where the pen stands, and what the smooth curves reflect.
struct Pen {
    double cx = 0, cy = 0;   // current point
    double sx = 0, sy = 0;   // subpath start
    double c2x = 0, c2y = 0; // last cubic's second control point
    double qx = 0, qy = 0;   // last quadratic's control point
    char16_t previous = 0;   // the last command executed, for S and T reflections

    void to(double x, double y) {
        cx = x;
        cy = y;
    }
};

// A curve's first control point: read, or for the smooth form the previous curve's last one
// mirrored through the pen when that curve was of the same kind, else the pen itself.
std::pair<double, double> firstControl(bool smooth, bool mirror, double lastX, double lastY, double ox,
                                       double oy, Scanner& s, const Pen& pen) {
    if (!smooth) {
        const double x = s.number() + ox;
        return {x, s.number() + oy};
    }
    // With the pen at (10, 10) and the last control point at (8, 6), the mirrored point is (12,
    // 14).
    if (mirror) {
        return {2 * pen.cx - lastX, 2 * pen.cy - lastY};
    }
    return {pen.cx, pen.cy};
}

// C, or S, which takes its first control point from the previous cubic, mirrored.
void cubic(bool smooth, double ox, double oy, Scanner& s, SvgPathSink& sink, Pen& pen) {
    const bool mirror = pen.previous == u'C' || pen.previous == u'S';
    // The smooth form reads no numbers here, so the next number in the text is already the second
    // control point.
    const auto [x1, y1] = firstControl(smooth, mirror, pen.c2x, pen.c2y, ox, oy, s, pen);
    const double x2 = s.number() + ox, y2 = s.number() + oy;
    const double x = s.number() + ox, y = s.number() + oy;
    sink.cubicTo(x1, y1, x2, y2, x, y);
    pen.c2x = x2;
    pen.c2y = y2;
    pen.to(x, y);
}

// Q, or T, which takes its control point from the previous quadratic, mirrored.
void quad(bool smooth, double ox, double oy, Scanner& s, SvgPathSink& sink, Pen& pen) {
    const bool mirror = pen.previous == u'Q' || pen.previous == u'T';
    const auto [x1, y1] = firstControl(smooth, mirror, pen.qx, pen.qy, ox, oy, s, pen);
    const double x = s.number() + ox, y = s.number() + oy;
    sink.quadTo(x1, y1, x, y);
    // T stores its mirrored point too, so in a run of T commands each one mirrors the control
    // point of the one before.
    pen.qx = x1;
    pen.qy = y1;
    pen.to(x, y);
}

void arc(double ox, double oy, Scanner& s, SvgPathSink& sink, Pen& pen) {
    const double rx = std::abs(s.number());
    const double ry = std::abs(s.number());
    const double rotation = s.number();
    const bool largeArc = s.flag();
    const bool sweep = s.flag();
    const double x = s.number() + ox, y = s.number() + oy;
    // An ellipse without width or height has no curve, so the arc is sent as a straight line and
    // the sink gets no zero radius from here.
    if (rx == 0 || ry == 0) {
        sink.lineTo(x, y);
    } else {
        sink.arcTo(largeArc, sweep, rx, ry, rotation, x, y);
    }
    pen.to(x, y);
}

} // namespace

void parseSvgPathData(const QString& text, SvgPathSink& sink) {
    Scanner s(text);
    char16_t command = 0; // the one implicit repeats use; none after Z
    Pen pen;

    while (true) {
        s.skipSeparators();
        if (s.atEnd()) {
            return;
        }
        if (isCommand(s.peek())) {
            command = s.peek();
            s.advance();
        } else if (command == 0) {
            throw SvgPathError(QStringLiteral("SVG path: нет команды"), text, s.pos());
        }
        const bool rel = command >= u'a';
        // Taken once, before any number is read, so all points of a relative curve count from
        // where the pen stood when the command began.
        const double ox = rel ? pen.cx : 0;
        const double oy = rel ? pen.cy : 0;
        const char16_t upper = rel ? char16_t(command - (u'a' - u'A')) : command;

        switch (upper) {
        case u'M': {
            const double x = s.number() + ox;
            const double y = s.number() + oy;
            sink.moveTo(x, y);
            pen.to(x, y);
            pen.sx = x;
            pen.sy = y;
            // Further pairs after a move are lines: "m 1 1 2 2" moves to (1, 1) and then draws to
            // (3, 3).
            command = rel ? u'l' : u'L';
            break;
        }
        case u'L': {
            const double x = s.number() + ox;
            const double y = s.number() + oy;
            sink.lineTo(x, y);
            pen.to(x, y);
            break;
        }
        case u'H': {
            const double x = s.number() + ox;
            sink.lineTo(x, pen.cy);
            pen.cx = x;
            break;
        }
        case u'V': {
            const double y = s.number() + oy;
            sink.lineTo(pen.cx, y);
            pen.cy = y;
            break;
        }
        case u'C':
        case u'S':
            cubic(upper == u'S', ox, oy, s, sink, pen);
            break;
        case u'Q':
        case u'T':
            quad(upper == u'T', ox, oy, s, sink, pen);
            break;
        case u'A':
            arc(ox, oy, s, sink, pen);
            break;
        case u'Z':
            sink.close();
            // A relative command after Z counts from the subpath start, not from the last point
            // drawn.
            pen.to(pen.sx, pen.sy);
            // Z reads no numbers, so if it stayed the repeated command, a stray number after it
            // would keep the loop running without consuming text. With 0 the next turn throws
            // unless a command letter follows.
            command = 0;
            break;
        }
        // Set after the switch, since cubic() and quad() need the command before theirs. The
        // uppercase letter is stored, so S mirrors after "c" as well as after "C", while a line in
        // between ends the mirroring.
        pen.previous = upper;
    }
}

// Turns the two end points into a centre, a start angle and a signed turn, then cuts the turn into
// pieces of about a quarter circle at most, each drawn as one cubic.
void appendSvgArc(QPainterPath& path, QPointF from, bool largeArc, bool sweep, double rx, double ry,
                  double rotationDeg, QPointF to) {
    // Without a chord `den` below would be zero and no centre could be found.
    if (from == to) {
        return;
    }
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const double phi = rotationDeg * std::numbers::pi / 180.0;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    // Half the chord, which the next lines rotate into the ellipse's own axes so that the centre
    // can be solved without the rotation.
    const double dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
    const double x1p = cosPhi * dx + sinPhi * dy;
    const double y1p = -sinPhi * dx + cosPhi * dy;

    // Above 1 the radii cannot span the chord. For a chord of 10 and both radii 2, lambda is 25 /
    // 4 = 6.25, and k = 2.5 grows the radii to 5, exactly half the chord.
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1) {
        const double k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    const double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
    // When the chord is the diameter the radicand is zero up to rounding and may come out
    // slightly negative; clamping keeps the centre on the chord instead of going NaN.
    const double radicand = std::max(0.0, (rx2 * ry2 - den) / den);
    // In general two ellipses of these radii pass through both ends; the sign picks the centre
    // that fits the two flags.
    const double coef = (largeArc == sweep ? -1.0 : 1.0) * std::sqrt(radicand);
    const double cxp = coef * rx * y1p / ry;
    const double cyp = -coef * ry * x1p / rx;
    const double cx = cosPhi * cxp - sinPhi * cyp + (from.x() + to.x()) / 2;
    const double cy = sinPhi * cxp + cosPhi * cyp + (from.y() + to.y()) / 2;

    // Dividing by the radii turns the ellipse into a unit circle, where the ends have plain
    // angles.
    const double theta1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
    const double theta2 = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx);
    double delta = theta2 - theta1;
    // The difference may run the wrong way round. From 170° to -170° it is -340°; with `sweep`
    // set, a full turn is added and 20° remains.
    if (sweep && delta < 0) {
        delta += 2 * std::numbers::pi;
    } else if (!sweep && delta > 0) {
        delta -= 2 * std::numbers::pi;
    }

    // Takes a point given relative to the unit circle to its place in the drawing: scaled by the
    // radii, rotated, then moved to the centre.
    const auto map = [&](double ux, double uy) {
        return QPointF(cx + rx * cosPhi * ux - ry * sinPhi * uy, cy + rx * sinPhi * ux + ry * cosPhi * uy);
    };
    // Finite but huge points (relative steps adding up past the double range) leave nothing
    // to bend; the straight segment is what Qt can still judge.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(delta)) {
        path.lineTo(to);
        return;
    }
    // The 1e-9 keeps rounding from adding a piece: a half turn gives 2 segments even when delta
    // lands a hair above pi. A delta that is not finite must be gone by now, as its conversion to
    // int would be undefined.
    const int segments = std::max(1, int(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / segments;
    // Length of the control handles as a share of the radius, about 0.5523 for a quarter turn. It
    // carries the sign of `step`, so the same formulas serve both directions.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = theta1;
    for (int i = 0; i < segments; ++i) {
        const double b = a + step;
        const QPointF c1 = map(std::cos(a) - k * std::sin(a), std::sin(a) + k * std::cos(a));
        const QPointF c2 = map(std::cos(b) + k * std::sin(b), std::sin(b) - k * std::cos(b));
        // The last piece ends on `to` itself, so rounding in the angles leaves no gap before the
        // next command.
        const QPointF end = i + 1 == segments ? to : map(std::cos(b), std::sin(b));
        path.cubicTo(c1, c2, end);
        a = b;
    }
}

void PainterPathSink::moveTo(double x, double y) {
    _path.moveTo(x, y);
}
void PainterPathSink::lineTo(double x, double y) {
    _path.lineTo(x, y);
}
void PainterPathSink::quadTo(double x1, double y1, double x, double y) {
    _path.quadTo(x1, y1, x, y);
}
void PainterPathSink::cubicTo(double x1, double y1, double x2, double y2, double x, double y) {
    _path.cubicTo(x1, y1, x2, y2, x, y);
}
void PainterPathSink::arcTo(bool largeArc, bool sweep, double rx, double ry, double rotation, double x,
                            double y) {
    // The sink is told only where the arc ends; the start is wherever the earlier calls left the
    // path.
    appendSvgArc(_path, _path.currentPosition(), largeArc, sweep, rx, ry, rotation, QPointF(x, y));
}
void PainterPathSink::close() {
    _path.closeSubpath();
}

QPainterPath svgPath(const QString& data) {
    QPainterPath path;
    PainterPathSink sink(path);
    try {
        parseSvgPathData(data, sink);
    } catch (const SvgPathError&) {
        // `path` may already hold the segments read before the error, so a fresh one is returned
        // instead of half a shape.
        return {};
    }
    return path;
}

} // namespace torrelin
