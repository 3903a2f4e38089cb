/*
 * Renders widgets' painters into off-screen images and judges the result by its pixels. Small
 * helpers reduce an image to a few numbers, such as a mean colour, the lit share of a circle or
 * the worst channel difference, and the tests set limits on those. One group of tests checks where
 * ink lands and which colour it leans to; another draws the same thing by two routes, cached
 * against direct or the own code against a reference, and compares them. The glow cache and the
 * switch `keepOutlinedLines` outlive a single test, so tests that count cached glows clear that
 * cache first and the text test turns its switch back on.
 */
#include "ui/widgets/painters.h"
#include "ui/theme.h"
#include "ui/widgets/glow.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/textpaint.h"

#include "support/testmain.h"
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <numbers>

namespace torrelin {

namespace {

// A new QImage holds undefined memory, so the fill is what gives comparisons a known start. Tests
// that read alpha ask for a transparent canvas; those that measure distance from the window colour
// keep the default.
QImage canvas(int w, int h, const QColor& fill = Colors::background) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Sums the three channel distances, so the range is 0 to 765 (black against white) and the limits
// in the tests are on that scale. Alpha is ignored: two pixels that differ in opacity alone count
// as equal.
int diff(QRgb a, QRgb b) {
    return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
}

// Channels are doubles because `overBackground` can make them negative, where the drawing is
// darker than the window.
struct Mean {
    double r = 0, g = 0, b = 0;
    double max() const { return std::max({r, g, b}); }
    // What the drawing added over the window background.
    Mean overBackground() const {
        const QColor bg = Colors::background;
        return {r - bg.red(), g - bg.green(), b - bg.blue()};
    }
};

// Mean colour over the annulus between r0 and r1 around (cx, cy).
Mean meanOver(const QImage& image, double cx, double cy, double r0, double r1) {
    // The ring must hold at least one pixel centre, because the sums are divided by the number of
    // pixels found.
    Mean m;
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Distance is taken from the pixel's centre, half a pixel in from its corner, which
            // keeps the ring symmetric about (cx, cy).
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d < r0 || d > r1)
                continue;
            const QRgb p = image.pixel(x, y);
            m.r += qRed(p);
            m.g += qGreen(p);
            m.b += qBlue(p);
            ++n;
        }
    }
    m.r /= n;
    m.g /= n;
    m.b /= n;
    return m;
}

// Share of the directions round a circle in which the ring (within a pixel and a half of the
// radius) stands out from the background.
double litShare(const QImage& image, double cx, double cy, double r) {
    const QRgb bg = Colors::background.rgba();
    int lit = 0;
    constexpr int samples = 720;
    // Steps of half a degree, starting at the top and going clockwise since y grows downwards. At
    // radius 104 the circle is about 653 px long, so 720 samples leave no gap between neighbours.
    // The caller must keep r + 1.5 inside the image.
    for (int i = 0; i < samples; ++i) {
        const double a = 2 * std::numbers::pi * i / samples;
        int best = 0;
        // Seven probes across the line, of which the strongest counts, so a thin or smoothed ring
        // that sits a pixel off the nominal radius is still found.
        for (double d = -1.5; d <= 1.5; d += 0.5) {
            const int x = int(cx + (r + d) * std::sin(a));
            const int y = int(cy - (r + d) * std::cos(a));
            best = std::max(best, diff(image.pixel(x, y), bg));
        }
        if (best > 12)
            ++lit;
    }
    return double(lit) / samples;
}

QString svgDocument(const QString& name, double stroke) {
    QString body;
    for (const IconShape& shape : iconShapes(name)) {
        if (const auto* p = std::get_if<PathShape>(&shape))
            body += QStringLiteral("<path d=\"%1\"/>").arg(p->data);
        else if (const auto* c = std::get_if<CircleShape>(&shape))
            body += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\"/>").arg(c->cx).arg(c->cy).arg(c->r);
        else if (const auto* r = std::get_if<RectShape>(&shape))
            body += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\"/>")
                        .arg(r->x)
                        .arg(r->y)
                        .arg(r->w)
                        .arg(r->h)
                        .arg(r->r);
    }
    // The body goes in last: `arg` fills the lowest numbered marker present, so nothing within the
    // shape text can be taken for a marker of the template.
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"96\" "
                          "height=\"96\"><g fill=\"none\" stroke=\"#ffffff\" stroke-width=\"%1\" "
                          "stroke-linecap=\"round\" stroke-linejoin=\"round\">%2</g></svg>")
        .arg(stroke)
        .arg(body);
}

