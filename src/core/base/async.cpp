#include "core/base/async.h"

#include "core/base/log.h"

#include <QTimer>

namespace torrelin {

namespace {

QCoro::Task<void> guarded(QCoro::Task<void> task, QString what) {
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

namespace detail {

void resumeLater(std::coroutine_handle<> handle) {
    QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
}

} // namespace detail

} // namespace torrelin
