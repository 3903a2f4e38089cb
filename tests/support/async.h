#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace torrelin::test {

// Longest the event loop may go without turning while a test's coroutine waits. A blocking
// call (a waitFor…, a synchronous D-Bus or process call, a sleep) on the way shows up as a
// late tick, so the test fails where the block is written rather than in the field. Time the
// thread spent ready but waiting for a processor does not count: a busy machine delays the
// loop without anything blocking it. Generous enough for a sanitizer build.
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

// Nanoseconds this thread has spent ready to run but waiting for a processor; 0 where the
// system does not tell (then lateness counts in full).
inline qint64 runQueueWait() {
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
}

// A timer that measures its own lateness: it asks to be woken every `tick` and keeps the
// longest time the loop made it wait beyond that, less the time the thread waited for a
// processor.
class LoopWatch {
public:
    explicit LoopWatch(std::chrono::milliseconds tick = std::chrono::milliseconds(10)) : _tick(tick) {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(_tick);
        QObject::connect(&_timer, &QTimer::timeout, [this] { _lap(); });
    }

    void start() {
        _clock.start();
        _queued = runQueueWait();
        _timer.start();
    }
    void stop() {
        if (_timer.isActive()) {
            _lap();
            _timer.stop();
        }
    }

    std::chrono::milliseconds longestBlock() const { return _longest; }

private:
    void _lap() {
        const qint64 queued = runQueueWait();
        const auto waitedForCpu = std::chrono::milliseconds((queued - _queued) / 1000000);
        _queued = queued;
        const auto late = std::chrono::milliseconds(_clock.restart()) - _tick - waitedForCpu;
        if (late > _longest) {
            _longest = late;
        }
    }

    std::chrono::milliseconds _tick;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _queued = 0;
    std::chrono::milliseconds _longest{0};
};

// Runs a coroutine to completion inside a local event loop, bounded in time. Tests only:
// the application itself never nests event loops. Rethrows what the task threw; throws
// std::runtime_error when the bound passes first, or when the loop stood still for longer
// than `blockLimit` while the task waited.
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
    if (!finished) {
        throw std::runtime_error("task did not finish in time");
    }
    if (watch.longestBlock() > blockLimit) {
        throw std::runtime_error(
            "the event loop was blocked for " + std::to_string(watch.longestBlock().count()) +
            " ms while the task waited (limit " + std::to_string(blockLimit.count()) + " ms)");
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

} // namespace torrelin::test
