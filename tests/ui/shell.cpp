// The desktop shell offscreen: tray look per state applied only on change, the tray's connect
// item, the close button with and without a tray, and the exit that always runs the engine's
// shutdown within its limit, giving the user's proxy back.
#include "app/shell.h"

#include "support/async.h"
#include "support/controllerfakes.h"
#include "support/engineharness.h"
#include "support/fakeplatform.h"

#include "support/testmain.h"
#include <QApplication>
#include <QCoroTimer>
#include <QSignalSpy>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// A scripted engine whose shutdown can be made to stall. calls records that a shutdown began and
// finished that it ran to its end, so a test can tell the two apart.
class HangingEngine : public ScriptedEngine {
public:
    bool hang = false;
    bool finished = false;
    QCoro::Task<void> shutdown() override {
        // Logged before any wait, so a stalled shutdown still counts as called.
        calls.append(QStringLiteral("shutdown"));
        if (hang) {
            // An hour is far beyond the rig's 300 ms limit and the waits in the tests, so a
            // hanging shutdown does not reach finished while a test runs.
            co_await QCoro::sleepFor(1h);
        }
        finished = true;
    }
};

// Builds a shell over a controller, a scripted engine and a fake platform. The member order
// matters: destruction runs backwards, so the shell goes before the controller, and both go before
// the engine and platform they were given by reference.
struct ShellRig {
    HangingEngine engine;
    platform::FakePlatform os;
    std::shared_ptr<UiPrefs> prefs = std::make_shared<UiPrefs>();
    std::unique_ptr<AppController> controller;
    std::unique_ptr<DesktopShell> shell;
    QWidget window;
    // Counts calls of the quit callback, which stands in for ending the process; a second quit
    // would show as 2.
    int quits = 0;

    explicit ShellRig(bool tray = true, VpnPhase phase = VpnPhase::ready) {
        // Set before the controller exists, so it starts in this phase without a publish.
        engine.current.phase = phase;
        AppController::Options o;
        o.prefs = prefs;
        o.env = [](const QString&) { return QStringLiteral("true"); }; // as on a build machine: no push
        controller = std::make_unique<AppController>(engine, std::move(o));
        DesktopShell::Options so;
        so.shutdownLimit = 300ms;
        // The callback holds this, so the rig has to stay at its address for as long as the shell
        // lives.
        so.quit = [this] { ++quits; };
        so.trayAvailable = tray;
        shell = std::make_unique<DesktopShell>(*controller, engine, os, so);
        // The shell needs the controller to be built, so the link back can only be made
        // afterwards. It is made before init, so the controller already has its desktop when it
        // starts.
        controller->setDesktop(shell.get());
        runTask(controller->init());
        window.resize(420, 746);
        shell->initWindow(&window);
        shell->initTray();
        shell->showWindow();
    }
    // Starts from the engine's current state and replaces only the phase, error kind and route;
    // other fields carry over.
    void publish(VpnPhase phase, ErrorKind kind = ErrorKind::generic, QString route = {}) {
        ConnState s = engine.current;
        s.phase = phase;
        s.errorKind = kind;
        // An empty route is published as no route at all, so publish(VpnPhase::bypass) after
        // "NL-2" also clears the route.
        s.route = route.isEmpty() ? std::nullopt : std::optional(route);
        engine.publish(s);
    }
};

} // namespace