// A card's background: a soft shadow, a rounded gradient fill and a hairline border.
void paintCardShape(QPainter& p, const QRectF& r) {
    // The shadow has to be drawn first so that the fill covers its middle. Its path ends 2 px
    // below the card and the blur carries it further, so whoever caches this shape must allow room
    // under `r`.
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shadow;
    shadow.addRoundedRect(r.adjusted(10, 10, -10, 2), 18, 18);
    // `fromRgba` keeps the alpha in the top byte, here 0x8C or 140 of 255; the plain QColor
    // constructor from a QRgb would make the shadow opaque.
    Glow::draw(p, QStringLiteral("test.card.shadow"), shadow, 5, QColor::fromRgba(0x8C000000));
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor::fromRgba(0xFF161D29));
    fill.setColorAt(1, QColor::fromRgba(0xFF0E1521));
    p.setPen(QPen(QColor::fromRgba(0x24FFFFFF), 1));
    p.setBrush(fill);
    // Half a pixel of inset puts the middle of the 1 px border on pixel centres at 1×, keeping it
    // crisp and inside `r`.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

// Returns the largest single difference, alpha included, where `diff` adds channels up; a limit of
// 2 therefore holds for each channel of each pixel. The loops follow the size of `a`, so `b` must
// be at least as large.
int worstChannel(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)),
                              qAbs(qBlue(p) - qBlue(q)), qAbs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in `_data` fills the table for its
// namesake, which then runs once per row, and `initTestCase` runs once before the rest.
class PaintersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void iconsDrawInsideTheirBox();
    void iconsMatchARealSvgRenderer();
    void unknownIconDrawsNothing();
    void orbFollowsTheState_data();
    void orbFollowsTheState();
    void orbSpinnerHeadIsBrightTailFades();
    void cachedSceneLooksLikeTheDirectDrawing();
    void glowIsCachedBySizeAndColour();
    void glowInsideAKeptPictureKeepsOnlyItsMask();
    void blurKeepsTheAmountOfInk();
    void blurIsTheRoundedMeanOfEachBox();
    void horizonIsLitInThePaletteColour();
    void flagsDrawRoundAndUnknownCodesShowAGlobe();
    void shieldDrawsInsideItsBox();
    void cachedBackgroundLooksLikeTheDirectDrawing_data();
    void cachedBackgroundLooksLikeTheDirectDrawing();
    void cachedBackgroundRedrawsOnlyWhenItsKeyChanges();
    void keptLineLooksLikeTheDirectDrawing_data();
    void keptLineLooksLikeTheDirectDrawing();
};

// A failure here stops the whole run, so no text is measured or drawn with a substitute font.
void PaintersTest::initTestCase() {
    QVERIFY(Fonts::load());
}

void PaintersTest::iconsDrawInsideTheirBox() {
    const QRectF box(16, 16, 64, 64);
    for (const QString& name : iconNames()) {
        QImage image = canvas(96, 96, Qt::transparent);
        QPainter p(&image);
        paintIcon(p, name, box, Qt::white, 1.8);
        // Ends painting before the pixels are read.
        p.end();
        int inside = 0;
        int outside = 0;
        // Half the stroke (1.8 × 64 / 24 / 2 = 2.4 px) and a pixel of smoothing may pass the box.
        const QRectF allowed = box.adjusted(-3.5, -3.5, 3.5, 3.5);
        // A pixel counts as soon as it has any alpha. With the box at 16 to 80 the allowed area is
        // 12.5 to 83.5, edges included, so columns 12 to 83 pass: four pixels of margin on either
        // side.
        for (int y = 0; y < 96; ++y) {
            for (int x = 0; x < 96; ++x) {
                if (qAlpha(image.pixel(x, y)) == 0)
                    continue;
                (allowed.contains(QPointF(x + 0.5, y + 0.5)) ? inside : outside)++;
            }
        }
        QVERIFY2(inside > 60, qPrintable(name + QStringLiteral(" draws almost nothing")));
        QCOMPARE(outside, 0);
    }
}

