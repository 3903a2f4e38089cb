// Frames of the whole window and of the home screen at 420 × 746, and the way from start to
// the first painted home frame, all offscreen over the demo engine.
#include "app/controller.h"
#include "app/demoengine.h"
#include "core/base/async.h"
#include "ui/screens/home.h"
#include "ui/screens/root.h"
#include "ui/theme.h"

#include "support/testmain.h"
#include <QElapsedTimer>
#include <QPainter>

namespace torrelin {

namespace {

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The window of one demo scenario, initialised, its motion stilled.
struct Window {
    std::unique_ptr<DemoEngine> engine;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<RootScreen> root;

    explicit Window(const QString& scenario) {
        const DemoScenario s = DemoScenario::parse(scenario, BuildSettings::defaults());
        engine = s.createEngine(BuildSettings::defaults());
        AppController::Options o;
        o.demo = true;
        o.build = BuildSettings::defaults();
        controller = std::make_unique<AppController>(*engine, o);
        RootTiming timing;
        timing.home = HomeTiming::still();
        timing.tabFade = timing.pageTransition = std::chrono::milliseconds(0);
        root = std::make_unique<RootScreen>(*controller, timing);
        root->setAttribute(Qt::WA_DontShowOnScreen);
        root->show();
        launch(controller->init(), QStringLiteral("init"));
        settle();
        s.openScreen(*controller);
        settle();
    }
};

} // namespace

class ScreensBench : public QObject {
    Q_OBJECT

private slots:
    // First on purpose: the fonts, the glows and the caches are all cold here, as at start.
    void startToFirstHomeFrame() {
        QElapsedTimer clock;
        clock.start();
        QBENCHMARK_ONCE {
            Fonts::load();
            Window w(QStringLiteral("ready"));
            QImage frame(w.root->size(), QImage::Format_ARGB32_Premultiplied);
            w.root->render(&frame);
            QVERIFY(w.root->findChild<HomeScreen*>());
        }
        qInfo("start to first painted home frame: %lld ms", static_cast<long long>(clock.elapsed()));
    }

    void rootFrame_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<double>("scale");
        for (const char* s : {"ready", "protected", "connecting", "notice", "error", "update"})
            QTest::newRow(s) << QString::fromLatin1(s) << 1.0;
        QTest::newRow("protected 1.25x") << QStringLiteral("protected") << 1.25;
        QTest::newRow("protected 1.5x") << QStringLiteral("protected") << 1.5;
        QTest::newRow("protected 2x") << QStringLiteral("protected") << 2.0;
    }

    // One whole frame of the window, steady: title bar, home screen, cards, dock.
    void rootFrame() {
        QFETCH(QString, scenario);
        QFETCH(double, scale);
        Window w(scenario);
        QImage frame(w.root->size() * scale, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(scale);
        w.root->render(&frame); // warms the caches
        QBENCHMARK {
            w.root->render(&frame);
        }
    }

    // The home screen alone, as a repaint of the tab paints it.
    void homeFrame() {
        Window w(QStringLiteral("protected"));
        auto* home = w.root->findChild<HomeScreen*>();
        QVERIFY(home);
        QImage frame(home->size(), QImage::Format_ARGB32_Premultiplied);
        home->render(&frame);
        QBENCHMARK {
            home->render(&frame);
        }
    }
};

} // namespace torrelin

TORRELIN_GUI_TEST_MAIN(torrelin::ScreensBench)
#include "screens.moc"
