/*
 * Checks SVG path parsing at two levels. Recorder receives the parser's callbacks as text, which
 * pins down the grammar, the conversion to absolute coordinates and the error offsets. The
 * geometry tests go through svgPath instead and measure the resulting QPainterPath, since the
 * parser hands an arc to its sink unconverted. The icon tests then run the application's own
 * shapes through both.
 */
#include "ui/widgets/svgpath.h"
#include "ui/widgets/icons.h"

#include "support/testmain.h"

#include <cmath>

namespace torrelin {

namespace {

// Writes every call as text, rounded to 0.01, so expected output reads like the input.
class Recorder : public SvgPathSink {
public:
    // Calls are appended and never cleared, so each parse needs a fresh Recorder. After a throw
    // the list still holds what was delivered before it.
    QStringList calls;

    void moveTo(double x, double y) override { calls << QStringLiteral("M%1").arg(pt(x, y)); }
    void lineTo(double x, double y) override { calls << QStringLiteral("L%1").arg(pt(x, y)); }
    void quadTo(double x1, double y1, double x, double y) override {
        calls << QStringLiteral("Q%1 %2").arg(pt(x1, y1), pt(x, y));
    }
    void cubicTo(double x1, double y1, double x2, double y2, double x, double y) override {
        calls << QStringLiteral("C%1 %2 %3").arg(pt(x1, y1), pt(x2, y2), pt(x, y));
    }
    // The two flags print side by side, large first: "A5 5 0 01 10,0" is a small arc with sweep 1.
    void arcTo(bool large, bool sweep, double rx, double ry, double rot, double x, double y) override {
        calls << QStringLiteral("A%1 %2 %3 %4%5 %6")
                     .arg(n(rx), n(ry), n(rot))
                     .arg(int(large))
                     .arg(int(sweep))
                     .arg(pt(x, y));
    }
    void close() override { calls << QStringLiteral("Z"); }

private:
    // Rounding hides binary noise such as 2 - 2.8 not being exactly -0.8, and 'g' drops trailing
    // zeros. A tiny negative such as -0.001 rounds to negative zero, so "-0" is folded into "0".
    static QString n(double v) {
        QString s = QString::number(std::round(v * 100) / 100, 'g', 10);
        return s == QStringLiteral("-0") ? QStringLiteral("0") : s;
    }
    static QString pt(double x, double y) { return n(x) + u',' + n(y); }
};

} // namespace

class SvgPathTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests and takes the rows for a slot from the one with the
    // same name plus _data, so such pairs must be renamed together.
    void parses_data();
    void parses();
    void errors_data();
    void errors();
    void errorKeepsWhatCameBefore();
    void halfCircleArcHasNoNaN_data();
    void halfCircleArcHasNoNaN();
    void arcEndsAtItsEndPointOnTheRightSide();
    void tooSmallRadiiGrow();
    void everyIconParses();
    void unknownIconIsEmpty();
    void iconPathIsCached();
};