// The same shapes drawn by QtSvg's own path parser must cover the same pixels.
void PaintersTest::iconsMatchARealSvgRenderer() {
    for (const QString& name : iconNames()) {
        QImage ours = canvas(96, 96, Qt::transparent);
        {
            // The inner blocks destroy the painter before the image is read or compared; the same
            // pattern recurs in the tests below.
            QPainter p(&ours);
            paintIcon(p, name, QRectF(0, 0, 96, 96), Qt::white, 1.8);
        }
        QImage theirs = canvas(96, 96, Qt::transparent);
        {
            QSvgRenderer svg(svgDocument(name, 1.8).toUtf8());
            QVERIFY2(svg.isValid(), qPrintable(name));
            QPainter p(&theirs);
            svg.render(&p, QRectF(0, 0, 96, 96));
        }
        // Overlap is measured on coverage, not on a yes or no per pixel: one with 0.5 in ours and
        // 1.0 in theirs adds 0.5 to `both` and 1.0 to `either`. Identical drawings give 1, and
        // small differences in edge smoothing cost little.
        double both = 0;
        double either = 0;
        for (int y = 0; y < 96; ++y) {
            for (int x = 0; x < 96; ++x) {
                const double a = qAlpha(ours.pixel(x, y)) / 255.0;
                const double b = qAlpha(theirs.pixel(x, y)) / 255.0;
                both += std::min(a, b);
                either += std::max(a, b);
            }
        }
        // `either > 0` comes first so that two empty drawings fail, and it guards the division.
        QVERIFY2(either > 0 && both / either > 0.9,
                 qPrintable(QStringLiteral("%1 overlaps %2").arg(name).arg(both / either)));
    }
}

void PaintersTest::unknownIconDrawsNothing() {
    QImage image = canvas(48, 48, Qt::transparent);
    QPainter p(&image);
    paintIcon(p, QStringLiteral("nope"), QRectF(0, 0, 48, 48), Qt::white);
    p.end();
    QCOMPARE(image, canvas(48, 48, Qt::transparent));
}

// `bright` decides where the colour is measured as well as how light the body must be. In `hue`,
// "rg" stands for red and green both above blue, which the final branch of the test checks.
void PaintersTest::orbFollowsTheState_data() {
    QTest::addColumn<VpnPhase>("phase");
    QTest::addColumn<bool>("bright"); // lit body
    QTest::addColumn<QString>("hue"); // channel the body or the rings lean to
    QTest::addColumn<bool>("dashed");
    QTest::newRow("ready") << VpnPhase::ready << false << "b" << false;
    QTest::newRow("protected") << VpnPhase::protected_ << true << "g" << false;
    QTest::newRow("bypass") << VpnPhase::bypass << true << "b" << false;
    QTest::newRow("error") << VpnPhase::error << false << "r" << true;
    QTest::newRow("expired") << VpnPhase::expired << false << "rg" << true;
    QTest::newRow("deleted") << VpnPhase::deleted << false << "r" << true;
}

void PaintersTest::orbFollowsTheState() {
    QFETCH(VpnPhase, phase);
    QFETCH(bool, bright);
    QFETCH(QString, hue);
    QFETCH(bool, dashed);
    QImage image = canvas(220, 220);
    {
        QPainter p(&image);
        OrbPainter::at(phase).paint(p, QRectF(0, 0, 220, 220));
    }
    // The ring from 42 to 66 px averages the body without its middle, about 8,100 pixels, so
    // single details weigh little.
    const Mean body = meanOver(image, 110, 110, 42, 66);
    if (bright)
        QVERIFY2(body.max() > 150, qPrintable(QString::number(body.max())));
    else
        QVERIFY2(body.max() < 90, qPrintable(QString::number(body.max())));

    // The state colour shows in the body when lit, in the rings otherwise.
    const Mean tint = (bright ? body : meanOver(image, 110, 110, 88.5, 91.5)).overBackground();
    // Subtracting the background keeps the window's own tint from deciding the result. Green may
    // fall slightly short of blue: 100 against 104 passes, as 104 × 0.95 is 98.8.
    if (hue == QStringLiteral("g"))
        QVERIFY(tint.g > tint.r && tint.g > tint.b * 0.95);
    else if (hue == QStringLiteral("b"))
        QVERIFY(tint.b > tint.r && tint.b > tint.g);
    else if (hue == QStringLiteral("r"))
        QVERIFY(tint.r > tint.g && tint.r > tint.b);
    else
        QVERIFY(tint.r > tint.b && tint.g > tint.b);

    // Radius 104 is the outer ring. Dashed means that between 144 and 576 of the 720 directions
    // are lit, so both an unbroken and a missing ring fail; a solid one needs more than 684.
    const double outer = litShare(image, 110.5, 110.5, 104);
    if (dashed)
        QVERIFY2(outer > 0.2 && outer < 0.8, qPrintable(QString::number(outer)));
    else
        QVERIFY2(outer > 0.95, qPrintable(QString::number(outer)));
}

