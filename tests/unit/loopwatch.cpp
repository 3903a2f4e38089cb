// The test harness itself: runTask must fail a test whose coroutine blocks the event loop
// while it waits, and must not fail one that only waits.

#include "support/async.h"
#include "support/testmain.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

using namespace torrelin;
using namespace std::chrono_literals;

using test::pause;

class LoopWatchTest : public QObject {
    Q_OBJECT

private slots:
    void waitingTaskPasses() {
        // Many short waits add up to far more than the limit; none of them blocks.
        auto task = []() -> QCoro::Task<int> {
            int turns = 0;
            for (int i = 0; i < 40; ++i) {
                co_await pause(10ms);
                ++turns;
            }
            co_return turns;
        };
        QCOMPARE(test::runTask(task()), 40);
    }

    void stalledLoopInsideTheTaskFails_data() {
        QTest::addColumn<QString>("stall");
        QTest::addColumn<bool>("stallLast");
        QTest::addColumn<int>("blockedAtLeast");
        QTest::addColumn<int>("busyAtLeast");
        // Where the system does not say how long the thread ran, work too reads as a block.
        const bool split = test::threadTimes().has_value();
        // A process waited for synchronously: the thread sleeps in the kernel.
        QTest::newRow("process wait between two waits") << "process" << false << 400 << 0;
        QTest::newRow("process wait right before the end") << "process" << true << 400 << 0;
        QTest::newRow("sleep") << "sleep" << false << 400 << 0;
        // Work that keeps the processor: the thread runs, the loop does not turn.
        QTest::newRow("busy loop") << "spin" << false << (split ? 0 : 400) << (split ? 400 : 0);
        // Neither part alone is over the limit; together they are.
        QTest::newRow("sleep, then work") << "mixed" << false << (split ? 150 : 300) << (split ? 150 : 0);
    }
    void stalledLoopInsideTheTaskFails() {
        QFETCH(QString, stall);
        QFETCH(bool, stallLast);
        QFETCH(int, blockedAtLeast);
        QFETCH(int, busyAtLeast);
        // `ms` of the thread's own processor time, however busy the machine is.
        const auto spin = [](qint64 ms) {
            const auto cpu = [] {
                const auto times = test::threadTimes();
                return times ? times->running / 1000000 : 0;
            };
            QElapsedTimer spent;
            spent.start();
            const qint64 from = cpu();
            volatile quint64 sum = 0;
            while (test::threadTimes() ? cpu() - from < ms : spent.elapsed() < ms) {
                sum = sum + 1;
            }
        };
        auto task = [spin](QString how, bool last) -> QCoro::Task<void> {
            co_await pause(10ms);
            if (how == QStringLiteral("process")) {
                QProcess sleeper;
                sleeper.start(QStringLiteral("sleep"), {QStringLiteral("0.6")});
                if (sleeper.waitForStarted()) {
                    sleeper.waitForFinished(5000);
                } else {
                    QThread::msleep(600); // no sleep program (Windows): the loop is blocked all the same
                }
            } else if (how == QStringLiteral("sleep")) {
                QThread::msleep(600);
            } else if (how == QStringLiteral("spin")) {
                spin(600);
            } else {
                QThread::msleep(200);
                spin(200);
            }
            if (!last) {
                co_await pause(10ms);
            }
        };
        try {
            test::runTask(task(stall, stallLast));
            QFAIL("a stalled event loop went unnoticed");
        } catch (const std::runtime_error& e) {
            const QRegularExpression shape(
                QStringLiteral("^the event loop was held for \\d+ ms while the task waited "
                               "\\(blocked (\\d+) ms, busy (\\d+) ms; limit \\d+ ms\\)$"));
            const QRegularExpressionMatch parts = shape.match(QString::fromUtf8(e.what()));
            QVERIFY2(parts.hasMatch(), e.what());
            QVERIFY2(parts.captured(1).toInt() >= blockedAtLeast, e.what());
            QVERIFY2(parts.captured(2).toInt() >= busyAtLeast, e.what());
        }
    }

    void theTasksOwnFailureStillComesThroughWhenNothingBlocked() {
        auto task = []() -> QCoro::Task<void> {
            co_await pause(5ms);
            throw std::logic_error("own failure");
        };
        QVERIFY_THROWS_EXCEPTION(std::logic_error, test::runTask(task()));
    }
};

TORRELIN_TEST_MAIN(LoopWatchTest)
#include "loopwatch.moc"
