#include "core/base/childprocess.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QProcess>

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

} // namespace torrelin
