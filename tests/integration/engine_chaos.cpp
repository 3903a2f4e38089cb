// Randomised interleavings of everything that can happen to the engine at once: presses,
// refreshes, settings and country changes, cores killed from outside, the foreign checks
// flipping between answering and failing. Each seed is one fixed sequence; after it settles
// the invariants must hold, and after shutdown nothing of ours may be left running or set.
//
// A handful of seeds run by default; TORRELIN_CHAOS_SEEDS=<n> runs n more (offline, slow).

#include "core/engine/engine.h"

#include "fixtures/fake-core/fakecore.h"
#include "support/corecontrol.h"
#include "support/engineharness.h"
#include "support/testmain.h"

#include <QRandomGenerator>

#include <csignal>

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

bool connectedPhase(VpnPhase p) {
    return p == VpnPhase::protected_ || p == VpnPhase::bypass;
}

} // namespace

class EngineChaosTest : public QObject {
    Q_OBJECT

    void runSeed(quint32 seed) {
        QRandomGenerator rng(seed);
        EngineHarness h;
        // Only the engine's own cores in play, so the process table tells the whole story.
        h.setup.timing.bypassCheck = 1h;
        h.setup.timing.countryCheck = 1h;
        h.setup.timing.netWait = 200ms;
        h.serve("chaos", {h.route(QStringLiteral("🇩🇪 Германия")), h.route(QStringLiteral("🇳🇱 Нидерланды")),
                          h.route(QStringLiteral("🇫🇮 Финляндия"), fakecore::kDeadOutbound),
                          h.route(QStringLiteral("🛡 Обход 1"))});
        h.storeAccount("chaos");
        h.start();
        VpnEngine& e = *h.engine;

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
                    ::kill(static_cast<pid_t>(main->pid()), SIGKILL);
                }
                break;
            case 8:
                h.foreignDirectFailures = rng.bounded(2) ? 1000000 : 0;
                break;
            default:
                break;
            }
            QTest::qWait(int(rng.bounded(250)));
        }
        h.foreignDirectFailures = 0;

        const auto settled = [&] {
            const VpnPhase p = e.state().phase;
            const auto main = e.xray()[QStringLiteral("main")];
            return *ops.pending == 0 && p != VpnPhase::connecting &&
                   (!connectedPhase(p) || (main && main->alive()));
        };
        QVERIFY2(h.waitFor(settled, 60000),
                 qPrintable(QStringLiteral("seed %1 did not settle: ").arg(seed) + trace.join(' ')));
        // A stop still waiting for its process ends within the grace of the runner.
        QTest::qWait(int(h.setup.coreTiming.stopGrace.count()) + 300);
        QVERIFY(h.waitFor(settled, 30000));

        const QString where = QStringLiteral("seed %1, steps %2").arg(seed).arg(trace.join(' '));
        const VpnPhase phase = e.state().phase;
        const auto main = e.xray()[QStringLiteral("main")];
        const QList<qint64> running = childProcessesOf(fakeCorePath());
        QVERIFY2(e.xray().names().size() <= 1, qPrintable(where));
        if (main) {
            QVERIFY2(running == QList<qint64>{main->pid()}, qPrintable(where));
            QVERIFY2(e.storage().loadPids() == QList<qint64>{main->pid()}, qPrintable(where));
        } else {
            QVERIFY2(running.isEmpty(), qPrintable(where));
        }
        QCOMPARE(h.proxyIsOurs(), connectedPhase(phase));
        if (!connectedPhase(phase)) {
            QVERIFY2(h.proxyRestored(), qPrintable(where));
        }

        h.run(e.shutdown(), 30000);
        QVERIFY2(childProcessesOf(fakeCorePath()).isEmpty(), qPrintable(where));
        QVERIFY2(h.proxyRestored(), qPrintable(where));
    }

private slots:
    void seeds_data() {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {11u, 2024u, 777u, 31337u}) {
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