void PaintersTest::orbSpinnerHeadIsBrightTailFades() {
    QImage image = canvas(220, 220);
    {
        QPainter p(&image);
        OrbPainter::at(VpnPhase::connecting).paint(p, QRectF(0, 0, 220, 220));
    }
    // Takes radians clockwise from the top on the circle of radius 90. For 4.4444, about 255°,
    // this reads pixel (23, 133), on the left and a little below the centre.
    const auto at = [&](double clockwise) {
        return image.pixel(int(110 + 90 * std::sin(clockwise)), int(110 - 90 * std::cos(clockwise)));
    };
    const QRgb bg = Colors::background.rgba();
    const QRgb head = at(4.4444);
    const QRgb nearHead = at(4.2);
    const QRgb tail = at(0.15);
    const QRgb gap = at(5.6); // past the head, before the start
    QVERIFY2(diff(head, bg) > 500, "the head dot is bright");
    // The comparison is relative: just behind the head the arc must be clearly stronger than near
    // its start, whatever the exact colours are. The gap has an upper limit of its own.
    QVERIFY(diff(nearHead, bg) > diff(tail, bg) + 100);
    QVERIFY(diff(gap, bg) < 120);
}

// A steady state is copied from a cached image; a state in the middle of a fade is drawn
// directly. Both must look the same, at 1× and 2×.
void PaintersTest::cachedSceneLooksLikeTheDirectDrawing() {
    for (const double scale : {1.0, 2.0}) {
        const auto render = [&](const OrbPainter& orb) {
            // The canvas is sized in device pixels and then given its ratio, before a painter is
            // opened, so the scene is laid out at 420 × 746 logical units at either scale.
            QImage image = canvas(int(420 * scale), int(746 * scale));
            image.setDevicePixelRatio(scale);
            QPainter p(&image);
            paintHeroScene(p, QSizeF(420, 746), orb, 272, 188);
            return image;
        };
        const OrbPainter steady = OrbPainter::at(VpnPhase::protected_);
        const QImage first = render(steady);
        const QImage cached = render(steady);
        // The two steady renderings must be identical to the bit; the tolerance further down
        // applies to the direct drawing alone.
        QCOMPARE(cached, first);
        // The same look with a palette off by the smallest step is not cached.
        OrbPainter moving = steady;
        // Both changes must stay too small to show within the limit of 12, yet leave the orb
        // unequal to the steady one. Without them this call would compare the cached picture with
        // itself.
        moving.palette = StatePalette::lerp(steady.palette, StatePalette::calm(), 0.0001);
        moving.on = 0.99999;
        const QImage direct = render(moving);
        int worst = 0;
        // Every third row and column is enough for a difference in look, and cuts the work to a
        // ninth: 34,860 samples at 1×.
        for (int y = 0; y < direct.height(); y += 3)
            for (int x = 0; x < direct.width(); x += 3)
                worst = std::max(worst, diff(direct.pixel(x, y), cached.pixel(x, y)));
        QVERIFY2(worst <= 12, qPrintable(QStringLiteral("%1 at %2×").arg(worst).arg(scale)));
    }
}

