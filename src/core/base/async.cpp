#include "core/base/async.h"

#include "core/base/log.h"

#include <QCoroSignal>
#include <QProcess>
#include <QTimer>

namespace torrelin {

namespace {

int launchedRunning = 0;

// Outside the coroutine: clang-tidy 16 takes a local struct's members for coroutine parameters.
struct LaunchCount {
    LaunchCount() { ++launchedRunning; }
    ~LaunchCount() { --launchedRunning; }
    LaunchCount(const LaunchCount&) = delete;
    LaunchCount& operator=(const LaunchCount&) = delete;
};

QCoro::Task<void> guarded(QCoro::Task<void> task, QString what) {
    // Counted until the task ends, however it ends.
    const LaunchCount count;
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        log.e(QStringLiteral("app"), what + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log.e(QStringLiteral("app"), what + QStringLiteral(": неизвестная ошибка"));
    }
}

} // namespace

void launch(QCoro::Task<void> task, QString what) {
    // Dropping the wrapper detaches it: QCoro lets a started coroutine run to its end.
    auto detached = guarded(std::move(task), std::move(what));
    Q_UNUSED(detached);
}

int launchedTasksRunning() {
    return launchedRunning;
}

void Latch::open() {
    if (_open) {
        return;
    }
    _open = true;
    emit opened();
}

QCoro::Task<bool> Latch::wait(std::chrono::milliseconds bound) {
    if (_open) {
        co_return true;
    }
    co_await qCoro(this, &Latch::opened, bound);
    co_return _open;
}

QCoro::Task<bool> waitIdle(SerialQueue* queue, std::chrono::milliseconds limit) {
    // The empty job stays queued after a time-out and releases its turn when it gets one.
    auto latch = std::make_shared<Latch>();
    auto job = [](SerialQueue* q, std::shared_ptr<Latch> done) -> QCoro::Task<void> {
        auto turn = co_await q->acquire();
        done->open();
    };
    launch(job(queue, latch), QStringLiteral("queue"));
    co_return co_await latch->wait(limit);
}

QCoro::Task<bool> processStarted(QProcess* process, std::chrono::milliseconds bound) {
    // QProcess reports a failed start through errorOccurred and never emits started, so the
    // state is watched instead of either signal alone.
    Latch settled;
    const auto a = QObject::connect(process, &QProcess::started, &settled, &Latch::open);
    const auto b =
        QObject::connect(process, &QProcess::errorOccurred, &settled, [&settled] { settled.open(); });
    if (process->state() != QProcess::Starting) {
        settled.open();
    }
    co_await settled.wait(bound);
    QObject::disconnect(a);
    QObject::disconnect(b);
    co_return process->state() == QProcess::Running;
}

namespace detail {

void resumeLater(std::coroutine_handle<> handle) {
    QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
}

} // namespace detail

} // namespace torrelin
