// The start sequence over scripted engines and the in-memory OS layer: one copy per user with
// the later launch's arguments handed over, the init waits and hidden starts, demo mode by
// TORRELIN_DEMO, the fatal screen when the engine cannot be made, the quiet-update toast, and
// the service calls held until the first frame.
#include "app/startup.h"
#include "app/controller.h"
#include "app/shell.h"
#include "core/base/async.h"

#include "support/async.h"
#include "support/controllerfakes.h"
#include "support/fakeplatform.h"

#include "support/testmain.h"
#include "support/testpaths.h"
#include <QCoroSignal>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// An engine whose init finishes only when the test says so.
class GatedEngine : public ScriptedEngine {
public:
    std::shared_ptr<Latch> gate = std::make_shared<Latch>();
    bool account = true;

    bool hasAccount() const override { return account; }
    QCoro::Task<void> init() override {
        calls.append(QStringLiteral("init"));
        auto gateCopy = gate;
        co_await gateCopy->wait(std::chrono::hours(1));
    }
};

// The start-up's window; says when it is painted.
class Window : public QWidget {
public:
    std::function<void()> onPaint;

protected:
    void paintEvent(QPaintEvent*) override {
        if (onPaint) {
            onPaint();
        }
    }
};

struct Program {
    QTemporaryDir dir;
    platform::FakePlatform os;
    QHash<QString, QString> env;
    GatedEngine* engine = nullptr; // owned by the start-up once made
    bool engineThrows = false;
    bool initGated = true;
    std::shared_ptr<ScriptedService> service; // with it, the engine is signed in
    std::function<void()> onPaint;
    std::optional<int> exitCode;
    QString fatalError;
    std::unique_ptr<Startup> startup;

    Program() { env.insert(QStringLiteral("CI"), QStringLiteral("true")); }

    void make(const QString& instance, QStringList args, StartupTiming timing = {}, bool tray = true) {
        ProgramSetup setup;
        setup.os = &os;
        setup.build = BuildSettings::defaults();
        setup.dataDir = dir.path();
        setup.env = [this](const QString& name) { return env.value(name); };
        setup.createEngine = [this]() -> std::unique_ptr<VpnEngineApi> {
            if (engineThrows) {
                throw std::runtime_error("ядро не найдено");
            }
            auto made = std::make_unique<GatedEngine>();
            made->current.phase = VpnPhase::ready;
            if (service) {
                made->link = QStringLiteral("https://vpn.example/sub/KEY/");
            }
            if (!initGated) {
                made->gate->open();
            }
            engine = made.get();
            return made;
        };
        setup.service = service;
        StartupHooks hooks;
        hooks.makeRoot = [this](AppController&) -> QWidget* {
            auto* window = new Window;
            window->onPaint = [this] {
                if (onPaint) {
                    onPaint();
                }
            };
            window->resize(420, 746);
            return window;
        };
        setup.build = BuildSettings::defaults();
        hooks.makeFatal = [this](const QString& error, std::function<void(int)> exit) {
            fatalError = error;
            auto* screen = new QLabel(error);
            auto* button = new QPushButton(QStringLiteral("Закрыть"), screen);
            QObject::connect(button, &QPushButton::clicked, screen, [exit] { exit(1); });
            return static_cast<QWidget*>(screen);
        };
        hooks.exit = [this](int code) { exitCode = code; };
        hooks.trayAvailable = tray;
        hooks.instanceName = instance;
        hooks.executable = QStringLiteral("/opt/torrelin/torrelin");
        hooks.crashHooks = false;
        startup = std::make_unique<Startup>(std::move(setup), std::move(args), std::move(hooks), timing);
    }
    // Runs the start sequence until it is over (the window shown or kept, or handed over).
    void run() { runTask(startup->run(), 20s); }
    bool windowShown() const { return startup->window() && startup->window()->isVisible(); }
};

