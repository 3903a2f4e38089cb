// The checks of a live connection: one round at a time per check, timers that replace each
// other and stop together, and the wake-up gap the watchdog reads.

#include "core/engine/connectionwatch.h"

#include "support/testmain.h"

using namespace torrelin;
using namespace std::chrono_literals;
using Check = ConnectionWatch::Check;

class ConnectionWatchTest : public QObject {
    Q_OBJECT

private slots:
    void tickGap_data() {
        QTest::addColumn<qint64>("sinceLast"); // -1: the first tick, nothing marked before
        QTest::addColumn<qint64>("gap");
        QTest::addColumn<bool>("slept");
        QTest::newRow("first tick") << qint64(-1) << qint64(0) << false;
        QTest::newRow("on time") << qint64(15000) << qint64(15000) << false;
        QTest::newRow("at the bound") << qint64(60000) << qint64(60000) << false;
        // The bound itself still counts as on time: 60000 ms is no sleep, 60001 ms is.
        QTest::newRow("past the bound") << qint64(60001) << qint64(60001) << true;
        QTest::newRow("clock set back") << qint64(-5000) << qint64(-5000) << false;
    }
    void tickGap() {
        QFETCH(qint64, sinceLast);
        QFETCH(qint64, gap);
        QFETCH(bool, slept);
        ConnectionWatch watch;
        const QDateTime now(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
        // The mark is set back from a fixed time, so no real clock is involved: 15000 marks
        // 11:59:45, and -5000 marks 12:00:05, which gives a negative gap.
        if (sinceLast != -1) {
            watch.markStart(now.addMSecs(-sinceLast));
        }
        const ConnectionWatch::Tick tick = watch.tick(now, 60s);
        QCOMPARE(tick.gapMs, gap);
        QCOMPARE(tick.slept, slept);
        // The next tick counts from this one.
        QCOMPARE(watch.tick(now.addSecs(15), 60s).gapMs, qint64(15000));
    }

    void oneRoundAtATimePerCheck() {
        ConnectionWatch watch;
        int done = 0;
        {
            // The returned holder is the round: the check stays busy while it lives, and the
            // callback runs when it ends.
            auto first = watch.begin(Check::bypass, [&done] { ++done; });
            QVERIFY(first);
            QVERIFY(watch.busy(Check::bypass));
            // A refused begin must not run its callback either, or done would be 2 after the block
            // instead of 1.
            QVERIFY(!watch.begin(Check::bypass, [&done] { ++done; }));
            // Other checks run beside it.
            QVERIFY(watch.begin(Check::country));
            // The country round was a temporary and ended with the statement above.
            QVERIFY(!watch.busy(Check::country));
            // A round handed on ends once, with its last holder.
            auto moved = std::move(first);
            // Resetting the holder that was moved from must not end the round, which now belongs
            // to moved.
            first.reset();
            QVERIFY(watch.busy(Check::bypass));
            QCOMPARE(done, 0);
        }
        QVERIFY(!watch.busy(Check::bypass));
        QCOMPARE(done, 1);
        QVERIFY(watch.begin(Check::bypass));
    }

    void timersReplaceAndStopTogether() {
        ConnectionWatch watch;
        QObject context;
        int earlier = 0;
        int later = 0;
        // Starting the same check again replaces its timer, so this first callback must never
        // fire.
        watch.start(Check::watchdog, 5ms, &context, [&earlier] { ++earlier; });
        watch.start(Check::watchdog, 5ms, &context, [&later] { ++later; });
        watch.start(Check::country, 5ms, &context, [] {});
        // Several ticks prove that the timer repeats, and they give the replaced one time to fire
        // if it were still alive.
        QTRY_VERIFY(later >= 3);
        QCOMPARE(earlier, 0);

        // Set to a nonzero value so that the reset done by stopAll can be seen. Stopping a single
        // check leaves the other timer running.
        watch.bypassStreak = 1;
        watch.stop(Check::country);
        QVERIFY(!watch.running(Check::country));
        QVERIFY(watch.running(Check::watchdog));
        watch.stopAll();
        QVERIFY(!watch.running(Check::watchdog));
        QVERIFY(!watch.anyRunning());
        QCOMPARE(watch.bypassStreak, 0);
    }
};

TORRELIN_TEST_MAIN(ConnectionWatchTest)
#include "connectionwatch.moc"
