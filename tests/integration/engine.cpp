// The real engine over the fake core, the fake service, the probe servers and the in-memory
// operating-system layer.

#include "core/engine/engine.h"
#include "core/system/sysproxy.h"

#include "fixtures/fake-core/fakecore.h"
#include "support/async.h"
#include "support/corecontrol.h"
#include "support/engineharness.h"
#include "support/enginesuite.h"
#include "support/testmain.h"
#include "support/testpaths.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// The remark decides how a route is sorted: served beside an ordinary route on a jammed network,
// this one comes up in bypass mode as «Сложная сеть · канал 1», so the titles expected below
// depend on this text.
const QString kBypass = QStringLiteral("🛡 Обход 1");

// Keeps the order of the steps and drops their states, so a test can ask for the first title or
// for one anywhere in the list without depending on how many steps a connect shows.
QStringList stepTitles(const ConnState& state) {
    QStringList out;
    for (const ConnectStep& s : state.steps) {
        out << s.title;
    }
    return out;
}

} // namespace

// A slot ending in _data fills the rows for the slot it is named after, which Qt then runs once
// per row. Tests with an engine build their own harness and follow one order: change setup, serve
// routes, store the account, then start(). After that run() waits for an engine task to end,
// Background leaves one in flight so that something else can be pressed meanwhile, and waitFor()
// polls for what timers and checks do on their own.
class EngineTest : public QObject {
    Q_OBJECT

private slots:
    // With no account stored, toggle and refresh must both end without leaving noAccount. The
    // request count is read after both, so zero covers the start and the two presses together.
    void initWithoutAccountStaysQuiet() {
        EngineHarness h;
        h.start();
        QCOMPARE(h.engine->state().phase, VpnPhase::noAccount);
        QVERIFY(!h.engine->hasAccount());
        h.run(h.engine->toggle());
        QCOMPARE(h.engine->state().phase, VpnPhase::noAccount);
        h.run(h.engine->refresh()); // nothing to refresh: done at once
        QCOMPARE(h.engine->state().phase, VpnPhase::noAccount);
        QCOMPARE(h.service.requests().size(), 0);
        QVERIFY(h.engine->parts().xray.names().isEmpty());
    }

    // Without a cached subscription the automatic connect waits for the first refresh, and
    // only connects when nothing was pressed meanwhile.
    void autoConnectAfterTheFirstRefresh_data() {
        QTest::addColumn<bool>("pressed"); // connect and then disconnect during the refresh
        QTest::addColumn<VpnPhase>("phase");
        QTest::newRow("nothing pressed") << false << VpnPhase::protected_;
        QTest::newRow("switched on and off meanwhile") << true << VpnPhase::ready;
    }
    void autoConnectAfterTheFirstRefresh() {
        QFETCH(bool, pressed);
        QFETCH(VpnPhase, phase);
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        // The false makes this the case without a cached subscription. Tests that leave the
        // argument out are ready right after start().
        h.storeAccount("k1", false);
        AppSettings settings;
        settings.autoConnect = true;
        // Saved through a separate Storage on the same folder, and before start(), so that
        // autoConnect is already on disk when the engine comes up.
        QVERIFY(Storage(h.dir.path()).saveSettings(settings));
        // The subscription answers only when the test lets it.
        std::atomic<bool> release{false};
        const auto answer =
            TestServer::reply(200, QByteArray::fromStdString(Json::array({h.route(kDe)}).dump()), {},
                              QStringLiteral("application/json"));
        // httplib runs handlers on its own threads, which is why release is atomic. The handler
        // holds release and answer by reference, so the request has to be let go before this
        // function returns. A false from pause() ends the wait as well.
        h.service.route("/sub/k1", [&](const httplib::Request& request, httplib::Response& response) {
            while (!release && h.service.pause(10ms)) {
            }
            answer(request, response);
        });
        h.start();
        // One hit means the first refresh now sits in the held handler, so whatever is pressed
        // from here on falls inside that refresh.
        QVERIFY(h.waitFor([&] { return h.service.hits("/sub/k1") == 1; }));
        // Optional, because only one row presses connect, and declared out here because the task
        // must outlive the block that starts it: it cannot finish before release is set further
        // down. Running it with run() instead would wait for an answer that is not let out yet.
        std::optional<Background<void>> press;
        if (pressed) {
            press.emplace(h.engine->connect()); // shares the refresh in flight
            h.run(h.engine->disconnect());
        }
        release = true;
        if (pressed) {
            // The refresh's waiters resume in order: the automatic connect's decision first.
            QVERIFY(h.waitFor([&] { return press->done(); }));
            // A count of 0 means something only because the pressed connect has finished, and with
            // it the earlier decision of the automatic one. Checked sooner, it could merely be too
            // early.
            QCOMPARE(h.logCount(QStringLiteral("автоподключение")), 0);
        } else {
            // Nothing was pressed in this row, so there is no task to wait for and the phase
            // itself is polled. The log text names the refresh, which tells this connect apart
            // from one made directly at the start.
            QVERIFY(h.waitPhase(phase));
            QCOMPARE(h.logCount(QStringLiteral("автоподключение при запуске (после обновления подписки)")),
                     1);
        }
        QCOMPARE(h.engine->state().phase, phase);
    }