void PaintersTest::glowIsCachedBySizeAndColour() {
    // The counts below are absolute, and earlier tests may have filled this shared cache.
    Glow::clearCache();
    QImage image = canvas(100, 100);
    QPainter p(&image);
    QPainterPath disc;
    disc.addEllipse(QPointF(50, 50), 20, 20);
    Glow::draw(p, QStringLiteral("t"), disc, 5, Qt::red);
    QCOMPARE(Glow::cachedImages(), 2); // the blurred mask and its red tint
    Glow::draw(p, QStringLiteral("t"), disc, 5, Qt::red);
    QCOMPARE(Glow::cachedImages(), 2);
    Glow::draw(p, QStringLiteral("t"), disc, 5, Qt::green);
    QCOMPARE(Glow::cachedImages(), 3); // a new tint over the same mask
    // The path is equal to the earlier one, so the blur strength is what differs. It needs its own
    // mask and its own green tint, taking the count from 3 to 5.
    Glow::draw(p, QStringLiteral("t"), disc.translated(0, 0), 8, Qt::green);
    QCOMPARE(Glow::cachedImages(), 5);
    p.scale(2, 2);
    // Red at strength 5 is already held for 1×, but at twice the scale both mask and tint are made
    // anew: 5 + 2 = 7.
    Glow::draw(p, QStringLiteral("t"), disc, 5, Qt::red);
    QCOMPARE(Glow::cachedImages(), 7); // another device scale
}

void PaintersTest::glowInsideAKeptPictureKeepsOnlyItsMask() {
    Glow::clearCache();
    QPainterPath disc;
    disc.addEllipse(QPointF(50, 50), 20, 20);
    QImage kept = canvas(100, 100);
    {
        const Glow::PictureKept scope;
        const Glow::PictureKept nested; // ending the inner one leaves the outer in force
        QPainter p(&kept);
        Glow::draw(p, QStringLiteral("k"), disc, 5, Qt::red);
    }
    QCOMPARE(Glow::cachedImages(), 1); // the mask only
    // Drawn the same either way; once the scope has ended, tints are kept again.
    QImage live = canvas(100, 100);
    {
        QPainter p(&live);
        Glow::draw(p, QStringLiteral("k"), disc, 5, Qt::red);
    }
    // The mask from the first drawing is reused and one tint is added, 1 + 1. The images must
    // match exactly, so leaving the tint out of the cache may not change a pixel.
    QCOMPARE(Glow::cachedImages(), 2);
    QCOMPARE(kept, live);
}

void PaintersTest::blurKeepsTheAmountOfInk() {
    QImage image(101, 101, QImage::Format_Alpha8);
    image.fill(0);
    // An 11 × 11 square of full ink centred on (50, 50), 30,855 in total. It lies far enough from
    // the edges that the blur loses nothing over them.
    for (int y = 45; y < 56; ++y)
        for (int x = 45; x < 56; ++x)
            image.scanLine(y)[x] = 255;
    const auto total = [](const QImage& im) {
        qint64 sum = 0;
        // Rows are read through their scan lines because a QImage pads each one to a multiple of
        // four bytes: 101 pixels take 104. Stopping at the width leaves the padding out of the
        // sum.
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x)
                sum += im.constScanLine(y)[x];
        return sum;
    };
    const qint64 before = total(image);
    Glow::blurAlpha(image, 4);
    const qint64 after = total(image);
    // Rounding in each pass may shift the total a little; 2% is allowed, here 617.
    QVERIFY(qAbs(after - before) < before / 50);
    // Spread out: the centre of the 11 px square dims, a point 8 px outside it gets some.
    QVERIFY(image.constScanLine(50)[50] < 230);
    QVERIFY(image.constScanLine(50)[50] > 120);
    QVERIFY(image.constScanLine(50)[63] > 0);
    // Column 95 is 40 px beyond the square, so the blur must have a finite reach and leave it at
    // exactly zero.
    QCOMPARE(image.constScanLine(50)[95], uchar(0));
    // Symmetric about the centre.
    QVERIFY(qAbs(image.constScanLine(50)[35] - image.constScanLine(50)[65]) <= 2);
    QVERIFY(qAbs(image.constScanLine(35)[50] - image.constScanLine(65)[50]) <= 2);
}

