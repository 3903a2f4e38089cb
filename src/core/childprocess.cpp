#include "core/childprocess.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QProcess>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace torrelin {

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

bool endProcessById(qint64 pid, bool force) {
    if (pid <= 0) {
        return false;
    }
#ifdef _WIN32
    // Windows has no polite signal for a windowless process: both requests end it at once.
    Q_UNUSED(force);
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!h) {
        return false;
    }
    const bool ok = TerminateProcess(h, 1) != 0;
    CloseHandle(h);
    return ok;
#else
    return ::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) == 0;
#endif
}

} // namespace torrelin
