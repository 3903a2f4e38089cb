/*
 * Exercises the coroutine helpers: launch, which starts a task nobody awaits, SerialQueue with
 * waitIdle, which hands out turns, and SharedTask, which lets overlapping callers share a run. The
 * tests build coroutine lambdas over local counters and traces, make them overlap with short
 * pauses and drive them to the end from the test body. QCoro tasks start eagerly: calling a
 * coroutine runs it up to its first suspension, so the order in which tasks are created, not the
 * order in which they are awaited, decides who queues first or whose work is shared.
 */
#include "core/base/async.h"
#include "core/base/log.h"

#include "support/async.h"
#include "support/testmain.h"

#include <QCoroTimer>
#include <QTimer>

using namespace torrelin;
using namespace std::chrono_literals;

using test::pause;

class AsyncTest : public QObject {
    Q_OBJECT

private slots:
    void launchedTaskRunsToTheEndAndItsExceptionIsLogged() {
        bool finished = false;
        // The flag goes in as a parameter, not a capture. The lambda object is a temporary that
        // dies at the end of this statement, while parameters live in the coroutine frame and
        // survive the pause.
        launch(
            [](bool& done) -> QCoro::Task<void> {
                co_await pause(5ms);
                done = true;
            }(finished),
            QStringLiteral("quiet"));
        launch(
            []() -> QCoro::Task<void> {
                co_await pause(5ms);
                throw std::runtime_error("boom");
            }(),
            QStringLiteral("refresh"));
        // launch returns before the tasks are done, so both checks poll while the event loop runs.
        // The logged line is built from the name given to launch and the exception's text.
        QTRY_VERIFY(finished);
        QTRY_VERIFY(torrelin::log.tail().join(u'\n').contains(QStringLiteral(" E app: refresh: boom")));
    }

    void serialQueueRunsJobsOneAtATimeInOrderAndReleasesOnEveryWayOut() {
        SerialQueue queue;
        QStringList trace;
        int inside = 0;
        int maxInside = 0;
        // The name is taken by value so that the coroutine frame owns it across suspensions. The
        // captured locals outlive the jobs because the test drives them all to the end first.
        auto job = [&](QString name, bool fail) -> QCoro::Task<void> {
            auto turn = co_await queue.acquire();
            ++inside;
            // Keeps the peak. Had two jobs held a turn during the 10 ms pause, the second would
            // have raised it to 2.
            maxInside = std::max(maxInside, inside);
            trace << name + QStringLiteral(":in");
            co_await pause(10ms);
            trace << name + QStringLiteral(":out");
            --inside;
            // By now the job has left the counter, so the throw tests just one thing: that
            // unwinding the turn object lets the next job in.
            if (fail) {
                throw std::runtime_error("job failed");
            }
        };
        auto all = [&]() -> QCoro::Task<void> {
            // All three jobs start here. The first takes the turn and pauses, the other two wait
            // inside acquire in this order.
            auto a = job(QStringLiteral("a"), true);
            auto b = job(QStringLiteral("b"), false);
            auto c = job(QStringLiteral("c"), false);
            // The exception stored in the first task is rethrown at its co_await. Without the
            // catch the other two jobs would not be awaited.
            try {
                co_await std::move(a);
            } catch (const std::runtime_error&) {
                trace << QStringLiteral("a:threw");
            }
            co_await std::move(b);
            co_await std::move(c);
        };
        test::runTask(all(), 5s);
        QCOMPARE(maxInside, 1);
        QCOMPARE(trace, (QStringList{"a:in", "a:out", "a:threw", "b:in", "b:out", "c:in", "c:out"}));
        QVERIFY(!queue.busy());

        // An early co_return releases the turn as well.
        auto early = [&]() -> QCoro::Task<int> {
            auto turn = co_await queue.acquire();
            co_return 1;
        };
        QCOMPARE(test::runTask(early(), 1s), 1);
        QVERIFY(!queue.busy());
    }

    // waitIdle waits for the jobs queued before it, up to its bound; after a time-out its own
    // empty job still lets the queue go once its turn comes.
    void waitIdleWaitsForTheJobsQueuedBefore() {
        SerialQueue queue;
        auto hold = [&](std::chrono::milliseconds span) -> QCoro::Task<void> {
            auto turn = co_await queue.acquire();
            co_await pause(span);
        };
        QVERIFY(test::runTask(waitIdle(&queue, 1s), 5s)); // nothing queued: at once
        auto waitAfter = [&](std::chrono::milliseconds span,
                             std::chrono::milliseconds limit) -> QCoro::Task<bool> {
            // The holding job must start before waitIdle, whose empty job then queues behind it.
            // In the opposite order waitIdle would find the queue free.
            auto job = hold(span);
            const bool idle = co_await waitIdle(&queue, limit);
            co_await std::move(job);
            co_return idle;
        };
        // A 20 ms hold ends well inside the 5 s limit, giving true. In the next line a 300 ms hold
        // outlasts the 10 ms limit, giving false.
        QVERIFY(test::runTask(waitAfter(20ms, 5s), 10s));
        QVERIFY(!test::runTask(waitAfter(300ms, 10ms), 10s));
        // The empty job of the timed-out wait may still be queued. It has to finish before busy()
        // is checked and before the local queue is destroyed.
        test::awaitLaunchedWork();
        QVERIFY(!queue.busy());
    }