// Slots ending in _data fill the table for the slot of the same name, which then runs once per
// row. The class is declared in a source file, so its moc output has to be included at the end.
class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void trayLookPerState_data() {
        // Enums travel as int, so the columns need no metatype of their own; the test casts them
        // back.
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        const QString connect = QStringLiteral("Подключить");
        const QString disconnect = QStringLiteral("Отключить");
        auto row = [&](const char* name, VpnPhase phase, ErrorKind kind, const char* icon, const char* status,
                       const QString& label) {
            QTest::newRow(name) << int(phase) << int(kind) << QString::fromUtf8(icon)
                                << QString::fromUtf8(status) << label;
        };
        row("noAccount", VpnPhase::noAccount, ErrorKind::generic, "off", "войдите по ключу", connect);
        row("ready", VpnPhase::ready, ErrorKind::generic, "off", "отключено", connect);
        // The label already reads "Отключить" here, because pressing the item while connecting
        // cancels the attempt.
        row("connecting", VpnPhase::connecting, ErrorKind::generic, "busy", "подключаемся…", disconnect);
        row("protected", VpnPhase::protected_, ErrorKind::generic, "on", "защищено", disconnect);
        row("bypass", VpnPhase::bypass, ErrorKind::generic, "bypass", "сложная сеть", disconnect);
        // Within the error phase the kind picks the text: captive and offline have their own,
        // while allDown and core share "нет соединения". The icon is "error" for all four.
        row("captive", VpnPhase::error, ErrorKind::captive, "error", "Wi-Fi просит войти", connect);
        row("offline", VpnPhase::error, ErrorKind::offline, "error", "нет интернета", connect);
        row("all down", VpnPhase::error, ErrorKind::allDown, "error", "нет соединения", connect);
        row("core", VpnPhase::error, ErrorKind::core, "error", "нет соединения", connect);
        row("expired", VpnPhase::expired, ErrorKind::generic, "error", "подписка закончилась", connect);
        row("deleted", VpnPhase::deleted, ErrorKind::generic, "error", "устройство удалено", connect);
        row("keyReset", VpnPhase::keyReset, ErrorKind::generic, "error", "ключ сменён", connect);
        row("trialUsed", VpnPhase::trialUsed, ErrorKind::generic, "error", "пробный уже был", connect);
        row("deviceLimit", VpnPhase::deviceLimit, ErrorKind::generic, "error", "лимит устройств", connect);
        row("freeOver", VpnPhase::freeOver, ErrorKind::generic, "error", "бесплатные ГБ закончились",
            connect);
    }
    void trayLookPerState() {
        QFETCH(int, phase);
        QFETCH(int, kind);
        QFETCH(QString, icon);
        QFETCH(QString, status);
        QFETCH(QString, label);
        ConnState s;
        s.phase = VpnPhase(phase);
        s.errorKind = ErrorKind(kind);
        // trayLook works from the state alone, so no shell or tray is needed here.
        const TrayLook look = trayLook(s);
        QCOMPARE(look.icon, icon);
        // The tooltip is a fixed prefix plus the status: the ready row expects "Torrelin ·
        // отключено".
        QCOMPARE(look.tooltip, QStringLiteral("Torrelin · ") + status);
        QCOMPARE(look.toggleLabel, label);
    }

    void everyTrayIconHasAnImage() {
        ShellRig r;
        // These are the five icon names the trayLookPerState table expects; a new name there needs
        // an image and an entry here.
        for (const char* name : {"on", "bypass", "busy", "error", "off"}) {
            QVERIFY2(!r.shell->trayImage(QString::fromLatin1(name)).isNull(), name);
        }
        // An unknown name yields a null image, which shows that the check in the loop can tell a
        // missing image from a present one.
        QVERIFY(r.shell->trayImage(QStringLiteral("missing")).isNull());
    }

    // Each state change re-applies only what changed; the tray shows the latest.
    void trayAppliedOnlyOnChange() {
        ShellRig r;
        QSystemTrayIcon* tray = r.shell->trayIcon();
        QVERIFY(tray);
        // The order is open, toggle, separator, exit. exitGivesTheProxyBack picks the exit item by
        // index 3, so a reordered menu breaks that test too.
        QCOMPARE(r.shell->trayMenu()->actions().size(), 4);
        QCOMPARE(r.shell->trayMenu()->actions().at(0)->text(), QStringLiteral("Открыть"));
        QVERIFY(r.shell->trayMenu()->actions().at(2)->isSeparator());
        QCOMPARE(r.shell->trayMenu()->actions().at(3)->text(), QStringLiteral("Выход"));
        // The rig has already set up the tray, so later counts are compared with this starting
        // point and not with zero.
        const auto base = r.shell->trayApplied();

        r.publish(VpnPhase::protected_, ErrorKind::generic, QStringLiteral("DE-1"));
        // Only the controller's state is waited for. The counters are read straight after, so the
        // shell must have applied the change by then.
        QTRY_COMPARE(r.controller->status().state().phase, VpnPhase::protected_);
        QCOMPARE(r.shell->trayApplied().icon, base.icon + 1);
        QCOMPARE(r.shell->trayApplied().tooltip, base.tooltip + 1);
        QCOMPARE(r.shell->trayApplied().label, base.label + 1);
        QCOMPARE(tray->toolTip(), QStringLiteral("Torrelin · защищено"));
        QCOMPARE(r.shell->toggleAction()->text(), QStringLiteral("Отключить"));

        // Another route in the same phase changes nothing the tray shows.
        r.publish(VpnPhase::protected_, ErrorKind::generic, QStringLiteral("NL-2"));
        // Waits on the route because the phase stays protected_; a wait on the phase would pass at
        // once, before the new state arrived.
        QTRY_COMPARE(r.controller->status().state().route, std::optional(QStringLiteral("NL-2")));
        QCOMPARE(r.shell->trayApplied().icon, base.icon + 1);
        QCOMPARE(r.shell->trayApplied().tooltip, base.tooltip + 1);

        // Bypass: a new icon and text, the same label.
        r.publish(VpnPhase::bypass);
        QTRY_COMPARE(r.controller->status().state().phase, VpnPhase::bypass);
        // From protected_ to bypass the icon and tooltip counters go from 1 to 2, while the label
        // stays "Отключить" and its counter stays at 1.
        QCOMPARE(r.shell->trayApplied().icon, base.icon + 2);
        QCOMPARE(r.shell->trayApplied().tooltip, base.tooltip + 2);
        QCOMPARE(r.shell->trayApplied().label, base.label + 1);
        QCOMPARE(r.shell->lastIconName(), std::optional(QStringLiteral("bypass")));
    }

    // The tray's connect item toggles; an account that stopped shows the window instead.
    void trayToggle_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("ready") << int(VpnPhase::ready) << true;
        QTest::newRow("connecting: cancels") << int(VpnPhase::connecting) << true;
        QTest::newRow("expired") << int(VpnPhase::expired) << false;
        QTest::newRow("no account") << int(VpnPhase::noAccount) << false;
    }
    void trayToggle() {
        QFETCH(int, phase);
        QFETCH(bool, toggles);
        ShellRig r(true, VpnPhase(phase));
        // The rig shows the window, so it is hidden first; if it is visible afterwards, the tray
        // item brought it back.
        r.shell->hideWindow();
        r.shell->toggleAction()->trigger();
        QTRY_VERIFY(r.engine.calls.contains(QStringLiteral("toggle")) == toggles);
        // Exactly one of the two effects is expected: ready toggles and leaves the window hidden,
        // expired shows the window and does not toggle.
        QCOMPARE(r.window.isVisible(), !toggles);
    }

    // Closing: with a tray and the question answered the window hides and the program runs on;
    // without a tray the program exits, the engine shut down first.
    void closeButton_data() {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("exits");
        QTest::newRow("with a tray") << true << false;
        QTest::newRow("without a tray") << false << true;
    }
    void closeButton() {
        QFETCH(bool, tray);
        QFETCH(bool, exits);
        ShellRig r(tray);
        // The controller shares this prefs object, so a change made after construction still
        // reaches it. It marks the tray question as answered, so closing goes straight to hiding.
        r.prefs->trayHintShown = true;
        QVERIFY(r.window.isVisible());
        r.window.close();
        QTRY_VERIFY(!r.window.isVisible());
        if (exits) {
            QTRY_COMPARE(r.quits, 1);
            // Read once quit has been called, so the shutdown must have run to its end before the
            // program leaves.
            QVERIFY(r.engine.finished);
            QVERIFY(r.shell->exiting());
        } else {
            QVERIFY(r.shell->windowHidden());
            QVERIFY(!r.engine.calls.contains(QStringLiteral("shutdown")));
            QCOMPARE(r.quits, 0);
        }
    }

    // A hanging engine shutdown cannot keep the program: it ends once the limit passes.
    void exitEndsDespiteAHangingShutdown() {
        ShellRig r;
        r.engine.hang = true;
        r.shell->exitApp();
        // A second request while the first is still waiting must neither start another shutdown
        // nor quit twice; the counts of 1 below check both.
        r.shell->exitApp();
        QTRY_COMPARE(r.quits, 1);
        QCOMPARE(r.engine.calls.count(QStringLiteral("shutdown")), 1);
        // Shows that the limit ended the wait and not a completed shutdown.
        QVERIFY(!r.engine.finished);
        QVERIFY(!r.window.isVisible());
        // Either outcome is accepted, a removed icon or a hidden one; the null test comes first so
        // that isVisible is not called on a missing icon.
        QVERIFY(!r.shell->trayIcon() || !r.shell->trayIcon()->isVisible());
    }

    // The real engine, connected over the fixtures: "Выход" gives the user's proxy back first.
    void exitGivesTheProxyBack() {
        EngineHarness h;
        // The route and the account are put in place before the engine starts and connects.
        h.serve(QStringLiteral("K1"), {h.route(QStringLiteral("DE-1"))});
        h.storeAccount(QStringLiteral("K1"));
        VpnEngine& engine = h.start();
        h.run(engine.connect());
        QVERIFY(h.waitPhase(VpnPhase::protected_));
        // Confirms that the proxy was really taken over; otherwise the last check could pass on
        // settings that had never changed.
        QVERIFY(h.proxyIsOurs());

        AppController::Options o;
        o.env = [](const QString&) { return QStringLiteral("true"); };
        AppController controller(engine, std::move(o));
        int quits = 0;
        DesktopShell::Options so;
        so.quit = [&quits] { ++quits; };
        so.trayAvailable = true;
        // Declared after the harness and the controller, so it is destroyed before both. It gets
        // the harness's own platform, the one whose proxy is checked, and no window.
        DesktopShell shell(controller, engine, h.os, so);
        controller.setDesktop(&shell);
        QVERIFY(shell.initTray());
        shell.trayMenu()->actions().at(3)->trigger(); // "Выход"
        // Allows up to 20 seconds, since a real engine is shut down here and not a scripted one.
        QVERIFY(EngineHarness::waitFor([&] { return quits == 1; }, 20000));
        // Checked as soon as quit is seen, so restoring the proxy has to come before quitting.
        QVERIFY(h.proxyRestored());
    }

    void autostartEntry() {
        platform::FakePlatform os;
        const QString exe = QStringLiteral("C:\\Program Files\\Torrelin\\Torrelin.exe");
        // The third argument turns the entry on or off and the fourth adds --minimized. The path
        // contains a space, so the stored command must quote it, with the flag outside the quotes.
        QVERIFY(setAutostart(os, exe, true, true));
        // The outer value() unwraps the platform's result and value_or the optional entry, so a
        // missing entry compares as an empty string and fails the check.
        QCOMPARE(os.autostart("Torrelin").value().value_or(std::string()),
                 QStringLiteral("\"C:\\Program Files\\Torrelin\\Torrelin.exe\" --minimized").toStdString());
        // Writing again replaces the entry under the same name, so the flag disappears.
        QVERIFY(setAutostart(os, exe, true, false));
        QCOMPARE(os.autostart("Torrelin").value().value_or(std::string()),
                 QStringLiteral("\"C:\\Program Files\\Torrelin\\Torrelin.exe\"").toStdString());
        QVERIFY(setAutostart(os, exe, false, false));
        QVERIFY(setAutostart(os, exe, false, false)); // already gone: still a success
        QCOMPARE(os.autostart("Torrelin").value(), std::nullopt);
    }
};

TORRELIN_GUI_TEST_MAIN(ShellTest)
#include "shell.moc"
