// The Qt desktop facilities: window show and hide, the clipboard standing in for sharing, the
// user's idle time from the OS layer, and the orderly exit that waits for the engine only so long.
#include "app/desktopqt.h"

#include "support/async.h"
#include "support/controllerfakes.h"
#include "support/fakeplatform.h"

#include "support/testmain.h"
#include <QApplication>
#include <QClipboard>
#include <QCoroTimer>
#include <QSignalSpy>

using namespace torrelin;
using namespace std::chrono_literals;

namespace {

// An engine whose shutdown takes as long as the test says.
class SlowShutdown : public test::ScriptedEngine {
public:
    std::chrono::milliseconds takes{0};
    bool finished = false;
    QCoro::Task<void> shutdown() override {
        co_await QCoro::sleepFor(takes);
        finished = true;
    }
};

} // namespace

class DesktopQtTest : public QObject {
    Q_OBJECT

private slots:
    void windowVisibility() {
        test::ScriptedEngine engine;
        platform::FakePlatform os;
        QtDesktop desktop(engine, os);
        QWidget window;
        desktop.setWindow(&window);
        QSignalSpy spy(&desktop, &Desktop::visibilityChanged);
        QVERIFY(desktop.windowHidden()); // hidden until first shown
        desktop.showWindow();
        QVERIFY(!desktop.windowHidden());
        QVERIFY(window.isVisible());
        desktop.hideWindow();
        QVERIFY(desktop.windowHidden());
        QVERIFY(!window.isVisible());
        QCOMPARE(spy.count(), 2);
        QVERIFY(!desktop.hasTray());
        QSystemTrayIcon tray;
        desktop.setTray(&tray);
        QVERIFY(desktop.hasTray());
    }

    void sharingFallsBackToTheClipboard() {
        test::ScriptedEngine engine;
        platform::FakePlatform os;
        QtDesktop desktop(engine, os);
        QVERIFY(!desktop.shareText(QStringLiteral("тема"), QStringLiteral("текст")));
        desktop.copyText(QStringLiteral("Пользуюсь Torrelin"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Пользуюсь Torrelin"));
    }

    void idleTimeFromTheOsLayer() {
        test::ScriptedEngine engine;
        platform::FakePlatform os;
        os.tickCount = 700'000;
        os.lastInputTick = 100'000;
        QtDesktop desktop(engine, os);
        QCOMPARE(test::runTask(desktop.userIdle()), std::chrono::milliseconds(600'000));
        os.failOn(platform::FakePlatform::Call::idleTime);
        QCOMPARE(test::runTask(desktop.userIdle()), std::nullopt);
    }

    void exitWaitsForTheEngineThenEnds_data() {
        QTest::addColumn<int>("shutdownMs");
        QTest::addColumn<bool>("engineDone");
        QTest::newRow("engine stops in time") << 0 << true;
        QTest::newRow("engine hangs") << 60'000 << false;
    }

    void exitWaitsForTheEngineThenEnds() {
        QFETCH(int, shutdownMs);
        QFETCH(bool, engineDone);
        SlowShutdown engine;
        engine.takes = std::chrono::milliseconds(shutdownMs);
        platform::FakePlatform os;
        int quits = 0;
        QtDesktop desktop(engine, os, 50ms, [&] { ++quits; });
        QWidget window;
        desktop.setWindow(&window);
        auto* tray = new QSystemTrayIcon;
        desktop.setTray(tray);
        desktop.showWindow();
        desktop.exitApp();
        desktop.exitApp(); // a second exit does nothing more
        QVERIFY(desktop.windowHidden());
        QTRY_COMPARE(quits, 1);
        QCOMPARE(engine.finished, engineDone);
        QVERIFY(!window.isVisible());
        // The limit passing after a finished shutdown ends nothing twice.
        test::passTimersDueWithin(50ms);
        QCOMPARE(quits, 1);
        QTRY_VERIFY(!desktop.hasTray());
    }
};

TORRELIN_GUI_TEST_MAIN(DesktopQtTest)
#include "desktopqt.moc"