// The blur against the plain definition: for each box width a pass along the rows, then one
// down the columns, every value the rounded mean of the box around it with transparent outside.
// Sizes below a box's width and odd strides (a width that is no multiple of four) included.
void PaintersTest::blurIsTheRoundedMeanOfEachBox() {
    const auto direct = [](QImage image, double sigma) {
        // The widths must be odd, since the window from -r to r has 2r + 1 values and is divided
        // by `width`.
        for (const int width : Glow::boxWidths(sigma)) {
            const int r = (width - 1) / 2;
            for (const bool rows : {true, false}) {
                // Each pass reads a snapshot of the one before. Reading from `image` itself would
                // mix in values already written by this pass.
                const QImage in = image.copy();
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        int sum = 0;
                        for (int d = -r; d <= r; ++d) {
                            const int xx = rows ? x + d : x, yy = rows ? y : y + d;
                            if (xx >= 0 && yy >= 0 && xx < image.width() && yy < image.height())
                                sum += in.constScanLine(yy)[xx];
                        }
                        // Adding half the width before the integer division rounds to the nearest:
                        // a sum of 13 over width 5 gives 15 / 5 = 3, for 2.6. A box full of 255
                        // still yields 255, so the cast can't overflow. Pixels outside add nothing
                        // but still count in the width, so ink near an edge dims.
                        image.scanLine(y)[x] = uchar((sum + width / 2) / width);
                    }
                }
            }
        }
        return image;
    };
    struct Case {
        int w, h;
        double sigma;
    };
    const Case cases[] = {{1, 1, 3}, {3, 40, 6}, {57, 9, 2.2}, {61, 47, 0.8}, {114, 105, 6}, {40, 30, 0.3}};
    // A fixed seed gives the same noise on every run, so a failure can be repeated. The arithmetic
    // is unsigned and wraps by definition.
    quint32 seed = 7;
    for (const Case& c : cases) {
        QImage image(c.w, c.h, QImage::Format_Alpha8);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // Sparse full-strength ink among noise, so the sums reach both ends of their range.
                image.scanLine(y)[x] = uchar((seed >> 24) < 40 ? 255 : (seed >> 16) % 90);
            }
        QImage blurred = image.copy();
        // The blur works in place, so it gets a copy and the reference starts from the untouched
        // input. The results must be equal, with no tolerance.
        Glow::blurAlpha(blurred, c.sigma);
        QCOMPARE(blurred, direct(image, c.sigma));
    }
}

void PaintersTest::horizonIsLitInThePaletteColour() {
    // Two phases with opposite hues, green and red, show that the glow takes its colour from the
    // palette and isn't fixed.
    for (const VpnPhase phase : {VpnPhase::protected_, VpnPhase::error}) {
        QImage image = canvas(420, 746);
        {
            QPainter p(&image);
            HorizonPainter{StatePalette::of(phase), 272}.paint(p, QSizeF(420, 746));
        }
        // Just above the rim the glow is strongest; deep inside the planet it is dark.
        const QRgb rim = image.pixel(210, 270);
        const QColor accent = StatePalette::of(phase).accent;
        QVERIFY(diff(rim, Colors::background.rgba()) > 150);
        if (phase == VpnPhase::protected_)
            QVERIFY(qGreen(rim) > qRed(rim));
        else
            QVERIFY(qRed(rim) > qGreen(rim));
        QVERIFY(diff(image.pixel(210, 700), Colors::background.rgba()) < 30);
        Q_UNUSED(accent);
    }
}

void PaintersTest::flagsDrawRoundAndUnknownCodesShowAGlobe() {
    // Codes are accepted in lower case and with spaces around them. Three letters, an empty string
    // and two characters that aren't letters must all be refused.
    QVERIFY(hasFlag(QStringLiteral("DE")));
    QVERIFY(hasFlag(QStringLiteral(" nl ")));
    QVERIFY(!hasFlag(QStringLiteral("DEU")));
    QVERIFY(!hasFlag(QString()));
    QVERIFY(!hasFlag(QStringLiteral("..")));

    QImage de = canvas(40, 40, Qt::transparent);
    {
        QPainter p(&de);
        paintFlag(p, QRectF(0, 0, 40, 40), QStringLiteral("DE"));
    }
    // Germany: black top, red middle, gold bottom; corners stay clear.
    QVERIFY(qRed(de.pixel(20, 6)) < 80);
    // The stripes meet near rows 13 and 27, so rows 6, 20 and 34 each fall well inside one. Pixel
    // (1, 1) is about 26 px from the centre, outside the radius of 20.
    QVERIFY(qRed(de.pixel(20, 20)) > 180 && qGreen(de.pixel(20, 20)) < 60);
    QVERIFY(qRed(de.pixel(20, 34)) > 200 && qGreen(de.pixel(20, 34)) > 160);
    QCOMPARE(qAlpha(de.pixel(1, 1)), 0);

    QImage globe = canvas(40, 40, Qt::transparent);
    {
        QPainter p(&globe);
        paintFlag(p, QRectF(0, 0, 40, 40), QStringLiteral("XYZ"));
    }
    // The fill is compared exactly, so the probe must be a point that no line of the globe and no
    // smoothed edge touches.
    QCOMPARE(globe.pixel(20, 3), QColor::fromRgba(0xFF121C2E).rgba());
    QVERIFY(diff(globe.pixel(20, 20), 0xFF121C2E) > 100); // the globe's centre line
}

