// One frame of the home screen's scene (background, horizon, power button) at 420 × 746.
#include "ui/theme.h"
#include "ui/widgets/painters.h"

#include "support/testmain.h"
#include <QPainter>

namespace torrelin {

class HeroBench : public QObject {
    Q_OBJECT

private slots:
    void steadyFrame_data();
    void steadyFrame();
    void paletteTweenFrame();
    void fadingHorizonFrame();
    void firstFrame_data();
    void firstFrame();
};

void HeroBench::steadyFrame_data() {
    QTest::addColumn<VpnPhase>("phase");
    QTest::addColumn<double>("scale");
    QTest::newRow("protected 1x") << VpnPhase::protected_ << 1.0;
    QTest::newRow("connecting 1x") << VpnPhase::connecting << 1.0;
    QTest::newRow("error 1x") << VpnPhase::error << 1.0;
    QTest::newRow("protected 1.5x") << VpnPhase::protected_ << 1.5;
}

// The steady frame: every glow already cached, as on every frame but the first of a state.
void HeroBench::steadyFrame() {
    QFETCH(VpnPhase, phase);
    QFETCH(double, scale);
    const QSizeF size(Metrics::windowWidth, Metrics::windowHeight);
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    OrbPainter orb = OrbPainter::at(phase);
    {
        QPainter warm(&image);
        paintHeroScene(warm, size, orb, 272, 188);
    }
    int frame = 0;
    QBENCHMARK {
        if (orb.spinner)
            orb.spinner = (frame++ % 60) / 60.0;
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        paintHeroScene(p, size, orb, 272, 188);
    }
}

// While the palette fades from one state to the next every frame has new colours, so the
// tinted glows are made afresh each time (the blurred masks stay cached).
void HeroBench::paletteTweenFrame() {
    const QSizeF size(Metrics::windowWidth, Metrics::windowHeight);
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    const PaletteTween tween{StatePalette::calm(), StatePalette::protectedPalette()};
    OrbPainter orb;
    int frame = 0;
    QBENCHMARK {
        const double t = (frame++ % 27) / 27.0;
        orb.palette = tween.at(t);
        orb.on = t;
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        paintHeroScene(p, size, orb, 272, 188);
    }
}

// The home screen's fade: the two cached horizons blended, the button drawn in the passing
// palette (its glows re-tinted each frame).
void HeroBench::fadingHorizonFrame() {
    const QSizeF size(Metrics::windowWidth, Metrics::windowHeight);
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    const StatePalette from = StatePalette::calm();
    const StatePalette to = StatePalette::protectedPalette();
    OrbPainter orb;
    int frame = 0;
    QBENCHMARK {
        const double t = (frame++ % 27) / 27.0;
        orb.palette = StatePalette::lerp(from, to, t);
        orb.on = t;
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRectF(QPointF(0, 0), size), Colors::background);
        paintFadingHorizon(p, size, from, to, t, 272);
        orb.paint(p, QRectF(size.width() / 2 - 110, 188 - 110, 220, 220));
    }
}

void HeroBench::firstFrame_data() {
    QTest::addColumn<VpnPhase>("phase");
    QTest::addColumn<double>("scale");
    QTest::newRow("ready 1x") << VpnPhase::ready << 1.0;
    QTest::newRow("protected 1x") << VpnPhase::protected_ << 1.0;
    QTest::newRow("protected 1.5x") << VpnPhase::protected_ << 1.5;
}

// A start's first frame: nothing cached yet. Each round moves the horizon by a hundredth of a
// pixel, which every kept picture and mask is keyed by, so each round draws them afresh.
void HeroBench::firstFrame() {
    QFETCH(VpnPhase, phase);
    QFETCH(double, scale);
    const QSizeF size(Metrics::windowWidth, Metrics::windowHeight);
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    const OrbPainter orb = OrbPainter::at(phase);
    int frame = 0;
    QBENCHMARK {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        paintHeroScene(p, size, orb, 272 + 0.01 * ++frame, 188);
    }
}

} // namespace torrelin

TORRELIN_GUI_TEST_MAIN(torrelin::HeroBench)
#include "hero.moc"
