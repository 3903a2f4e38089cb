// The engine's work on a live connection over the fixtures: speed measurements (routes of the
// fake core paced to a chosen rate), the switch to a faster route, the re-measure that only
// runs while the window is on screen, and the core restart when the direct list changes.

#include "core/engine/engine.h"

#include "fixtures/fake-core/fakecore.h"
#include "support/async.h"
#include "support/corecontrol.h"
#include "support/engineharness.h"
#include "support/enginesuite.h"
#include "support/testmain.h"

#include <httplib.h>

#include <QFile>
#include <QSignalSpy>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// 1000 kB/s: 8 Mbit/s at most. An unpaced loopback route measures ten times that even on a
// loaded machine, so the 1.3× switch threshold is never a near thing.
constexpr int kSlowKbps = 1000;

int speedRequests(EngineHarness& h) {
    return int(h.probes.speedCdn.requests().size() + h.probes.speedFile.requests().size());
}

} // namespace

class EngineWatchTest : public QObject {
    Q_OBJECT

private slots:
    // After the first measurement the three best other routes are measured through probe
    // cores; a clearly faster one replaces the live route without the system proxy going off.
    void fasterRoute_data() {
        QTest::addColumn<bool>("liveIsSlow");
        QTest::newRow("slow live route is replaced") << true;
        QTest::newRow("fast live route stays") << false;
    }

