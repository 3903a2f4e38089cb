// The test harness itself: runTask must fail a test whose coroutine blocks the event loop
// while it waits, and must not fail one that only waits.

#include "support/async.h"
#include "support/testmain.h"

#include <QCoroTimer>
#include <QProcess>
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

    void blockingCallInsideTheTaskFails_data() {
        QTest::addColumn<bool>("blockLast");
        QTest::newRow("between two waits") << false;
        QTest::newRow("right before the end") << true;
    }
    void blockingCallInsideTheTaskFails() {
        QFETCH(bool, blockLast);
        // The kind of call the check exists for: a process waited for synchronously.
        auto task = [](bool last) -> QCoro::Task<void> {
            co_await pause(10ms);
            QProcess sleeper;
            sleeper.start(QStringLiteral("sleep"), {QStringLiteral("0.6")});
            if (sleeper.waitForStarted()) {
                sleeper.waitForFinished(5000);
            } else {
                QThread::msleep(600); // no sleep program (Windows): the loop is blocked all the same
            }
            if (!last) {
                co_await pause(10ms);
            }
        };
        try {
            test::runTask(task(blockLast));
            QFAIL("a blocked event loop went unnoticed");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QByteArray(e.what()).startsWith("the event loop was blocked for "), e.what());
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