    // ready → connecting → protected → ready, with the system proxy ours exactly while
    // connected and the user's own settings back afterwards.
    void connectAndDisconnect() {
        EngineHarness h;
        h.serve("k1", {h.route(kDe), h.route(kNl)});
        h.storeAccount("k1");
        h.start();
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        QVERIFY(!h.engine->tunnelPort());

        h.run(h.engine->connect());
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        QCOMPARE(h.engine->state().route, QStringLiteral("Германия"));
        QCOMPARE(h.engine->state().countryCode, QStringLiteral("DE"));
        QVERIFY(h.proxyIsOurs());
        // The second number of a pair is the HTTP port, the one the request below goes through.
        // The first pair is expected because nothing occupies it here.
        QCOMPARE(h.engine->tunnelPort(), h.setup.portPairs.first().second);
        // Kept in a local because after the disconnect the engine has no core left to ask.
        // processRuns(pid) can then look at the process itself instead of trusting the engine's
        // own list.
        const qint64 pid = mainPid(*h.engine);
        QVERIFY(pid > 0);
        QCOMPARE(h.engine->parts().storage.loadPids(), QList<qint64>{pid});
        QCOMPARE(stepTitles(h.engine->state()).first(), QStringLiteral("Интернет есть"));

        // A request through the core's HTTP port reaches a loopback target.
        TargetServer target;
        QCOMPARE(getViaHttpProxy(*h.engine->tunnelPort(), target.url("/hello")).body,
                 std::string(TargetServer::kHelloBody));

        h.run(h.engine->disconnect());
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        QVERIFY(h.engine->state().steps.isEmpty());
        QVERIFY(h.proxyRestored());
        QVERIFY(h.engine->parts().xray.names().isEmpty());
        QVERIFY(!processRuns(pid));
        // Compares the whole history and not just the last phase, so a short detour, such as an
        // error between connecting and protected_, fails the test.
        QCOMPARE(h.phases(), (QList<VpnPhase>{VpnPhase::ready, VpnPhase::connecting, VpnPhase::protected_,
                                              VpnPhase::ready}));
    }

    void toggleFollowsThePhase() {
        EngineHarness h;
        h.setup.timing.netWait = 1h; // the network comes back only when the test says so
        // The order matters: the route that never listens comes first and holds the connect in its
        // connecting phase, while the working one behind it would be next if the toggle failed to
        // stop the run.
        h.serve("k1", {h.route(kAuto, fakecore::kNeverListen), h.route(kDe)});
        h.storeAccount("k1");
        h.start();

        // connecting → toggle → ready: the first route's core never listens, so the
        // sequence is still waiting for it.
        Background<void> connecting(h.engine->toggle());
        QVERIFY(h.waitPhase(VpnPhase::connecting));
        // Waiting for the main core, and not just for the phase, puts the second toggle at a
        // moment when there is a started process to stop.
        QVERIFY(h.waitFor([&] { return h.engine->parts().xray[QStringLiteral("main")] != nullptr; }));
        h.run(h.engine->toggle());
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        // The interrupted connect has to end too. The phase is checked again after it, because a
        // late end of that run could still publish over ready.
        QVERIFY(h.waitFor([&] { return connecting.done(); }));
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);