// The calls column shows what a sink has to handle: absolute coordinates and only M, L, Q, C, A
// and Z. H, V, S and T arrive already expanded.
void SvgPathTest::parses_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("calls");

    QTest::newRow("implicit L after M") << "M10 10 20 20"
                                        << "M10,10 L20,20";
    QTest::newRow("implicit l after m") << "m10 10 5 5"
                                        << "M10,10 L15,15";
    QTest::newRow("relative from the current point") << "M1 1l2 3h4v-5"
                                                     << "M1,1 L3,4 L7,4 L7,-1";
    QTest::newRow("absolute H and V") << "M1 2H9V7"
                                      << "M1,2 L9,2 L9,7";
    QTest::newRow("implicit repeats of L") << "M0 0L1 1 2 2 3 3"
                                           << "M0,0 L1,1 L2,2 L3,3";
    QTest::newRow("commas and newlines") << "M1,2\n,L3\t4\r"
                                         << "M1,2 L3,4";
    // A second dot or a sign ends the number before it: "0.5.5" reads as 0.5 and 0.5, "1-2" as 1
    // and -2.
    QTest::newRow("signs and dots run together") << "M0.5.5L1-2"
                                                 << "M0.5,0.5 L1,-2";
    QTest::newRow("leading plus") << "M+1+2"
                                  << "M1,2";
    QTest::newRow("exponents") << "M1e1 2E-1L1.5e+1,3"
                               << "M10,0.2 L15,3";
    QTest::newRow("cubic, relative") << "M10 10c1 2 3 4 5 6"
                                     << "M10,10 C11,12 13,14 15,16";
    // The first control point is the previous second one mirrored in the current point: 2*(10,0) -
    // (10,10) = (10,-10).
    QTest::newRow("S reflects C") << "M0 0C0 10 10 10 10 0S20 -10 20 0"
                                  << "M0,0 C0,10 10,10 10,0 C10,-10 20,-10 20,0";
    QTest::newRow("S without C uses the current point") << "M5 5S10 10 15 5"
                                                        << "M5,5 C5,5 10,10 15,5";
    QTest::newRow("relative s after c") << "M0 0c0 10 10 10 10 0s10 -10 10 0"
                                        << "M0,0 C0,10 10,10 10,0 C10,-10 20,-10 20,0";
    QTest::newRow("Q then T reflects") << "M0 0Q5 10 10 0T20 0"
                                       << "M0,0 Q5,10 10,0 Q15,-10 20,0";
    QTest::newRow("T without Q uses the current point") << "M0 0T10 0"
                                                        << "M0,0 Q0,0 10,0";
    // Only a directly preceding Q or T leaves a control point to mirror. After L the control point
    // is the current point, 20,0.
    QTest::newRow("T after L does not reflect") << "M0 0Q5 10 10 0L20 0T30 0"
                                                << "M0,0 Q5,10 10,0 L20,0 Q20,0 30,0";
    QTest::newRow("relative q and t") << "M10 0q5 10 10 0t10 0"
                                      << "M10,0 Q15,10 20,0 Q25,-10 30,0";
    QTest::newRow("arc absolute") << "M0 0A5 5 0 0 1 10 0"
                                  << "M0,0 A5 5 0 01 10,0";
    // A flag is exactly one character, so "0116" reads as flag 0, flag 1 and x 16, which ends at 4
    // + 16 = 20.
    QTest::newRow("compact arc flags") << "M4 14a8 8 0 0116 0"
                                       << "M4,14 A8 8 0 01 20,14";
    QTest::newRow("compact flags, large arc") << "M2 0a2 2 0 11-2.8 2.8"
                                              << "M2,0 A2 2 0 11 -0.8,2.8";
    QTest::newRow("negative radii taken as absolute") << "M0 0A-5 -6 30 1 0 10 0"
                                                      << "M0,0 A5 6 30 10 10,0";
    QTest::newRow("zero radius is a line") << "M0 0 A0 5 0 0 1 10 10"
                                           << "M0,0 L10,10";
    // Z moves the current point back to 1,1, so the relative line ends at 2,2 and not at 6,6.
    QTest::newRow("Z returns to the subpath start") << "M1 1L5 1L5 5Zl1 1"
                                                    << "M1,1 L5,1 L5,5 Z L2,2";
    QTest::newRow("z then new subpath") << "M1 1h2zm3 3h1"
                                        << "M1,1 L3,1 Z M4,4 L5,4";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only separators") << " , \n"
                                     << "";
}

void SvgPathTest::parses() {
    QFETCH(QString, data);
    QFETCH(QString, calls);
    Recorder r;
    parseSvgPathData(data, r);
    QCOMPARE(r.calls.join(u' '), calls);
}

