#pragma once

#include "core/base/async.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace torrelin::test {

// Longest the event loop may stand still while a test's coroutine waits. A blocking call (a
// waitFor…, a synchronous D-Bus or process call, a sleep) on the way shows up as a late tick,
// so the test fails where the block is written rather than in the field. Only the thread's own
// time counts: time it slept in the kernel, and separately time it spent running. Time it was
// ready but waiting for a processor counts in neither, so a busy shared machine delays the loop
// without reading as a block. Generous enough for a sanitizer build.
inline constexpr std::chrono::milliseconds kLoopBlockLimit{250};

// A wait that keeps the event loop turning.
inline QCoro::Task<void> pause(std::chrono::milliseconds ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Turns the event loop until a timer started now and due after twice `span` has fired. Qt
// fires timers in the order they fall due, so by then every timer the code under test had
// due within `span` has fired too, and whatever it posted has been delivered: a check that
// nothing happened afterwards means nothing happened in that span. The wait is the code's own
// delay, not a guess at how slow the machine is.
inline void passTimersDueWithin(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(2 * span + std::chrono::milliseconds(1));
    loop.exec();
    QCoreApplication::sendPostedEvents();
}

// Does `act`, then turns the event loop until `sender` emits `signal` (at once if `act` already
// made it). Proof that the loop handled what `act` started, where a check that follows would
// otherwise pass on a loop that never turned. False when it did not come within `timeoutMs`.
template <typename Sender, typename Signal, typename Act>
bool signalAfter(const Sender* sender, Signal signal, Act&& act, int timeoutMs = 5000) {
    QSignalSpy spy(sender, signal);
    act();
    return !spy.isEmpty() || spy.wait(timeoutMs);
}

// Turns the event loop until every task the code under test launched has ended, then delivers
// what they posted. Whatever happens after that starts from a timer or from outside, so a
// check that follows sees all an action started, and a check that nothing happened is final.
// Fails the running test when work is still under way after `bound`.
inline void awaitLaunchedWork(std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    if (!QTest::qWaitFor([] { return launchedTasksRunning() == 0; }, int(bound.count()))) {
        QTest::qFail("launched work still running", __FILE__, __LINE__);
    }
    QCoreApplication::sendPostedEvents();
}

// What the scheduler counted for this thread so far, in nanoseconds: time on a processor and
// time ready to run but waiting for one. Absent where the system does not tell (then a late
// tick counts in full as a block). Defined with the process table (support/testos_*.cpp):
// Windows tells only the time on a processor, so there a wait for one reads as sleep.
struct ThreadTimes {
    qint64 running = 0;
    qint64 queued = 0;
};
std::optional<ThreadTimes> threadTimes();
// The first two fields of a Linux schedstat file (the thread's own, or under Wine one found
// through Z:).
inline std::optional<ThreadTimes> readSchedstat(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() < 2) {
        return std::nullopt;
    }
    return ThreadTimes{fields.at(0).toLongLong(), fields.at(1).toLongLong()};
}

// A timer that measures its own lateness: it asks to be woken every `tick` and splits each
// late wake-up into the time the thread ran and the time it slept off the processor, leaving
// out the time it waited for one. The two together over the limit are a stalled loop.
class LoopWatch {
public:
    explicit LoopWatch(std::chrono::milliseconds tick = std::chrono::milliseconds(10)) : _tick(tick) {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(_tick);
        QObject::connect(&_timer, &QTimer::timeout, [this] { _lap(); });
    }

    void start() {
        // The times first: a first reading can take a while (under Wine it finds its file).
        _times = threadTimes();
        _clock.start();
        _timer.start();
    }
    void stop() {
        if (_timer.isActive()) {
            _lap();
            _timer.stop();
        }
    }

    // The late tick that held the loop longest: what the thread slept in the kernel (a blocking
    // call) and what it ran (work), a busy machine's wait for a processor left out.
    struct Held {
        std::chrono::milliseconds asleep{0};
        std::chrono::milliseconds busy{0};
        std::chrono::milliseconds total() const { return asleep + busy; }
    };
    Held longestHeld() const { return _longest; }

private:
    void _lap() {
        using std::chrono::milliseconds;
        const auto late = milliseconds(_clock.restart()) - _tick;
        const std::optional<ThreadTimes> now = threadTimes();
        milliseconds ran{0};
        milliseconds waitedForCpu{0};
        if (now && _times) {
            ran = milliseconds((now->running - _times->running) / 1000000);
            waitedForCpu = milliseconds((now->queued - _times->queued) / 1000000);
        }
        _times = now;
        // The tick's own wait is sleep the thread asked for; what it ran beyond that is work.
        const Held held{std::max(late - ran - waitedForCpu, milliseconds(0)), std::min(ran, late)};
        if (held.total() > _longest.total()) {
            _longest = held;
        }
    }

    std::chrono::milliseconds _tick;
    QTimer _timer;
    QElapsedTimer _clock;
    std::optional<ThreadTimes> _times;
    Held _longest;
};

// Runs a coroutine to completion inside a local event loop, bounded in time. Tests only:
// the application itself never nests event loops. Rethrows what the task threw; throws
// std::runtime_error when the bound passes first, or when the thread slept and worked for
// longer than `blockLimit` in one turn of the loop while the task waited.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds bound = std::chrono::seconds(30),
          std::chrono::milliseconds blockLimit = kLoopBlockLimit) {
    QEventLoop loop;
    bool finished = false;
    std::exception_ptr failure;
    using Stored = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
    Stored result{};
    LoopWatch watch;
    auto wrapper = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
            } else {
                result.emplace(co_await std::move(t));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        watch.stop();
        loop.quit();
    };
    auto running = wrapper(std::move(task));
    if (!finished) {
        QTimer::singleShot(bound, &loop, [&] { loop.quit(); });
        watch.start();
        loop.exec();
        watch.stop();
    }
    // Qt's test library reports an exception that leaves a test without its text: it is
    // printed here too.
    const auto fail = [](const std::string& why) {
        qWarning("runTask: %s", why.c_str());
        throw std::runtime_error(why);
    };
    if (!finished) {
        fail("task did not finish in time");
    }
    if (const LoopWatch::Held held = watch.longestHeld(); held.total() > blockLimit) {
        fail("the event loop was held for " + std::to_string(held.total().count()) +
             " ms while the task waited (blocked " + std::to_string(held.asleep.count()) + " ms, busy " +
             std::to_string(held.busy.count()) + " ms; limit " + std::to_string(blockLimit.count()) + " ms)");
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

} // namespace torrelin::test
