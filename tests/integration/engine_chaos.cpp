// Randomised interleavings of everything that can happen to the engine at once: presses,
// refreshes, settings and country changes, cores killed from outside, the foreign checks
// flipping between answering and failing, with every check of a live connection on (speed
// tests, the faster-route search, the return from bypass and to the chosen country). Each seed
// is one fixed sequence: the steps, how many of the engine's published states pass between
// them and the checks' periods all come from it; a step follows the engine's own progress,
// not a stretch of wall time, so a machine's speed moves the interleaving less. Whenever the
// engine is quiet the invariants must hold, and after shutdown no core of ours may run or start
// and nothing of ours may stay set.
//
// A handful of seeds run by default; TORRELIN_CHAOS_SEEDS=<n> runs n more (offline, slow).

#include "core/engine/engine.h"

#include "fixtures/fake-core/fakecore.h"
#include "support/corecontrol.h"
#include "support/engineharness.h"
#include "support/testmain.h"

#include <QRandomGenerator>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

struct Flag {
    std::shared_ptr<int> pending = std::make_shared<int>(0);
    void run(QCoro::Task<void> task) {
        *pending += 1;
        launch(
            [](QCoro::Task<void> t, std::shared_ptr<int> count) -> QCoro::Task<void> {
                co_await std::move(t);
                *count -= 1;
            }(std::move(task), pending),
            QStringLiteral("chaos"));
    }
};

} // namespace

class EngineChaosTest : public QObject {
    Q_OBJECT