// Offsets count from zero and point at the offending token after separators are skipped, or at the
// end of the text when something is missing: 3 for "M10".
void SvgPathTest::errors_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("offset");
    QTest::newRow("starts with a number") << "10 10"
                                          << "SVG path: нет команды" << 0;
    QTest::newRow("number after Z") << "M0 0Z 5 5"
                                    << "SVG path: нет команды" << 6;
    QTest::newRow("missing coordinate") << "M10"
                                        << "SVG path: ожидалось число" << 3;
    // After a full pair M repeats as an implicit L, so X is met where a number or a command may
    // stand and is reported as a missing number.
    QTest::newRow("unknown letter") << "M1 1X2"
                                    << "SVG path: ожидалось число" << 4;
    // The 1 is accepted as a complete number; the error falls on the "e", where y should start.
    QTest::newRow("exponent without digits") << "M1e 2"
                                             << "SVG path: ожидалось число" << 2;
    QTest::newRow("exponent past the range") << "M0 0L1e400 2"
                                             << "SVG path: число вне диапазона" << 5;
    QTest::newRow("lone sign") << "M- 2"
                               << "SVG path: ожидалось число" << 1;
    QTest::newRow("lone dot") << "M. 2"
                              << "SVG path: ожидалось число" << 1;
    QTest::newRow("flag 2") << "M0 0A5 5 0 2 1 10 0"
                            << "SVG path: неверный флаг" << 11;
    QTest::newRow("flag missing at end") << "M0 0A5 5 0 1"
                                         << "SVG path: ожидался флаг" << 12;
}

void SvgPathTest::errors() {
    QFETCH(QString, data);
    QFETCH(QString, message);
    QFETCH(int, offset);
    Recorder r;
    try {
        parseSvgPathData(data, r);
        // Reached only when the parser accepts the input. Without it, a row whose error
        // disappeared would pass with nothing checked.
        QFAIL("no error");
    } catch (const SvgPathError& e) {
        QCOMPARE(e.message, message);
        QCOMPARE(int(e.offset), offset);
        QCOMPARE(e.source, data);
    }
}

void SvgPathTest::errorKeepsWhatCameBefore() {
    Recorder r;
    // Segments reach the sink as they are read and are not rolled back, so a caller that wants all
    // or nothing must discard the result itself.
    QVERIFY_THROWS_EXCEPTION(SvgPathError, parseSvgPathData(QStringLiteral("M1 1L2 2L3"), r));
    QCOMPARE(r.calls.join(u' '), QStringLiteral("M1,1 L2,2"));
    // The painter path helper drops the whole shape instead.
    QVERIFY(svgPath(QStringLiteral("M1 1L2 2L3")).isEmpty());
}

// When the chord equals the diameter, the centre formula takes the root of a value that should be
// zero. Rounding can push it just below zero, and an unclamped root would then give NaN.
void SvgPathTest::halfCircleArcHasNoNaN_data() {
    QTest::addColumn<QString>("data");
    QTest::newRow("horizontal diameter") << "M0 0A5 5 0 0 1 10 0";
    QTest::newRow("diagonal, rounding-prone") << "M0.1 0.7A1.1 1.1 0 0 0 1.66 2.27";
    QTest::newRow("rotated ellipse") << "M3 3a7.3 2.9 33 1 1 10.21 0.3";
    QTest::newRow("radii a hair too small") << "M0 0A4.9999999 4.9999999 0 1 0 10 0";
}

void SvgPathTest::halfCircleArcHasNoNaN() {
    QFETCH(QString, data);
    const QPainterPath path = svgPath(data);
    // svgPath returns an empty path on a parse error, and the loop below would pass on that
    // without checking anything.
    QVERIFY(path.elementCount() > 1);
    for (int i = 0; i < path.elementCount(); ++i) {
        // Elements include the control points of curves, so a NaN there is caught as well as one
        // in an end point.
        const auto e = path.elementAt(i);
        QVERIFY2(std::isfinite(e.x) && std::isfinite(e.y), qPrintable(QString::number(i)));
    }
}