    void sharedTaskGivesOverlappingCallersOneRun() {
        SharedTask<int> shared;
        int starts = 0;
        // The result carries the run number: 41 from the first run, 42 from the second. A caller's
        // value therefore shows which run served it.
        auto work = [&]() -> QCoro::Task<int> {
            ++starts;
            co_await pause(20ms);
            co_return 40 + starts;
        };
        auto both = [&]() -> QCoro::Task<QList<int>> {
            auto first = shared.run(work);
            auto second = shared.run(work);
            QList<int> out;
            out << co_await std::move(first);
            out << co_await std::move(second);
            co_return out;
        };
        QCOMPARE(test::runTask(both(), 5s), (QList<int>{41, 41}));
        QCOMPARE(starts, 1);
        QVERIFY(!shared.running());
        // Once finished, the next call starts fresh work.
        QCOMPARE(test::runTask(shared.run(work), 5s), 42);
    }

    void sharedTaskWhoseWorkNeverWaits_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("value") << false;
        QTest::newRow("exception") << true;
    }
    void sharedTaskWhoseWorkNeverWaits() {
        QFETCH(bool, fails);
        SharedTask<int> shared;
        // There is no co_await in the body, so the work is already over when the call to it
        // returns. The shared state must still end up as not running, for a value and for an
        // exception alike.
        auto work = [fails]() -> QCoro::Task<int> {
            if (fails) {
                throw std::runtime_error("no account");
            }
            co_return 7;
        };
        auto call = [&]() -> QCoro::Task<int> {
            try {
                co_return co_await shared.run(work);
            } catch (const std::runtime_error&) {
                co_return -1;
            }
        };
        QCOMPARE(test::runTask(call(), 5s), fails ? -1 : 7);
        QVERIFY(!shared.running());
    }

    void sharedTaskRestartRunsNewWorkBesideTheOld() {
        SharedTask<int> shared;
        int starts = 0;
        auto work = [&](std::chrono::milliseconds length) {
            return [&starts, length]() -> QCoro::Task<int> {
                // The number is copied before the pause. Reading starts afterwards would give 2
                // for the old run as well, since the restart has incremented it by then.
                const int n = ++starts;
                co_await pause(length);
                co_return n;
            };
        };
        auto all = [&]() -> QCoro::Task<QList<int>> {
            auto old = shared.run(work(40ms));
            auto fresh = shared.restart(work(10ms));
            auto joined = shared.run(work(10ms)); // shares the fresh work
            QList<int> out;
            // The old run lasts 40 ms and is awaited first, so the fresh 10 ms run has normally
            // ended by the time its callers ask, and they still get its value.
            out << co_await std::move(old);
            out << co_await std::move(fresh);
            out << co_await std::move(joined);
            co_return out;
        };
        QCOMPARE(test::runTask(all(), 5s), (QList<int>{1, 2, 2}));
        QCOMPARE(starts, 2);
        QVERIFY(!shared.running());
    }

    void sharedTaskHandsTheSameExceptionToEveryCaller() {
        SharedTask<void> shared;
        int starts = 0;
        auto work = [&]() -> QCoro::Task<void> {
            ++starts;
            co_await pause(10ms);
            throw std::runtime_error("offline");
        };
        auto both = [&]() -> QCoro::Task<int> {
            auto first = shared.run(work);
            auto second = shared.run(work);
            int failures = 0;
            // Two separate try blocks, so that the first exception does not skip the second await.
            // A count of 2 with a single start means both callers saw the failure of one run.
            try {
                co_await std::move(first);
            } catch (const std::runtime_error&) {
                ++failures;
            }
            try {
                co_await std::move(second);
            } catch (const std::runtime_error&) {
                ++failures;
            }
            co_return failures;
        };
        QCOMPARE(test::runTask(both(), 5s), 2);
        QCOMPARE(starts, 1);
    }
};

TORRELIN_TEST_MAIN(AsyncTest)
#include "async.moc"