        // error → toggle → connects.
        h.setNetwork(NetStatus::offline);
        h.run(h.engine->toggle());
        QCOMPARE(h.engine->state().phase, VpnPhase::error);
        QCOMPARE(h.engine->state().errorKind, ErrorKind::offline);
        h.setNetwork(NetStatus::normal);
        // The refresh swaps the silent route for a working one but must leave the error in place.
        // The phase check after it makes sure that the toggle, and not the refresh, is what
        // connects.
        h.serve("k1", {h.route(kDe)});
        h.run(h.engine->refresh());
        QCOMPARE(h.engine->state().phase, VpnPhase::error);
        h.run(h.engine->toggle());
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);

        // protected → toggle → ready.
        h.run(h.engine->toggle());
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        QVERIFY(h.proxyRestored());
    }

    void retryLadder_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("seconds");
        // Seconds to wait before each retry, counted from 1: retries 1 and 2 wait 60, 3 to 5 wait
        // 120, and from 6 on it is 300. The row "retry 3" reads expected[2], which is 120.
        const int expected[] = {60, 60, 120, 120, 120, 300, 300, 300};
        for (int i = 0; i < 8; ++i) {
            QTest::addRow("retry %d", i + 1) << i + 1 << expected[i];
        }
    }
    void retryLadder() {
        QFETCH(int, count);
        QFETCH(int, seconds);
        // Asks a default EngineTiming and not a harness's setup, so shortened test timings cannot
        // hide a change of the defaults. For retry 6 the comparison is with 300 * 1000 = 300000
        // ms.
        QCOMPARE(EngineTiming().retryDelay(count), std::chrono::milliseconds(seconds * 1000));
    }

    // Failed connects count up, the timer retries on its own, and a success starts over.
    void retriesCountAndReset() {
        EngineHarness h;
        // Shortened so that the timer's own retry comes while the test is still waiting for it.
        h.setup.timing.retryShort = 50ms;
        h.serve("k1", {h.route(kAuto, fakecore::kDeadOutbound)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->connect());
        QCOMPARE(h.engine->state().phase, VpnPhase::error);
        QCOMPARE(h.engine->state().errorKind, ErrorKind::allDown);
        QCOMPARE(h.engine->parts().recovery.retries(), 1);
        QVERIFY(h.engine->parts().recovery.retryPending());
        QVERIFY(h.proxyRestored());

        // The automatic retry runs by itself and fails again.
        QVERIFY(h.waitFor([&] { return h.engine->parts().recovery.retries() >= 2; }));
        QVERIFY(h.logCount(QStringLiteral("автоповтор #1")) == 1);

        h.serve("k1", {h.route(kAuto)});
        h.run(h.engine->refresh());
        // Nothing is pressed here. The refresh only mends the route, and the engine has to reach
        // protected_ by itself.
        QVERIFY(h.waitPhase(VpnPhase::protected_));
        // Back at zero, the next failure would begin at the first step of the ladder again. No
        // retry may stay armed either, as it would fire into a working connection.
        QCOMPARE(h.engine->parts().recovery.retries(), 0);
        QVERIFY(!h.engine->parts().recovery.retryPending());
    }

    // The row column picks the scenario that failureRows builds; the others are what the user is
    // shown, compared word for word. A retry is expected except where the core file is missing or
    // the system proxy could not be switched on or saved for.
    void failureRows_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("retry");
        // Shared by the plain failure and by a jammed network whose bypass was tried in vain. The
        // two jammed rows that have no bypass to try bring texts of their own.
        const QString allDown =
            QStringLiteral("Все маршруты сейчас недоступны. Попробуем ещё раз или нажмите «Повторить».");
        QTest::newRow("core missing") << "missing" << ErrorKind::core << "Не найдено ядро"
                                      << "Файл core\\xray.exe пропал — переустановите приложение." << false;
        QTest::newRow("core blocked") << "blocked" << ErrorKind::core << "VPN не запускается"
                                      << "Windows не даёт запустить core\\xray.exe — обычно его блокирует "
                                         "антивирус. Добавьте папку Torrelin в "
                                         "исключения антивируса или переустановите приложение."
                                      << true;
        QTest::newRow("login page seen")
            << "portal" << ErrorKind::captive << "Wi-Fi просит войти"
            << "Откройте страницу входа сети (метро, кафе, отель), пройдите её — и мы "
               "подключимся сами."
            << true;
        QTest::newRow("all down") << "normal" << ErrorKind::allDown << "Не удалось подключиться" << allDown
                                  << true;
        QTest::newRow("jammed with bypass")
            << "jammed-bypass" << ErrorKind::allDown << "Не удалось подключиться" << allDown << true;
        QTest::newRow("jammed, bypass used up")
            << "jammed-limit" << ErrorKind::allDown << "Не удалось подключиться"
            << "Связь сейчас ограничена, а режим «Сложная сеть» на этот месяц израсходован. Как только связь "
               "станет "
               "обычной — подключимся сами."
            << true;
        QTest::newRow("jammed, no bypass") << "jammed" << ErrorKind::allDown << "Не удалось подключиться"
                                           << "Связь сейчас ограничена, а режима «Сложная сеть» в подписке "
                                              "нет. Обновите подписку или напишите в "
                                              "поддержку."
                                           << true;
        QTest::newRow("system proxy refused")
            << "refused" << ErrorKind::generic << "Не удалось подключиться"
            << "Windows не дал включить системный прокси. Перезапустите приложение." << false;
        QTest::newRow("user's proxy settings cannot be saved")
            << "unsaved" << ErrorKind::generic << "Не удалось подключиться"
            << "Не удалось сохранить ваши настройки прокси, поэтому VPN не включён. Проверьте свободное "
               "место на диске и перезапустите приложение."
            << false;
    }
    void failureRows() {
        QFETCH(QString, row);
        QFETCH(ErrorKind, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, retry);
        EngineHarness h;
        h.setup.timing.netWait = 1h;
        // Both routes are dead, so the connect has to go through the list and fail on the last one
        // too. One working route would turn the result into a fallback.
        QList<Json> routes{h.route(kDe, fakecore::kDeadOutbound), h.route(kNl, fakecore::kDeadOutbound)};
        if (row == "refused" || row == "unsaved") {
            routes = {h.route(kDe)}; // the tunnel works; the system proxy is what fails
        }
        // The proxy can be set by a call or by writing the registry, so a refusal needs both to
        // fail. The tunnel itself is good in this row, which leaves the proxy as the only cause of
        // the error.
        if (row == "refused") {
            h.os.failOn(platform::FakePlatform::Call::set);
            h.os.failOn(platform::FakePlatform::Call::writeRegistry);
        } else if (row == "unsaved") {
            // A folder where the saved copy of the user's settings would go: it cannot be written.
            QVERIFY(QDir(h.dir.path()).mkpath(QString::fromLatin1(SysProxy::kStateFile)));
        }
        // The bypass route is dead as well: the jammed network makes the engine try it, and the
        // connect must still end in the common failure.
        if (row == "jammed-bypass") {
            routes << h.route(kBypass, fakecore::kDeadOutbound);
        }
        if (row == "jammed-limit") {
            // An entry with no outbounds offers nothing to connect to. Its remark alone says the
            // bypass is used up, and that changes the error text from "not in the subscription" to
            // "spent this month".
            routes << Json{{"remarks", "Лимит обхода на этот месяц исчерпан"}, {"outbounds", Json::array()}};
        }
        h.serve("k1", routes);
        h.storeAccount("k1");
        if (row == "missing") {
            // Nothing creates this path in the test's folder, so the core is really absent. The
            // path has to be set before start().
            h.setup.corePath = h.dir.filePath("core/xray");
        } else if (row == "blocked") {
            // There, but not runnable: what an anti-virus leaves.
            h.setup.corePath = h.dir.filePath("xray-blocked");
            // The file exists, which separates this row from the missing one, but its content
            // cannot run. It is closed at the end of the block, before the engine starts.
            QFile file(h.setup.corePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a program");
        }
        h.start();
        if (row == "portal") {
            h.setNetwork(NetStatus::captive);
            // Foreign checks fail directly, the RF site answers.
            h.jam();
            h.probes.foreignA.setRefusing(false);
            h.probes.foreignB.setRefusing(false);
            h.probes.domestic.setRefusing(false);
        } else if (row.startsWith("jammed")) {
            // The prefix covers jammed, jammed-bypass and jammed-limit, so a new row whose key
            // begins with jammed gets this network too. The bare key matches neither comparison
            // above and serves no extra entry.
            h.setNetwork(NetStatus::jammed);
        }
        h.run(h.engine->connect());
        // A copy, so the checks below all look at one moment even if an armed retry publishes a
        // new state in between.
        const ConnState s = h.engine->state();
        QCOMPARE(s.phase, VpnPhase::error);
        QCOMPARE(s.errorKind, kind);
        QCOMPARE(s.errorTitle, title);
        QCOMPARE(s.errorText, text);
        QCOMPARE(h.engine->parts().recovery.retryPending(), retry);
        QVERIFY(h.proxyRestored());
        QVERIFY(h.engine->parts().xray.names().isEmpty());
        // Asks the operating system, not the engine: a core that had dropped out of the engine's
        // list but still ran would show up only here.
        QVERIFY(childProcessesOf(fakeCorePath()).isEmpty());
    }

    void offlineAndCaptiveWaitForTheNetwork_data() {
        QTest::addColumn<NetStatus>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("back");
        QTest::newRow("offline") << NetStatus::offline << "Нет интернета"
                                 << "сеть появилась — подключаемся";
        QTest::newRow("captive") << NetStatus::captive << "Wi-Fi просит войти"
                                 << "вход в Wi-Fi пройден — подключаемся";
    }
    // With no usable network another try would be pointless, so the engine waits for the network
    // and arms no retry timer. The test presses connect once; the second attempt must come from
    // the network's return.
    void offlineAndCaptiveWaitForTheNetwork() {
        QFETCH(NetStatus, status);
        QFETCH(QString, title);
        QFETCH(QString, back);
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        h.setNetwork(status);
        h.run(h.engine->connect());
        QCOMPARE(h.engine->state().phase, VpnPhase::error);
        QCOMPARE(h.engine->state().errorTitle, title);
        QCOMPARE(h.engine->state().steps.last().state, StepState::failed);
        QVERIFY(!h.engine->parts().recovery.retryPending());
        QVERIFY(h.engine->parts().recovery.netWaitPending());
        QVERIFY(h.proxyRestored());
        h.setNetwork(NetStatus::normal);
        QVERIFY(h.waitPhase(VpnPhase::protected_));
        // The log line differs between the two rows and shows that the connect came from the
        // matching wait. One entry means it was started once.
        QCOMPARE(h.logCount(back), 1);
    }

    // Both routes work, so only the state of the network decides which goes first. The bypass is
    // temporary: checks of the ordinary route go on behind it and end it without a press.
    void jammedTriesBypassFirstAndReturnsToEurope() {
        EngineHarness h;
        h.serve("k1", {h.route(kDe), h.route(kBypass)});
        h.storeAccount("k1");
        h.start();
        h.setNetwork(NetStatus::jammed);
        h.run(h.engine->connect());
        QCOMPARE(h.engine->state().phase, VpnPhase::bypass);
        QCOMPARE(h.engine->state().mode, RouteMode::bypass);
        QCOMPARE(h.engine->state().route, QStringLiteral("Сложная сеть · канал 1"));
        QVERIFY(stepTitles(h.engine->state())
                    .contains(QStringLiteral("Связь ограничена — режим «Сложная сеть»")));
        QVERIFY(h.proxyIsOurs());

        // Europe answers again at two checks in a row: back to the normal mode, proxy kept on.
        QVERIFY(h.waitPhase(VpnPhase::protected_));
        QCOMPARE(h.engine->state().route, QStringLiteral("Германия"));
        QVERIFY(h.proxyIsOurs());
        // The switch needs two good checks in a row; a single good answer is not enough. The 2/2
        // line appearing once ties the return to the second check.
        QCOMPARE(h.logCount(QStringLiteral("(подряд 2/2")), 1);
        // From bypass the list goes straight to protected_: the return must not pass through
        // connecting or ready.
        QCOMPARE(h.phases(), (QList<VpnPhase>{VpnPhase::ready, VpnPhase::connecting, VpnPhase::bypass,
                                              VpnPhase::protected_}));
    }

    void jammedWithoutBypassGoesToEurope() {
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        h.setNetwork(NetStatus::jammed);
        h.run(h.engine->connect());
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        // The phase alone would look like any ordinary connect. This step title shows that the jam
        // was noticed and the lack of a bypass route was the reason for going on.
        QVERIFY(stepTitles(h.engine->state())
                    .contains(QStringLiteral("«Сложной сети» нет в подписке — пробуем Европу")));
    }

    void chosenCountryFallsBackAndReturns() {
        EngineHarness h;
        // The chosen country is served with a dead route and a second country with a live one, so
        // the choice is tried first and then given up. The choice itself is saved before start().
        h.serve("k1", {h.route(kDe, fakecore::kDeadOutbound), h.route(kNl)});
        h.storeAccount("k1");
        Storage(h.dir.path()).saveSettings(AppSettings().copyWith({.country = QStringLiteral("DE")}));
        h.start();
        h.run(h.engine->connect());
        ConnState s = h.engine->state();
        QCOMPARE(s.phase, VpnPhase::protected_);
        QCOMPARE(s.route, QStringLiteral("Нидерланды"));
        QVERIFY(stepTitles(s).contains(QStringLiteral("Германия не отвечает — пробуем другие страны")));
        // The step list tells of the change during the connect, while the notice stays on the
        // connected state, so the user can still see why another country is in use.
        QCOMPARE(s.notice, QStringLiteral("Германия не отвечает — подключили Нидерланды"));

        // Germany answers again: the periodic check switches back and the notice goes.
        h.serve("k1", {h.route(kDe), h.route(kNl)});
        h.run(h.engine->refresh());
        // The refresh only brings the working route; the switch is made by a later check, so it
        // has to be waited for and cannot be asserted right after the refresh.
        QVERIFY(h.waitFor([&] { return h.engine->state().route == QStringLiteral("Германия"); }));
        QVERIFY(!h.engine->state().notice);
        QVERIFY(h.proxyIsOurs());
        // Moving from one country to the other must not look like a new connect: the history still
        // ends with the one protected_ it had before the switch.
        QCOMPARE(h.phases(), (QList<VpnPhase>{VpnPhase::ready, VpnPhase::connecting, VpnPhase::protected_}));
    }

    void notAnsweringUsesPluralForNetherlands() {
        EngineHarness h;
        h.serve("k1", {h.route(kNl, fakecore::kDeadOutbound), h.route(kDe)});
        h.storeAccount("k1");
        // The code is saved in lower case on purpose: it has to find its route just as the upper
        // case DE does in the test above.
        Storage(h.dir.path()).saveSettings(AppSettings().copyWith({.country = QStringLiteral("nl")}));
        h.start();
        h.run(h.engine->connect());
        // The verb follows the country that failed: «Нидерланды» takes «не отвечают», where
        // «Германия» takes «не отвечает».
        QCOMPARE(h.engine->state().notice, QStringLiteral("Нидерланды не отвечают — подключили Германия"));
    }

    // With the first pair taken, the core starts on the second, and later starts begin there.
    void busyPortPairIsSkippedAndTheWorkingOneKept() {
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        // Held by pointer so the port can be freed halfway through the test. Only the first port
        // of the pair is taken, and that is enough for the whole pair to be passed over.
        auto blocker = std::make_unique<QTcpServer>();
        QVERIFY(blocker->listen(QHostAddress::LocalHost, h.setup.portPairs.first().first));
        h.start();
        h.run(h.engine->connect());
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        QCOMPARE(h.engine->parts().cores.ports(), h.setup.portPairs.at(1));
        QVERIFY(h.proxyIsOurs());
        QCOMPARE(h.logCount(QStringLiteral("пробую другие порты")), 1);

        h.run(h.engine->disconnect());
        // From here the first pair is free again, so staying on the second is memory and not need.
        // The log count still being 1 afterwards shows that the second connect did not try the
        // first pair again.
        blocker.reset();
        h.run(h.engine->connect());
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        QCOMPARE(h.engine->parts().cores.ports(), h.setup.portPairs.at(1));
        QCOMPARE(h.logCount(QStringLiteral("пробую другие порты")), 1);
    }

    // A disconnect while a core is starting silences the rest of that run.
    void disconnectDuringConnectStartsNothingMore() {
        EngineHarness h;
        // The first route holds the run in place. The two live ones behind it are there to be
        // started wrongly if the run goes on after the disconnect.
        h.serve("k1", {h.route(kAuto, fakecore::kNeverListen), h.route(kDe), h.route(kNl)});
        h.storeAccount("k1");
        h.start();
        Background<void> connecting(h.engine->connect());
        QVERIFY(h.waitFor([&] { return h.engine->parts().xray[QStringLiteral("main")] != nullptr; }));
        h.run(h.engine->disconnect());
        // Taken once the disconnect has ended. If the size is the same after the old connect has
        // finished too, that run published nothing more.
        const int statesAtStop = int(h.states.size());
        QVERIFY(h.waitFor([&] { return connecting.done(); }));
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        QCOMPARE(int(h.states.size()), statesAtStop);
        // One attempt for three routes: the run stopped at the first and never moved on to the
        // next.
        QCOMPARE(h.logCount(QStringLiteral("попытка ")), 1);
        QVERIFY(h.engine->parts().xray.names().isEmpty());
        QVERIFY(childProcessesOf(fakeCorePath()).isEmpty());
        QVERIFY(h.proxyRestored());
        QVERIFY(!h.engine->parts().recovery.retryPending());
    }

    // `_fail` waits for the cores to stop; a disconnect pressed meanwhile must win.
    void disconnectDuringFailWaitStaysDisconnected() {
        EngineHarness h;
        h.setup.coreTiming.stopGrace = 1500ms; // the stubborn core holds the stop that long
        h.serve("k1", {h.route(kAuto, fakecore::kStubborn)});
        h.storeAccount("k1");
        h.start();
        // Windows refuses the system proxy after a good tunnel: `_fail` follows.
        h.os.wininetMissing = true;
        h.os.failOn(platform::FakePlatform::Call::writeRegistry);
        // The epoch rises once for the press and once more when the failure begins, so before + 2
        // marks the moment when `_fail` is waiting for the core. From 5, for example, the wait
        // ends at 7.
        const int before = h.engine->epoch();
        Background<void> connecting(h.engine->connect());
        QVERIFY(h.waitFor([&] { return h.engine->epoch() == before + 2; }));
        QVERIFY(!childProcessesOf(fakeCorePath()).isEmpty()); // still stopping
        h.run(h.engine->disconnect());
        QVERIFY(h.waitFor([&] { return connecting.done(); }));
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        QVERIFY(!h.engine->state().errorTitle);
        // Looks through every published state, because an error shown briefly and then overwritten
        // by ready would pass a check of the final phase.
        for (const ConnState& s : h.states) {
            QVERIFY(s.phase != VpnPhase::error);
        }
        QVERIFY(!h.engine->parts().recovery.retryPending());
        QVERIFY(childProcessesOf(fakeCorePath()).isEmpty());
    }

    // A connect pressed while a disconnect still waits for the core to stop wins: the
    // disconnect, when its stop ends, leaves the new connection's state alone.
    void connectPressedWhileDisconnectingWins() {
        EngineHarness h;
        h.setup.coreTiming.stopGrace = 1500ms; // the stubborn core holds the stop that long
        h.serve("k1", {h.route(kAuto, fakecore::kStubborn)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->connect());
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        Background<void> stopping(h.engine->disconnect());
        // Makes sure the stubborn core still holds the stop. Had the disconnect already ended, the
        // connect below would be an ordinary one and the test would show nothing.
        QVERIFY(!stopping.done());
        // Index of the first state published after the press. Starting there leaves out the ready
        // of the start, which is legitimate, and catches one published late by the disconnect.
        const qsizetype pressedAt = h.states.size();
        h.run(h.engine->connect());
        QVERIFY(h.waitFor([&] { return stopping.done(); }));
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        QVERIFY(h.proxyIsOurs());
        for (qsizetype i = pressedAt; i < h.states.size(); ++i) {
            QVERIFY(h.states.at(i).phase != VpnPhase::ready);
        }
    }

    // A listener of the state stream may shut the engine down from inside a published state
    // (a run without window ends on a phase): nothing of the connection is armed afterwards.
    void shutdownFromAStateListenerLeavesNothingArmed() {
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        std::optional<Background<void>> closing;
        // Sender and context are the same object, so the lambda runs inside the emit and
        // shutdown() begins in the middle of the connect that published the state. The check of
        // closing keeps a second protected_ state from starting another shutdown.
        QObject::connect(h.engine.get(), &VpnEngineApi::changed, h.engine.get(), [&](const ConnState& s) {
            if (s.phase == VpnPhase::protected_ && !closing) {
                closing.emplace(h.engine->shutdown());
            }
        });
        h.run(h.engine->connect());
        QVERIFY(h.waitFor([&] { return closing && closing->done(); }));
        // After the publish returns, the connect still has its watches to arm. It must notice the
        // shutdown and leave them off.
        QVERIFY(!h.engine->parts().watch.anyRunning());
        QVERIFY(h.proxyRestored());
        QVERIFY(h.engine->parts().xray.names().isEmpty());
        QVERIFY(childProcessesOf(fakeCorePath()).isEmpty());
    }

    // A refresh of the old link that answers "key reset" after a new sign-in changes nothing.
    void lateKeyResetForAReplacedLinkIsIgnored() {
        EngineHarness h;
        h.serve("old", {h.route(kDe)});
        h.serve("new", {h.route(kNl)});
        h.storeAccount("old");
        h.start();
        // Gives the start's own refresh a finished one to follow before the answer is replaced.
        // The hits are then counted from whatever number was reached, not from a fixed one.
        h.run(h.engine->refresh());
        std::atomic<bool> release{false};
        // Replaces the good answer of the old link with a held one. It is let go only after the
        // sign-in, so the key reset arrives for a link the engine no longer uses.
        h.service.route("/sub/old", [&](const httplib::Request&, httplib::Response& response) {
            while (!release && h.service.pause(10ms)) {
            }
            response.status = 410;
            response.set_content(R"({"status":"key_reset","bot":"old_bot"})", "application/json");
        });
        const int hits = h.service.hits("/sub/old");
        Background<void> refreshing(h.engine->refresh());
        QVERIFY(h.waitFor([&] { return h.service.hits("/sub/old") == hits + 1; }));
        // Filled with a text beforehand, so that nullopt afterwards means login() ran and returned
        // no error, and not that the coroutine never got there.
        std::optional<QString> message = QStringLiteral("not run");
        // The engine, the link and the output go in as parameters, not captures: a coroutine
        // copies its parameters into its frame, while captures stay in the lambda object, here a
        // temporary.
        h.run([](VpnEngine* e, QString link, std::optional<QString>* out) -> QCoro::Task<void> {
            *out = co_await e->login(link);
        }(h.engine.get(), h.link("new"), &message));
        QCOMPARE(message, std::nullopt);
        release = true;
        QVERIFY(h.waitFor([&] { return refreshing.done(); }));
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        QCOMPARE(h.engine->subUrl(), h.link("new"));
        QVERIFY(!h.engine->state().errorText);
        QCOMPARE(h.logCount(QStringLiteral("ключ сменён — нужна новая ссылка")), 0);
    }

    // A notice ends a live connection, and after a failed connect it replaces the failure:
    // the account phase shows only its own texts.
    void noticesWhileConnected_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("afterFailure");
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<std::optional<QString>>("errorTitle");
        QTest::addColumn<std::optional<QString>>("errorText");
        const std::optional<QString> none;
        // Each of the eight cases is added twice, from a live connection and from a failed one,
        // which makes 16 rows such as "expired" and "expired, after a failed connect".
        for (const bool after : {false, true}) {
            const char* s = after ? ", after a failed connect" : "";
            QTest::addRow("deleted%s", s) << "device_deleted" << after << VpnPhase::deleted << none << none;
            QTest::addRow("expired%s", s) << "expired" << after << VpnPhase::expired << none << none;
            QTest::addRow("free over%s", s) << "free_over" << after << VpnPhase::freeOver << none << none;
            QTest::addRow("device limit%s", s)
                << "device_limit" << after << VpnPhase::deviceLimit << none << none;
            QTest::addRow("key reset notice%s", s)
                << "key_reset" << after << VpnPhase::keyReset << none << none;
            // The text comes from the x-tq-hint header. The other rows with a status get the same
            // header and must not show it.
            QTest::addRow("trial used%s", s) << "trial_used" << after << VpnPhase::trialUsed << none
                                             << std::optional<QString>("использован на аккаунте @ivan");
            // Title and text come from the remarks of the two entries served: the first without
            // its emoji, the second as it is.
            QTest::addRow("banned%s", s)
                << "banned" << after << VpnPhase::error << std::optional<QString>("Аккаунт заблокирован")
                << std::optional<QString>("Напишите нам");
            // An empty status stands for the other way to learn of a reset: the service answers
            // with it instead of a subscription, and the text is then the bot's name.
            QTest::addRow("key reset answer%s", s)
                << "" << after << VpnPhase::keyReset << none << std::optional<QString>("torrelin_bot");
        }
    }
    void noticesWhileConnected() {
        QFETCH(QString, status);
        QFETCH(bool, afterFailure);
        QFETCH(VpnPhase, phase);
        QFETCH(std::optional<QString>, errorTitle);
        QFETCH(std::optional<QString>, errorText);
        EngineHarness h;
        h.serve("k1", {afterFailure ? h.route(kDe, fakecore::kDeadOutbound) : h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->connect());
        if (afterFailure) {
            QCOMPARE(h.engine->state().phase, VpnPhase::error);
            QCOMPARE(h.engine->state().errorKind, ErrorKind::allDown);
        } else {
            QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        }
        // The start's own refresh may still be on its way; a press meanwhile shares its answer,
        // which is the old subscription.
        QVERIFY(h.waitFor([&] { return h.logCount(QStringLiteral("sub: получена ")) >= 1; }));

        if (status.isEmpty()) {
            h.service.serveKeyReset("k1", "torrelin_bot");
        } else {
            // Neither entry has outbounds, so there is nothing to connect to and the status header
            // decides the phase. The expiry lies 86400 seconds, one day, ahead, so the expired row
            // has to come from the header and not from the date. The hint is base64 because its
            // text is not ASCII.
            h.serve(
                "k1",
                {Json{{"remarks", "🚫 Аккаунт заблокирован"}, {"outbounds", Json::array()}},
                 Json{{"remarks", "Напишите нам"}, {"outbounds", Json::array()}}},
                {{"x-tq-status", status},
                 {"subscription-userinfo", "upload=0; download=0; total=0; expire=" +
                                               QString::number(QDateTime::currentSecsSinceEpoch() + 86400)},
                 {"x-tq-hint", QStringLiteral("использован на аккаунте @ivan").toUtf8().toBase64()}});
        }
        h.run(h.engine->refresh());
        const ConnState s = h.engine->state();
        QCOMPARE(s.phase, phase);
        QCOMPARE(s.errorTitle, errorTitle);
        QCOMPARE(s.errorText.value_or("-"), errorText.value_or("-"));
        QVERIFY(h.proxyRestored());
        QVERIFY(h.engine->parts().xray.names().isEmpty());
        QVERIFY(!s.route);

        // A later subscription without a notice brings the account back.
        h.serve("k1", {h.route(kDe)});
        h.run(h.engine->refresh());
        // Ready and not protected_: the account is usable again, but the connection the notice
        // ended is not started without a press.
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
    }

    void coreDeathReconnects() {
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->connect());
        const qint64 pid = mainPid(*h.engine);
        QVERIFY(pid > 0);
        killProcess(pid);
        QVERIFY(
            h.waitFor([&] { return h.connected() && mainPid(*h.engine) > 0 && mainPid(*h.engine) != pid; }));
        QVERIFY(h.logCount(QStringLiteral("переподключение: ядро")) >= 1);
        QVERIFY(h.proxyIsOurs());
        // Exactly one process: the dead core is gone and the reconnect has not left a spare one
        // running.
        QCOMPARE(childProcessesOf(fakeCorePath()).size(), 1);
    }

    void sleepIsNoticedAndADeadTunnelReconnects() {
        EngineHarness h;
        // Shared with the clock, which holds its own copy of the pointer, so the test can move the
        // time after the engine has taken the function.
        auto offset = std::make_shared<qint64>(0);
        const QDateTime base = QDateTime::currentDateTime();
        // The clock stands still except when the offset is raised. That is why the log can be
        // checked for an exact gap: 60000 ms is reported as 60 s.
        h.setup.clock = [offset, base] { return base.addMSecs(*offset); };
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->connect());
        QVERIFY(h.connected());
        // The computer "sleeps" for a minute and wakes up with a tunnel that does not answer.
        *offset += 60000;
        // A number far above what the test can use up, so the checks keep failing until it is set
        // back to 0. Only then can the reconnect succeed.
        h.foreignDirectFailures = 1000000;
        QVERIFY(h.waitFor([&] {
            return h.logCount(QStringLiteral("переподключение: после сна туннель не отвечает")) == 1;
        }));
        QCOMPARE(h.logCount(QStringLiteral("компьютер просыпался (тишина 60 с)")), 1);
        h.foreignDirectFailures = 0;
        QVERIFY(h.waitFor([&] { return h.connected(); }));
    }

    void shutdownStopsEverythingAndRestoresTheProxy() {
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->connect());
        QVERIFY(h.proxyIsOurs());
        // The checks below follow without any waiting: the proxy must be back and the processes
        // gone by the time the shutdown task ends.
        h.run(h.engine->shutdown());
        QVERIFY(h.proxyRestored());
        QVERIFY(childProcessesOf(fakeCorePath()).isEmpty());
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        h.run(h.engine->connect()); // closed: nothing starts
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        QVERIFY(h.engine->parts().xray.names().isEmpty());
    }

    void secondCopyLeavesCoresAndProxyAlone() {
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->connect());
        const qint64 pid = mainPid(*h.engine);
        // Built from the same setup as the running engine, so the two would fight over the same
        // ports and core if init() cleaned up as a first copy does.
        auto second = createEngine(h.setup);
        h.run(second->init());
        QVERIFY(processRuns(pid));
        QVERIFY(h.proxyIsOurs());
        QCOMPARE(h.logCount(QStringLiteral("работает другая копия приложения")), 1);
        second.reset();
    }

    // A copy without the instance lock (a run without window beside the window) does not
    // connect: the cores, the pid file and the system proxy stay the first copy's. Once the
    // first copy is gone, the next press takes over.
    void secondCopyDoesNotConnect() {
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->connect());
        const qint64 pid = mainPid(*h.engine);
        static std::vector<std::unique_ptr<VpnEngine>> kept; // tasks of theirs may still wait
        kept.push_back(createEngine(h.setup));
        // Refers to the engine itself and not to the vector's element, so it stays valid if the
        // vector grows.
        VpnEngine& second = *kept.back();
        h.run(second.init());

        h.run(second.connect());
        QCOMPARE(second.state().phase, VpnPhase::error);
        QCOMPARE(second.state().errorTitle, QStringLiteral("Torrelin уже запущен"));
        // An armed retry would let this copy take over by itself later on. Only a new press may do
        // that.
        QVERIFY(!second.parts().recovery.retryPending());
        QVERIFY(second.parts().xray.names().isEmpty());
        // A disconnect in the copy that owns nothing must be harmless too: it may neither restore
        // the proxy nor stop the core of the first one.
        h.run(second.disconnect());
        QVERIFY(h.proxyIsOurs());
        QVERIFY(processRuns(pid));
        QCOMPARE(h.engine->parts().storage.loadPids(), QList<qint64>{pid});

        // Its diagnostics run a probe core of its own without touching the first one's record.
        h.run([](VpnEngine* e) -> QCoro::Task<void> { co_await e->diagnose(); }(&second));
        QCOMPARE(h.engine->parts().storage.loadPids(), QList<qint64>{pid});

        h.run(h.engine->shutdown());
        QVERIFY(h.proxyRestored());
        // The same object that was turned away now connects, so ownership is tried again at the
        // press and not settled once in init().
        h.run(second.connect());
        QCOMPARE(second.state().phase, VpnPhase::protected_);
        QVERIFY(h.proxyIsOurs(&second));
        QCOMPARE(second.parts().storage.loadPids(), QList<qint64>{mainPid(second)});
        h.run(second.shutdown());
        QVERIFY(h.proxyRestored());
        QVERIFY(childProcessesOf(fakeCorePath()).isEmpty());
    }

    // A crash left the system proxy at its ports. The start leaves it, as it changes nothing
    // the window first shows; the call after the first frame restores it. A connect before that
    // call restores it before its own core starts, and the late call then leaves the new core
    // and proxy alone.
    void leftoversClearedAfterTheStart_data() {
        QTest::addColumn<bool>("connectFirst");
        QTest::newRow("after the first frame") << false;
        QTest::newRow("by a connect before it") << true;
    }
    void leftoversClearedAfterTheStart() {
        QFETCH(bool, connectFirst);
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        {
            // Works on the same folder and the same in-memory system as the harness, so the engine
            // later finds both the saved settings and a proxy still pointing at ports 1080 and
            // 1081.
            SysProxy crashed(Storage(h.dir.path()), h.os, h.os);
            crashed.setGuardCommand(QStringLiteral("torrelin --minimized"));
            QVERIFY(crashed.enable(1080, 1081)); // the process dies here: no disable
        }
        h.start();
        // Both checks say the start did nothing yet: the proxy is still the crashed run's, and the
        // leftovers are not even reported.
        QVERIFY(!h.proxyRestored());
        QCOMPARE(h.logCount(QStringLiteral("найден прокси прошлого запуска")), 0);
        if (connectFirst) {
            h.run(h.engine->connect());
            QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
            const qint64 pid = mainPid(*h.engine);
            // Comes late, when the proxy and the core belong to this run. Clearing by the mere
            // presence of a proxy would cut the new connection, so the pid must still be the one
            // noted above.
            h.engine->clearLeftovers();
            QVERIFY(processRuns(pid));
            QVERIFY(h.proxyIsOurs());
        } else {
            h.engine->clearLeftovers();
            QVERIFY(h.proxyRestored());
        }
        // One entry in both rows: when the connect has cleared the leftovers, the later call must
        // not count them a second time.
        QCOMPARE(h.logCount(QStringLiteral("найден прокси прошлого запуска")), 1);
    }

    void reportTexts() {
        // Without an account.
        {
            EngineHarness h;
            h.start();
            // The head of the report is checked by position, so a line added or moved there fails
            // this part. The log follows after the sixth line.
            const QStringList lines = h.engine->reportText().split('\n');
            QCOMPARE(lines.at(0), QStringLiteral("Torrelin " TORRELIN_VERSION " · Debian 12 · ") +
                                      DeviceInfo::asciiModel(QStringLiteral("Тестовый стенд")));
            QCOMPARE(lines.at(1), QStringLiteral("Устройство: 01234567"));
            QCOMPARE(lines.at(2), QStringLiteral("Подписка до: нет данных"));
            QCOMPARE(lines.at(3), QStringLiteral("Состояние: noAccount; режим: —; маршрут: —"));
            // The value between the two ends is left open, as this part sets no network status.
            // Only the start and the tail of the line are fixed.
            QVERIFY(lines.at(4).startsWith(QStringLiteral("Сеть: ")));
            QVERIFY(lines.at(4).endsWith(QStringLiteral("; ядро: есть; страна: авто; мимо VPN: 0")));
            QCOMPARE(lines.at(5), QStringLiteral("— журнал —"));
        }
        // Connected, with the link showing up in a log line.
        {
            EngineHarness h;
            h.serve("secrettoken42", {h.route(kDe)});
            h.storeAccount("secrettoken42");
            h.start();
            h.run(h.engine->connect());
            // Puts the link into the journal on purpose. The account's token must then be absent
            // from the whole report, log lines included, since users pass the text on.
            torrelin::log.i("test", "ссылка " + h.link("secrettoken42"));
            const QString report = h.engine->reportText();
            // The report is given as the message, so a mismatch prints the full text and not just
            // a failed condition.
            QVERIFY2(
                report.contains(QStringLiteral("Состояние: protected; режим: europe; маршрут: Германия (") +
                                kDe + QStringLiteral(", vless)\n")),
                report.toUtf8().constData());
            QVERIFY(report.contains(QStringLiteral("\nПодписка до: ")));
            QVERIFY(!report.contains(QStringLiteral("secrettoken42")));
            QVERIFY(!report.contains(QStringLiteral("Ошибка (")));
        }
        // Failed.
        {
            EngineHarness h;
            h.serve("k1", {h.route(kDe, fakecore::kDeadOutbound)});
            h.storeAccount("k1");
            h.start();
            h.run(h.engine->connect());
            const QString report = h.engine->reportText();
            QVERIFY(report.contains(QStringLiteral("\nСостояние: error; режим: —; маршрут: —\n")));
            // The line joins the kind in brackets, the title and the text with a dash. The
            // connected report above must have no such line.
            QVERIFY(report.contains(
                QStringLiteral("\nОшибка (allDown): Не удалось подключиться — Все маршруты сейчас "
                               "недоступны. Попробуем ещё раз или нажмите «Повторить».\n")));
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included at the end of
// it; without that the class has no meta-object and the program does not link.
TORRELIN_TEST_MAIN(EngineTest)
#include "engine.moc"
