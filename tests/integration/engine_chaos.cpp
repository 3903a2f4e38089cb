// Randomised interleavings of everything that can happen to the engine at once: presses,
// refreshes, settings and country changes, cores killed from outside, the foreign checks
// flipping between answering and failing, and the checks of a live connection (watchdog,
// speed tests, the faster-route search, the return from bypass and to the chosen country).
// Each seed is one fixed sequence, and nothing of it hangs on wall time: the checks run when a
// step runs them, "now" is a clock the steps move, and a step lands at a point of the engine's
// own progress, chosen by the seed: at once after the one before, at the n-th published state
// (from inside its listener), or once nothing the engine launched is still running. Whenever
// the engine is quiet the invariants must hold, and after shutdown no core of ours may run or
// start and nothing of ours may stay set.
//
// A handful of seeds run by default; TORRELIN_CHAOS_SEEDS=<n> runs n more (offline, slow).
// TORRELIN_CHAOS_PLANT=1 plants a fault that some seeds meet and others do not; every rerun
// fails the same seeds with the same messages.

#include "core/engine/engine.h"

#include "fixtures/fake-core/fakecore.h"
#include "support/corecontrol.h"
#include "support/engineharness.h"
#include "support/testmain.h"

#include <QRandomGenerator>
#include <QScopeGuard>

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

// Nothing launched, by the engine or by us, is still running: what happens next begins with a
// step (every timer of the engine is an hour away).
bool quiet() {
    return launchedTasksRunning() == 0;
}

// TORRELIN_CHAOS_PLANT=1: a fault planted on purpose, to show that a failing seed fails again.
bool plantedFault() {
    static const bool planted = qEnvironmentVariableIntValue("TORRELIN_CHAOS_PLANT") == 1;
    return planted;
}

} // namespace

class EngineChaosTest : public QObject {
    Q_OBJECT

    // One step of a seed: what happens, and when the step after it lands.
    struct Step {
        int what = 0;
        quint32 choice = 0;   // the country, the domains, the foreign checks' answer
        qint64 advanceMs = 0; // the clock moves this far first
        // At once, at the n-th published state, at the n-th core the runner takes on, or once
        // nothing launched is running.
        enum class Then { atOnce, afterStates, afterStarts, whenQuiet } then = Then::atOnce;
        int events = 0;
    };

    void runSeed(quint32 seed) {
        // The seed's draws, in this order: the run's timing, the plan, then where shutdown lands.
        QRandomGenerator rng(seed);
        EngineHarness h;
        auto offset = std::make_shared<qint64>(0);
        _arm(h, offset, rng);
        const QList<Step> plan = _plan(rng);
        Flag ops;
        QString where;
        inOrder([&] { _runPlan(seed, h, plan, ops, *offset, where); }, [&] { _checkQuiet(h, where); },
                [&] { _shutdownAtSeedPoint(h, ops, rng, where); });
    }

    // The harness on a clock the steps move. Every check armed, but run by the steps, never by
    // their periods; only the engine's own cores are in play, so the process table tells the
    // whole story.
    static void _arm(EngineHarness& h, const std::shared_ptr<qint64>& offset, QRandomGenerator& rng) {
        const QDateTime base = QDateTime::currentDateTime();
        h.setup.clock = [offset, base] { return base.addMSecs(*offset); };
        EngineTiming& t = h.setup.timing;
        t.watchdogPeriod = 1h;
        t.bypassCheck = 1h;
        t.countryCheck = 1h;
        t.netWait = 1h;
        t.firstMeasureDelay = 0ms;
        t.sleepGap = 90s;
        t.remeasureAfter = std::chrono::milliseconds(rng.bounded(30000, 600000));
        h.serve("chaos", {h.route(QStringLiteral("🇩🇪 Германия")), h.route(QStringLiteral("🇳🇱 Нидерланды")),
                          h.route(QStringLiteral("🇫🇮 Финляндия"), fakecore::kDeadOutbound),
                          h.route(QStringLiteral("🛡 Обход 1"))});
        h.storeAccount("chaos");
        h.start();
    }

    static QList<Step> _plan(QRandomGenerator& rng) {
        QList<Step> plan;
        for (int i = 0; i < 30; ++i) {
            Step s;
            s.what = int(rng.bounded(13));
            s.choice = rng.generate();
            // Mostly within a check's period; now and then a gap the watchdog reads as sleep.
            s.advanceMs =
                rng.bounded(8) == 0 ? qint64(rng.bounded(100000, 200000)) : qint64(rng.bounded(0, 60000));
            s.then = Step::Then(rng.bounded(4));
            s.events = s.then == Step::Then::afterStarts ? int(rng.bounded(1, 3)) : int(rng.bounded(1, 4));
            plan << s;
        }
        return plan;
    }