StartupTiming quick() {
    StartupTiming t;
    t.initWait = 50ms;
    t.hiddenInitWait = 50ms;
    t.shutdownLimit = 500ms;
    t.handOver = 2s;
    return t;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

    QTemporaryDir _runtime;
    QString _instance() const { return _runtime.filePath(QStringLiteral("torrelin_desktop")); }

private slots:
    void launchArgs_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<bool>("updated");
        QTest::addColumn<QString>("link");
        QTest::newRow("none") << QStringList{} << false << false << QString();
        QTest::newRow("autostart") << QStringList{"--minimized"} << true << false << QString();
        QTest::newRow("first link, any case, anywhere")
            << QStringList{"--updated", "TORRELIN://open?to=renew", "torrelin://import?code=X"} << false
            << true << "TORRELIN://open?to=renew";
        QTest::newRow("not a link") << QStringList{"https://torrelin.app", "--minimizedx"} << false << false
                                    << QString();
    }
    void launchArgs() {
        QFETCH(QStringList, args);
        QFETCH(bool, minimized);
        QFETCH(bool, updated);
        QFETCH(QString, link);
        const LaunchArgs parsed = LaunchArgs::parse(args);
        QCOMPARE(parsed.minimized, minimized);
        QCOMPARE(parsed.updated, updated);
        QCOMPARE(parsed.link.value_or(QString()), link);
    }

    // A later launch exits with 0 and hands its link and arguments to the running copy, which
    // shows its window unless the later launch came from autostart.
    void secondLaunchHandsOver_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("shown");
        QTest::newRow("link") << QStringList{"torrelin://open?to=connect"} << true;
        QTest::newRow("link from autostart")
            << QStringList{"--minimized", "torrelin://open?to=connect"} << false;
    }
    void secondLaunchHandsOver() {
        QFETCH(QStringList, args);
        QFETCH(bool, shown);
        Program first;
        first.make(_instance(), {}, quick());
        first.run();
        first.engine->gate->open();
        QTRY_VERIFY(first.startup->initFinished());
        first.startup->shell()->hideWindow();
        QVERIFY(!first.windowShown());

        QSignalSpy handled(first.startup.get(), &Startup::secondLaunchHandled);
        Program second;
        second.make(_instance(), args, quick());
        second.run();
        QCOMPARE(second.exitCode, std::optional<int>(0));
        QVERIFY(second.startup->handedOver());
        QCOMPARE(second.startup->engine(), nullptr);

        QTRY_COMPARE(handled.size(), 1);
        QTRY_VERIFY(first.engine->calls.contains(QStringLiteral("connect")));
        QCOMPARE(first.windowShown(), shown);
        QCOMPARE(first.startup->secondLaunchShown(), shown);
    }

    // A server on the name whose owner is not this user gets no arguments (an import link
    // holds the key); the copy starts on its own instead.
    void serverOfAnotherUserGetsNothing() {
        Program first;
        first.make(_instance(), {}, quick());
        first.run();
        Program second;
        second.os.peerIsUs = false;
        second.make(_instance(), {QStringLiteral("torrelin://import?url=https://svc.test/sub/KEY")}, quick());
        second.run();
        QVERIFY(!second.startup->handedOver());
        QCOMPARE(second.exitCode, std::nullopt);
        QVERIFY(second.startup->engine() != nullptr);
    }

    // A name left by a copy that was killed is taken over, not mistaken for a running copy.
    void staleNameIsTakenOver() {
        const QString name = _runtime.filePath(QStringLiteral("stale"));
        QFile left(name);
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        Program p;
        p.make(name, {}, quick());
        p.run();
        QVERIFY(!p.startup->handedOver());
        QVERIFY(p.startup->guard()->listening());
    }

    // Only something other than blanks means demo mode; blanks are a normal start with the guard.
    void demoVariable_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("demo");
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("blanks") << QStringLiteral(" \t\u3000\uFEFF ") << false;
        QTest::newRow("scenario") << QStringLiteral(" protected ") << true;
    }
    void demoVariable() {
        QFETCH(QString, value);
        QFETCH(bool, demo);
        Program p;
        if (!value.isNull()) {
            p.env.insert(QStringLiteral("TORRELIN_DEMO"), value);
        }
        p.make(_instance() + QStringLiteral("-demo"), {}, quick());
        p.run();
        QCOMPARE(p.startup->demo(), demo);
        QCOMPARE(p.startup->controller()->options().demo, demo);
        QCOMPARE(p.startup->guard() != nullptr, !demo);
        QCOMPARE(p.engine == nullptr, demo);
        if (demo) {
            QCOMPARE(p.startup->controller()->status().state().phase, VpnPhase::protected_);
        } else {
            QVERIFY(p.startup->guard()->listening());
        }
        QVERIFY(p.windowShown());
    }

    // A deep link given to the first copy opens its page, in demo mode too.
    void firstCopyFollowsItsLink_data() {
        QTest::addColumn<QString>("demo");
        QTest::newRow("real engine") << QString();
        QTest::newRow("demo") << QStringLiteral("protected");
    }
    void firstCopyFollowsItsLink() {
        QFETCH(QString, demo);
        Program p;
        p.initGated = false;
        if (!demo.isEmpty()) {
            p.env.insert(QStringLiteral("TORRELIN_DEMO"), demo);
        }
        p.make(_instance() + QStringLiteral("-link"), {QStringLiteral("torrelin://open?to=settings")},
               quick());
        p.run();
        QTRY_COMPARE(p.startup->controller()->nav().page(), std::optional(AppPage::settings));
    }

    // An init slower than the wait: the window comes with the initial state, then updates.
    void slowInitShowsTheWindowFirst() {
        Program p;
        p.make(_instance(), {}, quick());
        p.run();
        QVERIFY(p.windowShown());
        QVERIFY(!p.startup->initFinished());
        QVERIFY(!p.startup->controller()->status().initDone());
        QSignalSpy after(p.startup.get(), &Startup::afterInitDone);
        p.engine->publishPhase(VpnPhase::protected_);
        p.engine->gate->open();
        QTRY_COMPARE(after.size(), 1);
        QVERIFY(p.startup->controller()->status().initDone());
        QTRY_COMPARE(p.startup->controller()->status().state().phase, VpnPhase::protected_);
    }

    // A hidden start stays in the tray only with a tray and a known account.
    void hiddenStart_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("account");
        QTest::addColumn<bool>("shownAtStart");
        QTest::addColumn<bool>("shownAfterInit");
        QTest::newRow("autostart with an account")
            << QStringList{"--minimized"} << true << true << false << false;
        QTest::newRow("autostart without an account")
            << QStringList{"--minimized"} << true << false << false << true;
        QTest::newRow("autostart without a tray")
            << QStringList{"--minimized"} << false << true << true << true;
        QTest::newRow("normal start") << QStringList{} << true << true << true << true;
    }
    void hiddenStart() {
        QFETCH(QStringList, args);
        QFETCH(bool, tray);
        QFETCH(bool, account);
        QFETCH(bool, shownAtStart);
        QFETCH(bool, shownAfterInit);
        Program p;
        p.make(_instance(), args, quick(), tray);
        p.run(); // init is still gated: what the account is, nobody knows yet
        QCOMPARE(p.windowShown(), shownAtStart);
        QSignalSpy after(p.startup.get(), &Startup::afterInitDone);
        p.engine->account = account;
        p.engine->gate->open();
        QTRY_COMPARE(after.size(), 1);
        QCOMPARE(p.windowShown(), shownAfterInit);
    }

    // The first service calls and the after-init steps wait for the window's first frame: the
    // first HTTPS request loads the TLS library and the first after-init step writes the
    // preferences through a synced write, neither of which may hold the frame back. A start
    // kept in the tray does not wait for a frame that will not come.
    void serviceCallsAndAfterInitFollowTheFirstFrame_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("painted");
        QTest::newRow("window shown") << QStringList{} << true;
        QTest::newRow("kept in the tray") << QStringList{"--minimized"} << false;
    }
    void serviceCallsAndAfterInitFollowTheFirstFrame() {
        QFETCH(QStringList, args);
        QFETCH(bool, painted);
        Program p;
        p.service = std::make_shared<ScriptedService>();
        QStringList& calls = p.service->script.calls;
        p.onPaint = [&calls] { calls.append(QStringLiteral("paint")); };
        p.initGated = false; // init is over before the window is shown
        StartupTiming timing = quick();
        timing.firstFrameWait = 30s;
        p.make(_instance(), args, timing);
        QObject::connect(p.startup.get(), &Startup::afterInitDone, p.startup.get(),
                         [&calls] { calls.append(QStringLiteral("after init")); });
        p.run();
        QTRY_VERIFY(calls.contains(QStringLiteral("supportList")));
        QTRY_VERIFY(calls.contains(QStringLiteral("after init")));
        QCOMPARE(calls.contains(QStringLiteral("paint")), painted);
        if (painted) {
            for (const QString& later : {QStringLiteral("supportList"), QStringLiteral("after init")}) {
                QVERIFY2(calls.indexOf(QStringLiteral("paint")) < calls.indexOf(later),
                         qPrintable(calls.join(u',')));
            }
        }
    }

    // An engine that cannot be made: the fatal screen with the error, closing with code 1.
    void throwingEngineShowsTheFatalScreen() {
        Program p;
        p.engineThrows = true;
        p.make(_instance(), {}, quick());
        p.run();
        QVERIFY(p.startup->fatal());
        QCOMPARE(p.fatalError, QStringLiteral("ядро не найдено"));
        QVERIFY(p.windowShown());
        auto* button = p.startup->window()->findChild<QPushButton*>();
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(p.exitCode, std::optional<int>(1));
    }

    // After an update: the toast, unless the update went in quietly while hidden.
    void updatedToast_data() {
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("shown");
        QTest::newRow("installed while visible")
            << false << QStringLiteral("Обновлено до " TORRELIN_VERSION) << true;
        QTest::newRow("installed quietly") << true << QString() << false;
    }
    void updatedToast() {
        QFETCH(bool, quiet);
        QFETCH(QString, toast);
        QFETCH(bool, shown);
        Program p;
        UiPrefs prefs = UiPrefs::load(UiPrefs::defaultPath(p.dir.path()));
        prefs.quietUpdateAt = QDateTime::currentDateTime().addSecs(-600);
        prefs.quietUpdateVisible = !quiet;
        QVERIFY(prefs.save());
        p.make(_instance(), {QStringLiteral("--updated")}, quick());
        p.run();
        QCOMPARE(p.startup->controller()->notices().toast().value_or(QString()), toast);
        QCOMPARE(p.startup->startHidden(), quiet);
        QCOMPARE(p.windowShown(), shown);
    }

    // The stored autostart command follows the program after init when the setting is on.
    void autostartRewrittenAfterInit() {
        Program p;
        p.make(_instance(), {}, quick());
        p.run();
        QSignalSpy after(p.startup.get(), &Startup::afterInitDone);
        p.engine->stored.startWithWindows = true;
        p.engine->stored.startMinimized = true;
        p.engine->gate->open();
        QTRY_COMPARE(after.size(), 1);
        const auto entry = p.os.autostart("Torrelin");
        QVERIFY(entry.ok());
        QCOMPARE(entry.value().value_or(std::string()),
                 std::string("\"/opt/torrelin/torrelin\" --minimized"));
    }
};

TORRELIN_GUI_TEST_MAIN(StartupTest)
#include "startup.moc"