    void runSeed(quint32 seed) {
        QRandomGenerator rng(seed);
        EngineHarness h;
        // Every check on, at periods of this seed; only the engine's own cores are in play, so
        // the process table tells the whole story.
        const auto between = [&rng](int low, int high) {
            return std::chrono::milliseconds(rng.bounded(low, high));
        };
        EngineTiming& t = h.setup.timing;
        t.watchdogPeriod = between(200, 600);
        t.bypassCheck = between(200, 900);
        t.countryCheck = between(200, 900);
        t.firstMeasureDelay = between(0, 300);
        t.remeasureAfter = between(500, 3000);
        t.netWait = 200ms;
        const QString periods =
            QStringLiteral("watchdog %1, bypass %2, country %3, first speed %4, again %5 ms")
                .arg(t.watchdogPeriod.count())
                .arg(t.bypassCheck.count())
                .arg(t.countryCheck.count())
                .arg(t.firstMeasureDelay.count())
                .arg(t.remeasureAfter.count());
        h.serve("chaos", {h.route(QStringLiteral("🇩🇪 Германия")), h.route(QStringLiteral("🇳🇱 Нидерланды")),
                          h.route(QStringLiteral("🇫🇮 Финляндия"), fakecore::kDeadOutbound),
                          h.route(QStringLiteral("🛡 Обход 1"))});
        h.storeAccount("chaos");
        h.start();
        VpnEngine& e = *h.engine;

        // Lets `count` published states pass (at most `limit`: a quiet engine publishes nothing).
        const auto letPass = [&e](int count, std::chrono::milliseconds limit) {
            int seen = 0;
            const auto counting = QObject::connect(&e, &VpnEngineApi::changed, [&seen] { ++seen; });
            EngineHarness::waitFor([&seen, count] { return seen >= count; }, int(limit.count()));
            QObject::disconnect(counting);
        };

        Flag ops;
        QStringList trace;
        for (int step = 0; step < 30; ++step) {
            const int what = int(rng.bounded(10));
            trace << QString::number(what);
            switch (what) {
            case 0:
            case 1:
                ops.run(e.connect());
                break;
            case 2:
                ops.run(e.disconnect());
                break;
            case 3:
                ops.run(e.toggle());
                break;
            case 4:
                ops.run(e.refresh());
                break;
            case 5: {
                const char* countries[] = {"", "DE", "NL", "FI"};
                const QString c = QString::fromLatin1(countries[rng.bounded(4)]);
                auto next = e.settings().copyWith({.country = c, .clearCountry = c.isEmpty()});
                ops.run(e.updateSettings(next));
                break;
            }
            case 6: {
                auto next = e.settings();
                next.directDomains =
                    rng.bounded(2) ? QStringList{QStringLiteral("example.ru")} : QStringList{};
                ops.run(e.updateSettings(next));
                break;
            }
            case 7:
                if (const auto main = e.xray()[QStringLiteral("main")]; main && main->pid() > 0) {
                    killProcess(main->pid());
                }
                break;
            case 8:
                h.foreignDirectFailures = rng.bounded(2) ? 1000000 : 0;
                break;
            default:
                break;
            }
            letPass(int(rng.bounded(4)), 250ms);
        }
        h.foreignDirectFailures = 0;
        const QString where =
            QStringLiteral("seed %1 (%2), steps %3").arg(seed).arg(periods).arg(trace.join(' '));

        const auto settled = [&] {
            const VpnPhase p = e.state().phase;
            const auto main = e.xray()[QStringLiteral("main")];
            return *ops.pending == 0 && p != VpnPhase::connecting &&
                   (!isConnected(p) || (main && main->alive()));
        };
        QVERIFY2(h.waitFor(settled, 60000), qPrintable(where + QStringLiteral(": did not settle")));
        // The checks keep starting probe cores while connected; between them the engine is
        // quiet, and then the process table, the pid file and the proxy agree with the state.
        QString last;
        const auto quiet = [&] {
            const VpnPhase p = e.state().phase;
            const auto main = e.xray()[QStringLiteral("main")];
            const QList<qint64> expected = main ? QList<qint64>{main->pid()} : QList<qint64>{};
            const QList<qint64> running = childProcessesOf(fakeCorePath());
            const QList<qint64> recorded = e.storage().loadPids();
            const bool proxyOk = h.proxyIsOurs() == isConnected(p) && (isConnected(p) || h.proxyRestored());
            last = QStringLiteral("phase %1, instances %2, running %3, pid file %4, proxy ours %5")
                       .arg(name(p), e.xray().names().join(','))
                       .arg(running.size())
                       .arg(recorded.size())
                       .arg(h.proxyIsOurs());
            return settled() && e.xray().names().size() <= 1 && running == expected && recorded == expected &&
                   proxyOk;
        };
        // A stop still waiting for its process ends within the grace of the runner.
        QVERIFY2(h.waitFor(quiet, 30000), qPrintable(where + QStringLiteral(": ") + last));

        // A fresh connect, and shutdown a while of this seed later: it lands wherever the
        // checks that follow a connect are (a speed test, the ranking and probe cores of a
        // faster route, a return from bypass).
        h.run(e.connect(), 60000);
        letPass(int(rng.bounded(8)), 2500ms);
        h.run(e.shutdown(), 30000);
        QVERIFY2(childProcessesOf(fakeCorePath()).isEmpty(), qPrintable(where));
        QVERIFY2(e.xray().names().isEmpty(), qPrintable(where));
        QVERIFY2(h.proxyRestored(), qPrintable(where));
        // Checks that were on their way when shutdown began finish within a few of their
        // periods and a core's start-up bound; none of them may start a core meanwhile.
        const int window = int(std::max({t.bypassCheck, t.countryCheck, t.watchdogPeriod}).count() * 2 +
                               h.setup.coreTiming.readyBound.count());
        const auto coreAfterShutdown = [&] {
            return !childProcessesOf(fakeCorePath()).isEmpty() || !e.xray().names().isEmpty();
        };
        QVERIFY2(!h.waitFor(coreAfterShutdown, window),
                 qPrintable(where + QStringLiteral(": a core started after shutdown")));
    }

private slots:
    void seeds_data() {
        QTest::addColumn<quint32>("seed");
        // 100011 started a probe core after shutdown when the checks did not look again.
        for (const quint32 seed : {11u, 2024u, 777u, 31337u, 100011u}) {
            QTest::addRow("seed %u", seed) << seed;
        }
        const int more = qEnvironmentVariableIntValue("TORRELIN_CHAOS_SEEDS");
        for (int i = 0; i < more; ++i) {
            const quint32 seed = 100000u + quint32(i);
            QTest::addRow("seed %u", seed) << seed;
        }
    }
    void seeds() {
        QFETCH(quint32, seed);
        runSeed(seed);
    }
};

TORRELIN_TEST_MAIN(EngineChaosTest)
#include "engine_chaos.moc"