    // What one step does, after moving the clock.
    static void _act(const Step& s, EngineHarness& h, Flag& ops, qint64& offset) {
        VpnEngine& e = *h.engine;
        offset += s.advanceMs;
        switch (s.what) {
        case 0:
        case 1:
            ops.run(e.connect());
            break;
        case 2:
            // The planted fault: a disconnect pressed during a connect leaves the user's proxy
            // settings changed. Which seeds meet it is the interleaving's doing alone.
            if (plantedFault() && e.state().phase == VpnPhase::connecting) {
                h.os.lan.bypass = std::string("planted");
            }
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
            const QString c = QString::fromLatin1(countries[s.choice % 4]);
            auto next = e.settings().copyWith({.country = c, .clearCountry = c.isEmpty()});
            ops.run(e.updateSettings(next));
            break;
        }
        case 6: {
            auto next = e.settings();
            next.directDomains = s.choice % 2 ? QStringList{QStringLiteral("example.ru")} : QStringList{};
            ops.run(e.updateSettings(next));
            break;
        }
        case 7:
            // Until the engine has seen the end: the exit is part of this step, not of a later one.
            if (const auto main = e.parts().xray[QStringLiteral("main")]; main && main->pid() > 0) {
                ops.run([](std::shared_ptr<XrayInstance> core) -> QCoro::Task<void> {
                    killProcess(core->pid());
                    co_await core->waitExited(10s);
                }(main));
            }
            break;
        case 8:
            h.foreignDirectFailures = s.choice % 2 ? 1000000 : 0;
            break;
        case 9:
            ops.run(e.runCheck(ConnectionWatch::Check::watchdog));
            break;
        case 10:
            ops.run(e.runCheck(ConnectionWatch::Check::bypass));
            break;
        case 11:
            ops.run(e.runCheck(ConnectionWatch::Check::country));
            break;
        default:
            break;
        }
    }

    // The plan's steps, each landing where the one before it says; `where` names the seed and
    // the steps taken, for every message after.
    static void _runPlan(quint32 seed, EngineHarness& h, const QList<Step>& plan, Flag& ops, qint64& offset,
                         QString& where) {
        VpnEngine& e = *h.engine;
        int done = 0;
        // While a step waits for published states or core starts: which, and how many more.
        Step::Then waitingFor = Step::Then::atOnce;
        int eventsLeft = 0;
        QStringList trace;
        // Runs steps from `done` until one waits; a step waiting for events arms the counter.
        const std::function<void()> runSteps = [&] {
            while (done < plan.size()) {
                const Step& s = plan[done++];
                trace << QString::number(s.what);
                _act(s, h, ops, offset);
                if (s.then == Step::Then::afterStates || s.then == Step::Then::afterStarts) {
                    waitingFor = s.then;
                    eventsLeft = s.events;
                    return;
                }
                if (s.then == Step::Then::whenQuiet) {
                    return;
                }
            }
        };
        const auto seen = [&](Step::Then kind) {
            if (waitingFor == kind && eventsLeft > 0 && --eventsLeft == 0) {
                waitingFor = Step::Then::atOnce;
                runSteps();
            }
        };
        const auto counting =
            QObject::connect(&e, &VpnEngineApi::changed, [&] { seen(Step::Then::afterStates); });
        e.parts().xray.setOnStart([&](const QString&) { seen(Step::Then::afterStarts); });
        // Ends the connection and the listener however this returns: they refer to this frame.
        const auto unhook = qScopeGuard([&] {
            QObject::disconnect(counting);
            e.parts().xray.setOnStart({});
            h.foreignDirectFailures = 0;
        });
        runSteps();
        // A step waiting for events that never come (the engine went quiet first) goes on then.
        while (true) {
            QVERIFY2(h.waitFor(quiet, 60000),
                     qPrintable(
                         QStringLiteral("seed %1, steps %2: did not settle").arg(seed).arg(trace.join(' '))));
            if (done == plan.size()) {
                break;
            }
            waitingFor = Step::Then::atOnce;
            eventsLeft = 0;
            runSteps();
        }
        where = QStringLiteral("seed %1, steps %2").arg(seed).arg(trace.join(' '));
    }

    // Quiet, the process table, the pid file and the proxy agree with the state.
    static void _checkQuiet(EngineHarness& h, const QString& where) {
        VpnEngine& e = *h.engine;
        const VpnPhase p = e.state().phase;
        const auto main = e.parts().xray[QStringLiteral("main")];
        const QList<qint64> expected = main ? QList<qint64>{main->pid()} : QList<qint64>{};
        const QString last = QStringLiteral("phase %1, instances %2, running %3, pid file %4, proxy ours %5")
                                 .arg(name(p), e.parts().xray.names().join(','))
                                 .arg(childProcessesOf(fakeCorePath()).size())
                                 .arg(e.parts().storage.loadPids().size())
                                 .arg(h.proxyIsOurs());
        QVERIFY2(p != VpnPhase::connecting, qPrintable(where + QStringLiteral(": ") + last));
        QVERIFY2(!isConnected(p) || (main && main->alive()), qPrintable(where + QStringLiteral(": ") + last));
        QVERIFY2(e.parts().xray.names().size() <= 1, qPrintable(where + QStringLiteral(": ") + last));
        QVERIFY2(childProcessesOf(fakeCorePath()) == expected,
                 qPrintable(where + QStringLiteral(": ") + last));
        QVERIFY2(e.parts().storage.loadPids() == expected, qPrintable(where + QStringLiteral(": ") + last));
        QVERIFY2(h.proxyIsOurs() == isConnected(p) && (isConnected(p) || h.proxyRestored()),
                 qPrintable(where + QStringLiteral(": ") + last));
    }

    // A fresh connect, and shutdown at a point of this seed from the press on: the connect
    // itself, the speed test after it, the probe cores of a faster route, a switch to it. From
    // then on the runner may take on no core, not even one that ends soon after.
    static void _shutdownAtSeedPoint(EngineHarness& h, Flag& ops, QRandomGenerator& rng,
                                     const QString& where) {
        VpnEngine& e = *h.engine;
        h.run(e.disconnect(), 30000);
        // Where it lands: at the n-th published state, core the runner takes on, or connection
        // a route's server accepts (a ranking by TCP, the connect's or a faster route's).
        enum Landing { atState, atStart, atRanking };
        const auto kind = Landing(rng.bounded(3));
        const int landing = kind == atState ? int(rng.bounded(0, 12)) : int(rng.bounded(1, 5));
        int passed = 0;
        bool shutDown = false;
        QStringList startedAfter;
        const auto closing = [&] {
            shutDown = true;
            ops.run(e.shutdown());
        };
        const auto at = [&](Landing event) {
            if (!shutDown && event == kind && ++passed >= landing) {
                closing();
            }
        };
        const auto atStates = QObject::connect(&e, &VpnEngineApi::changed, [&] { at(atState); });
        const auto atRankings =
            QObject::connect(&h.reach, &QTcpServer::newConnection, [&] { at(atRanking); });
        e.parts().xray.setOnStart([&](const QString& name) {
            if (shutDown) {
                startedAfter << name;
            }
            at(atStart);
        });
        const auto unhook = qScopeGuard([&] {
            QObject::disconnect(atStates);
            QObject::disconnect(atRankings);
            e.parts().xray.setOnStart({});
        });
        ops.run(e.connect());
        if (landing == 0) {
            closing();
        }
        const QString closed = where + QStringLiteral(", shutdown at %1 %2")
                                           .arg(landing)
                                           .arg(kind == atStart     ? QStringLiteral("core starts")
                                                : kind == atRanking ? QStringLiteral("accepted connections")
                                                                    : QStringLiteral("states"));
        QVERIFY2(h.waitFor(quiet, 60000), qPrintable(closed + QStringLiteral(": did not settle")));
        QObject::disconnect(atStates);
        QObject::disconnect(atRankings);
        if (!shutDown) {
            closing(); // the search ended before the chosen point
            QVERIFY2(h.waitFor(quiet, 60000), qPrintable(closed + QStringLiteral(": did not close")));
        }
        e.parts().xray.setOnStart({});
        QVERIFY2(startedAfter.isEmpty(),
                 qPrintable(closed + QStringLiteral(": a core started after shutdown: ") +
                            startedAfter.join(',')));
        QVERIFY2(childProcessesOf(fakeCorePath()).isEmpty(), qPrintable(closed));
        QVERIFY2(e.parts().xray.names().isEmpty(), qPrintable(closed));
        QVERIFY2(h.proxyRestored(), qPrintable(closed));
    }

private slots:
    void seeds_data() {
        QTest::addColumn<quint32>("seed");
        // 100003: a disconnect run from the listener of the last connect step; the connect went on
        // to switch the proxy on and report "protected" with no core.
        const QList<quint32> fixed{11u, 2024u, 777u, 31337u, 100011u, 100003u};
        for (const quint32 seed : fixed) {
            QTest::addRow("seed %u", seed) << seed;
        }
        // The seeds found this way that stay above are not run twice under one name.
        const int more = qEnvironmentVariableIntValue("TORRELIN_CHAOS_SEEDS");
        for (int i = 0; i < more; ++i) {
            const quint32 seed = 100000u + quint32(i);
            if (!fixed.contains(seed)) {
                QTest::addRow("seed %u", seed) << seed;
            }
        }
    }
    void seeds() {
        QFETCH(quint32, seed);
        runSeed(seed);
    }
};

TORRELIN_TEST_MAIN(EngineChaosTest)
#include "engine_chaos.moc"
