// Press → protected on loopback, with fixtures that answer at once, and the part of it the
// engine spends outside waiting for the core and the probes (from its own timestamps).

#include "core/engine/engine.h"

#include "support/engineharness.h"
#include "support/testmain.h"

#include <algorithm>

using namespace torrelin;
using namespace torrelin::test;

namespace {

// Sorts its own copy, so the caller's list keeps its run order. The element at size / 2 is the
// true middle of an odd count (index 10 of 21) and the upper of the two middles of an even one; an
// empty list gives 0.
qint64 median(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

class ConnectBench : public QObject {
    Q_OBJECT

private slots:
    void pressToProtected() {
        // Unset, non-numeric, zero and negative values all fall back to 21, so at least one run is
        // made and the min and max below have an element to point at.
        const int runs = qEnvironmentVariableIntValue("TORRELIN_BENCH_RUNS") > 0
                             ? qEnvironmentVariableIntValue("TORRELIN_BENCH_RUNS")
                             : 21;
        EngineHarness h;
        h.serve("bench", {h.route(QStringLiteral("🇩🇪 Германия")), h.route(QStringLiteral("🇳🇱 Нидерланды"))});
        h.storeAccount("bench");
        h.start();
        // Refreshing before the loop keeps that work out of the measured connects.
        h.run(h.engine->refresh());
        QList<qint64> total;
        QList<qint64> waited;
        QList<qint64> overhead;
        for (int i = 0; i < runs; ++i) {
            h.run(h.engine->connect());
            // A failed check returns from the test at once, so no summary is printed from a
            // partial set.
            QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
            const auto times = h.engine->lastConnectTimes();
            QVERIFY(times);
            total << times->total;
            waited << times->waited;
            // Subtracted per run, because medians do not subtract: totals 10, 20, 30 with waits 9,
            // 5, 25 give overheads 1, 15, 5, whose median is 5, not 20 - 9.
            overhead << times->total - times->waited;
            // Each run has to end disconnected so that the next one measures a full connect.
            h.run(h.engine->disconnect());
        }
        qInfo().noquote() << QStringLiteral(
                                 "connect: %1 runs; press → protected median %2 ms (min %3); waiting "
                                 "for core and probes median %4 ms; engine's own part median %5 ms "
                                 "(min %6, max %7)")
                                 .arg(runs)
                                 .arg(median(total))
                                 .arg(*std::min_element(total.begin(), total.end()))
                                 .arg(median(waited))
                                 .arg(median(overhead))
                                 .arg(*std::min_element(overhead.begin(), overhead.end()))
                                 .arg(*std::max_element(overhead.begin(), overhead.end()));
    }
};

TORRELIN_TEST_MAIN(ConnectBench)
#include "connect.moc"