void PaintersTest::shieldDrawsInsideItsBox() {
    QImage image = canvas(200, 220, Qt::transparent);
    {
        QPainter p(&image);
        paintShield(p, QRectF(50, 50, 100, 110));
    }
    // The face is filled cyan-ish in the upper half, the T is cut out.
    const QRgb face = image.pixel(35 + 50, 45 + 50);
    QVERIFY(qBlue(face) > 200 && qAlpha(face) == 255);
    const QRgb stem = image.pixel(100, 60 + 50);
    // The cut-out passes either as lower opacity or as a clearly darker blue, so the test doesn't
    // depend on what shows through it.
    QVERIFY(qAlpha(stem) < 255 || qBlue(stem) < qBlue(face) - 40);
    QVERIFY(qAlpha(image.pixel(5, 5)) == 0);
}

// Four scales times three offsets give 12 rows. For instance 13 × 1.25 is 16.25 device pixels,
// while 13 × 2 is a whole 26.
void PaintersTest::cachedBackgroundLooksLikeTheDirectDrawing_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QPointF>("offset");
    // At 1.25 and 1.5 a whole logical offset lands between device pixels.
    for (const double scale : {1.0, 1.25, 1.5, 2.0})
        for (const QPointF offset : {QPointF(0, 0), QPointF(13, 7), QPointF(18.5, 3.25)})
            QTest::addRow("%gx at %g,%g", scale, offset.x(), offset.y()) << scale << offset;
}

void PaintersTest::cachedBackgroundLooksLikeTheDirectDrawing() {
    QFETCH(double, scale);
    QFETCH(QPointF, offset);
    const QRectF card(0, 0, 180, 90);
    const auto render = [&](BackgroundCache* cache) {
        // Rounding up keeps the last partial row: 130 × 1.25 is 162.5 and becomes 163.
        QImage image = canvas(int(std::ceil(220 * scale)), int(std::ceil(130 * scale)));
        image.setDevicePixelRatio(scale);
        QPainter p(&image);
        p.translate(offset);
        const auto draw = [&](QPainter& q) { paintCardShape(q, card); };
        // The 12 extra units below the card make room for the shadow, which would otherwise be cut
        // off in the kept picture but not in the direct one.
        if (cache)
            cache->paint(p, card.adjusted(0, 0, 0, 12), {}, true, draw);
        else
            draw(p);
        return image;
    };
    const QImage direct = render(nullptr);
    BackgroundCache cache;
    // The first call draws and keeps the picture, the second must copy it, which is why the count
    // stays at 1.
    const QImage drawn = render(&cache);
    const QImage copied = render(&cache);
    QCOMPARE(cache.redraws(), 1);
    QCOMPARE(copied, drawn);
    // Compositing the finished picture rounds a little differently from drawing each layer.
    const int worst = worstChannel(copied, direct);
    QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));
}

void PaintersTest::keptLineLooksLikeTheDirectDrawing_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("align");
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    const int centre = Qt::AlignHCenter | Qt::AlignVCenter;
    const int right = Qt::AlignRight | Qt::AlignVCenter;
    // The rows vary where the line starts on the pixel grid as well as its alignment. At 120 the
    // text no longer fits, so the shortened line goes through the same comparison.
    QTest::newRow("2x, whole pixel") << 2.0 << QPointF(0, 0) << 380.0 << left;
    QTest::newRow("2x, half pixel, centred") << 2.0 << QPointF(18.5, 3.25) << 380.0 << centre;
    QTest::newRow("2x, right") << 2.0 << QPointF(13, 7) << 380.0 << right;
    QTest::newRow("2x, cut with an ellipsis") << 2.0 << QPointF(13, 7) << 120.0 << left;
    QTest::newRow("1.5x between pixels") << 1.5 << QPointF(18.5, 3.25) << 380.0 << left;
    QTest::newRow("1.5x top aligned") << 1.5 << QPointF(0, 0) << 380.0 << int(Qt::AlignLeft | Qt::AlignTop);
}