    void fasterRoute() {
        QFETCH(bool, liveIsSlow);
        EngineHarness h;
        h.setup.timing.firstMeasureDelay = 50ms;
        const QString slow = QString::fromLatin1(fakecore::kThrottledOutbound);
        h.serve("k1", {liveIsSlow ? h.route(kAuto, slow, kSlowKbps) : h.route(kAuto),
                       liveIsSlow ? h.route(kDe) : h.route(kDe, slow, kSlowKbps)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->connect());
        QCOMPARE(h.engine->state().route, QStringLiteral("Авто · Европа"));
        const qint64 firstPid = mainPid(*h.engine);

        // The search ends by remembering the route it settled on.
        const auto best = [&] { return h.engine->parts().storage.readJson(QStringLiteral("best.json")); };
        QVERIFY(h.waitFor([&] { return best().has_value(); }));
        const Json entry = (*best())["europe"];
        QCOMPARE(QString::fromStdString(entry["remarks"].get<std::string>()), liveIsSlow ? kDe : kAuto);
        QVERIFY(entry["mbps"].is_number());

        if (liveIsSlow) {
            QCOMPARE(h.logCount(QStringLiteral("нашёлся быстрее: ") + kDe), 1);
            QCOMPARE(h.logCount(QStringLiteral("маршрут заменён: ") + kAuto + QStringLiteral(" → ") + kDe),
                     1);
            QCOMPARE(h.engine->state().route, QStringLiteral("Германия"));
            QVERIFY(mainPid(*h.engine) != firstPid);
            QVERIFY(!processRuns(firstPid));
        } else {
            QCOMPARE(h.logCount(QStringLiteral("нашёлся быстрее")), 0);
            QCOMPARE(h.engine->state().route, QStringLiteral("Авто · Европа"));
            QCOMPARE(mainPid(*h.engine), firstPid);
        }
        // The shown speed is the live route's, and the connection never went down.
        QVERIFY(h.engine->state().downMbps.has_value());
        QCOMPARE(double(entry["mbps"].get<double>()), *h.engine->state().downMbps);
        QCOMPARE(h.phases(), (QList<VpnPhase>{VpnPhase::ready, VpnPhase::connecting, VpnPhase::protected_}));
        QVERIFY(h.proxyIsOurs());
        QCOMPARE(h.logCount(QStringLiteral("отключено (")), 0);
        QCOMPARE(childProcessesOf(fakeCorePath()).size(), 1); // probe cores are gone
    }

    // A press measures the live route; a second press meanwhile shares the same download;
    // without a connection nothing is measured.
    void measureSpeed() {
        EngineHarness h;
        h.serve("k1", {h.route(kDe, QString::fromLatin1(fakecore::kThrottledOutbound), kSlowKbps)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->measureSpeed());
        QCOMPARE(speedRequests(h), 0);
        QVERIFY(!h.engine->state().downMbps);

        h.run(h.engine->connect());
        auto first = std::make_shared<bool>(false);
        launch(
            [](VpnEngine* e, std::shared_ptr<bool> done) -> QCoro::Task<void> {
                co_await e->measureSpeed();
                *done = true;
            }(h.engine.get(), first),
            QStringLiteral("test"));
        QVERIFY(h.engine->state().speedBusy);
        h.run(h.engine->measureSpeed());
        QVERIFY(h.waitFor([&] { return *first; }));
        QCOMPARE(speedRequests(h), 1);

        const ConnState s = h.engine->state();
        QVERIFY(!s.speedBusy);
        QVERIFY(s.downMbps.has_value());
        QVERIFY(s.speedAt.has_value());
        // Paced at 8 Mbit/s: the figure is the route's, not the loopback's (about 100). The
        // measurement's clock starts with the first piece, so it reads somewhat above the pace.
        QVERIFY2(*s.downMbps > 0.5 && *s.downMbps < 12.0, qPrintable(QString::number(*s.downMbps)));
        QCOMPARE(h.logCount(QStringLiteral("(по нажатию)")), 1);
    }

    // The speed is measured again once it is ten minutes old, and only while the window is
    // on screen; coming back on screen with a stale figure measures at once.
    void remeasureOnlyOnScreen() {
        EngineHarness h;
        auto offset = std::make_shared<qint64>(0);
        const QDateTime base = QDateTime::currentDateTime();
        h.setup.clock = [offset, base] { return base.addMSecs(*offset); };
        h.setup.timing.remeasureAfter = 10min;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        int ticks = 0;
        QObject::connect(h.engine.get(), &VpnEngine::tickDone, h.engine.get(), [&ticks] { ++ticks; });
        const auto waitTicks = [&](int n) {
            const int until = ticks + n;
            return h.waitFor([&] { return ticks >= until; });
        };
        const QString remeasure = QStringLiteral("(перезамер)");

        h.engine->setOnScreen(false);
        h.run(h.engine->connect());
        QVERIFY(waitTicks(3));
        QCOMPARE(h.logCount(remeasure), 0);
        QCOMPARE(speedRequests(h), 0);

        h.engine->setOnScreen(true);
        QVERIFY(h.waitFor([&] { return h.logCount(remeasure) == 1; }));

        *offset += 5 * 60000;
        QVERIFY(waitTicks(3));
        QVERIFY(!h.engine->state().speedBusy);
        QCOMPARE(h.logCount(remeasure), 1);

        *offset += 6 * 60000;
        QVERIFY(h.waitFor([&] { return h.logCount(remeasure) == 2; }));

        h.engine->setOnScreen(false);
        QVERIFY(h.waitFor([&] { return !h.engine->state().speedBusy; }));
        *offset += 11 * 60000;
        QVERIFY(waitTicks(3));
        QVERIFY(!h.engine->state().speedBusy);
        QCOMPARE(h.logCount(remeasure), 2);
        QVERIFY(h.connected());
    }

    // A changed direct list restarts the live core with the new rules and keeps the
    // connection up; other settings leave the core alone.
    void directListChange_data() {
        QTest::addColumn<bool>("changeDirect");
        QTest::newRow("direct list changed") << true;
        QTest::newRow("only auto-connect changed") << false;
    }

    void directListChange() {
        QFETCH(bool, changeDirect);
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->connect());
        const qint64 pid = mainPid(*h.engine);

        AppSettings next = h.engine->settings();
        if (changeDirect) {
            next.directDomains << QStringLiteral("bank.example.ru");
        } else {
            next.autoConnect = !next.autoConnect;
        }
        h.run(h.engine->updateSettings(next));

        const auto main = h.engine->parts().xray[QStringLiteral("main")];
        QVERIFY(main && main->alive());
        QFile config(main->configPath());
        QVERIFY(config.open(QIODevice::ReadOnly));
        const bool ruleInConfig = config.readAll().contains("bank.example.ru");
        QCOMPARE(ruleInConfig, changeDirect);
        QCOMPARE(mainPid(*h.engine) != pid, changeDirect);
        QCOMPARE(processRuns(pid), !changeDirect);
        QCOMPARE(h.logCount(QStringLiteral("ядро перезапущено с новыми настройками")), changeDirect ? 1 : 0);
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        QCOMPARE(h.phases(), (QList<VpnPhase>{VpnPhase::ready, VpnPhase::connecting, VpnPhase::protected_}));
        QVERIFY(h.proxyIsOurs());
        // The restarted core carries traffic.
        TargetServer target;
        QCOMPARE(getViaHttpProxy(*h.engine->tunnelPort(), target.url("/hello")).body,
                 std::string(TargetServer::kHelloBody));
    }

    // A check that was waiting when the connection stopped goes no further: the return from
    // bypass, held at its direct foreign check, starts no probe core after a disconnect or
    // after shutdown.
    void checkHeldAcrossAStopStartsNoCore_data() {
        QTest::addColumn<bool>("shutdown");
        QTest::newRow("disconnect") << false;
        QTest::newRow("shutdown") << true;
    }
    void checkHeldAcrossAStopStartsNoCore() {
        QFETCH(bool, shutdown);
        EngineHarness h;
        h.setup.timing.watchdogPeriod = 1h; // the bypass check is the only one that runs
        h.serve("k1", {h.route(kDe), h.route(QStringLiteral("🛡 Обход 1"))});
        h.storeAccount("k1");
        h.start();
        h.setNetwork(NetStatus::jammed);
        h.run(h.engine->connect());
        QCOMPARE(h.engine->state().phase, VpnPhase::bypass);

        std::atomic<bool> release{false};
        const int before = int(h.probes.foreignA.requests().size());
        for (TestServer* foreign : {&h.probes.foreignA, &h.probes.foreignB}) {
            foreign->route(ProbeServers::k204Path,
                           [&release, foreign](const httplib::Request&, httplib::Response& response) {
                               while (!release && foreign->pause(10ms)) {
                               }
                               response.status = 204;
                           });
        }
        QVERIFY(h.waitFor([&] { return int(h.probes.foreignA.requests().size()) > before; }));
        if (shutdown) {
            h.run(h.engine->shutdown());
        } else {
            h.run(h.engine->disconnect());
        }
        QSignalSpy ended(h.engine.get(), &VpnEngine::tickDone);
        release = true;
        QVERIFY(ended.wait(10000));
        QCOMPARE(h.logCount(QStringLiteral(" xray-probe-")), 0);
        QVERIFY(h.engine->parts().xray.names().isEmpty());
        QVERIFY(childProcessesOf(fakeCorePath()).isEmpty());
        QVERIFY(h.proxyRestored());
    }
};

TORRELIN_TEST_MAIN(EngineWatchTest)
#include "engine_watch.moc"