void SvgPathTest::arcEndsAtItsEndPointOnTheRightSide() {
    // Sweep 1 runs clockwise on screen (y down): from (0,0) to (10,0) it bulges upwards.
    const QPainterPath up = svgPath(QStringLiteral("M0 0A5 5 0 0 1 10 0"));
    QCOMPARE(up.currentPosition(), QPointF(10, 0));
    // Up is negative y, so the top lies at -5. The tolerance is there because QPainterPath stores
    // arcs as Bézier curves.
    QVERIFY(qAbs(up.boundingRect().top() + 5) < 0.05);
    QVERIFY(qAbs(up.pointAtPercent(0.5).y() + 5) < 0.05);
    const QPainterPath down = svgPath(QStringLiteral("M0 0A5 5 0 0 0 10 0"));
    QVERIFY(qAbs(down.pointAtPercent(0.5).y() - 5) < 0.05);
    // Large arc of a circle through both points: more than half the circle.
    const QPainterPath large = svgPath(QStringLiteral("M0 0A10 10 0 1 1 10 0"));
    // With radius 10 and chord 10 the centre lies about 8.66 from the chord, so the large arc is
    // about 18.66 high and the small one about 1.34.
    QVERIFY(large.boundingRect().height() > 15);
    const QPainterPath small = svgPath(QStringLiteral("M0 0A10 10 0 0 1 10 0"));
    QVERIFY(small.boundingRect().height() < 2);
    // Points along the arc stay on the circle.
    for (double t = 0; t <= 1.0; t += 0.1) {
        // Ten additions of 0.1 give slightly less than 1, so the loop reaches the end of the arc
        // without passing pointAtPercent a value above 1.
        const QPointF p = up.pointAtPercent(t);
        QVERIFY2(qAbs(std::hypot(p.x() - 5, p.y()) - 5) < 0.02, qPrintable(QString::number(t)));
    }
}

void SvgPathTest::tooSmallRadiiGrow() {
    // Radius 1 cannot span 10 units; it scales up to a half circle of radius 5.
    const QPainterPath path = svgPath(QStringLiteral("M0 0A1 1 0 0 1 10 0"));
    QCOMPARE(path.currentPosition(), QPointF(10, 0));
    QVERIFY(qAbs(path.boundingRect().height() - 5) < 0.05);
}

void SvgPathTest::everyIconParses() {
    // A lower bound, so new icons need no change here, while a shrunken or empty list fails
    // instead of skipping the loop.
    QVERIFY(iconNames().size() >= 37);
    for (const QString& name : iconNames()) {
        const QList<IconShape> shapes = iconShapes(name);
        QVERIFY2(!shapes.isEmpty(), qPrintable(name));
        for (const IconShape& shape : shapes) {
            // Only PathShape carries path data to parse; the other shapes are covered by the
            // bounding box checks below.
            if (const auto* p = std::get_if<PathShape>(&shape)) {
                Recorder r;
                try {
                    parseSvgPathData(p->data, r);
                } catch (const SvgPathError& e) {
                    QFAIL(qPrintable(name + QStringLiteral(": ") + QString::fromStdString(e.what())));
                }
                // Empty data parses without an error, so it has to be ruled out separately.
                QVERIFY(!r.calls.isEmpty());
            }
        }
        const QRectF box = iconPath(name).boundingRect();
        // A straight stroke has an empty box, so compare the edges rather than use contains().
        QVERIFY2(box.left() >= -0.5 && box.top() >= -0.5 && box.right() <= 24.5 && box.bottom() <= 24.5,
                 qPrintable(name + QStringLiteral(" leaves its box")));
        // One side may be zero for a straight stroke, so a single side longer than 1 is enough. An
        // icon that came out empty fails here.
        QVERIFY2(box.width() > 1 || box.height() > 1, qPrintable(name));
    }
}

void SvgPathTest::unknownIconIsEmpty() {
    QVERIFY(iconPath(QStringLiteral("no-such-icon")).isEmpty());
    QVERIFY(iconShapes(QStringLiteral("no-such-icon")).isEmpty());
}

void SvgPathTest::iconPathIsCached() {
    // Compares addresses, not contents: equal pointers show that the second call returned the same
    // stored path and did not build another.
    const QPainterPath* first = &iconPath(QStringLiteral("settings"));
    QCOMPARE(&iconPath(QStringLiteral("settings")), first);
}

} // namespace torrelin

// The class lives inside the namespace, so it is named in full here. The moc include must follow
// the class, because Q_OBJECT is used in a .cpp file.
TORRELIN_TEST_MAIN(torrelin::SvgPathTest)
#include "svgpath.moc"