// A line too large for Qt's glyph cache is copied from a picture; it must show the pixels a
// direct drawing shows, ink beyond its box included.
void PaintersTest::keptLineLooksLikeTheDirectDrawing() {
    QFETCH(double, scale);
    QFETCH(QPointF, offset);
    QFETCH(double, width);
    QFETCH(int, align);
    // The size times the scale has to be large enough for outline drawing: 33 × 2 is 66 and 48 ×
    // 1.5 is 72 device pixels. At 1.5×, 33 would reach only 49.5.
    const TextStyle style = AppText::headline(Colors::cyan).withSize(scale < 2 ? 48 : 33);
    // A box lower than the glyphs, so ascent and descent reach past it.
    const QRectF box(0, 0, width, style.size * 0.9);
    const QString text = QStringLiteral("Защищено · Qjgy");
    const auto render = [&](bool keep) {
        keepOutlinedLines = keep;
        QImage image = canvas(int(std::ceil(420 * scale)), int(std::ceil(120 * scale)));
        image.setDevicePixelRatio(scale);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The extra (10, 30) leaves room on the canvas for ink above and to the left of the box.
        p.translate(offset + QPointF(10, 30));
        // QVERIFY returns without a value when it fails, which `render` can't do as it returns an
        // image. The inner lambda takes that return; the failure is recorded and the drawing goes
        // on.
        [&] { QVERIFY(drawnAsOutlines(p, style)); }();
        paintLine(p, box, style, text, Qt::Alignment(align));
        p.end();
        keepOutlinedLines = true;
        return image;
    };
    // Keeping is off for this one, so the reference can't come from a stored picture.
    const QImage direct = render(false);
    const QImage drawn = render(true);
    const QImage copied = render(true);
    QCOMPARE(copied, drawn);
    // Guards against an empty pass: without visible ink the comparisons would succeed on blank
    // images.
    QVERIFY(worstChannel(direct, canvas(direct.width(), direct.height())) > 100);
    // Compositing the finished picture rounds a little differently from drawing onto the page.
    const int worst = worstChannel(copied, direct);
    QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));
}

void PaintersTest::cachedBackgroundRedrawsOnlyWhenItsKeyChanges() {
    BackgroundCache cache;
    QImage image = canvas(300, 200);
    QPainter p(&image);
    int draws = 0;
    const auto paint = [&](const QRectF& where, const QString& look, bool steady = true) {
        // `draws` counts runs of the callback and `redraws()` counts fillings of the cache. They
        // part when a drawing bypasses the cache. The callback uses the same coordinates as the
        // caller, whichever painter it is handed.
        cache.paint(p, where, look, steady, [&](QPainter& q) {
            ++draws;
            q.fillRect(where, Qt::white);
        });
    };
    const QRectF area(10, 10, 100, 50);
    paint(area, QStringLiteral("idle"));
    paint(area, QStringLiteral("idle"));
    QCOMPARE(cache.redraws(), 1);
    // Moving by whole pixels is still the same picture.
    paint(area.translated(20, 30), QStringLiteral("idle"));
    QCOMPARE(cache.redraws(), 1);
    paint(area, QStringLiteral("hover"));
    QCOMPARE(cache.redraws(), 2);
    paint(area.adjusted(0, 0, 10, 0), QStringLiteral("hover"));
    QCOMPARE(cache.redraws(), 3);
    p.scale(2, 2);
    // The area and look are unchanged here, so the painter's scale alone must make the kept
    // picture stale.
    paint(area, QStringLiteral("hover"));
    QCOMPARE(cache.redraws(), 4);
    // A picture in motion and a rotated painter are drawn directly, leaving the cache alone.
    paint(area, QStringLiteral("hover"), false);
    p.rotate(10);
    paint(area, QStringLiteral("hover"));
    QCOMPARE(cache.redraws(), 4);
    // Four runs filled the cache: the first picture, the new look, the new size and the new scale.
    // The unsteady and the rotated drawing add two more.
    QCOMPARE(draws, 6);
}

} // namespace torrelin

// Stands outside the namespace, hence the qualified name. The moc output is included after the
// class because its code needs the full definition, which exists in this source file alone.
TORRELIN_GUI_TEST_MAIN(torrelin::PaintersTest)
#include "painters.moc"
