#include "core/engine/recoveryduty.h"

#include "core/base/log.h"
#include "core/engine/logtags.h"

namespace torrelin {

std::optional<Failure> stillDown(const NetCheck& check) {
    if (check.status == NetStatus::offline) {
        return Failure::offline;
    }
    // A jammed network that showed a login page is still one that wants the sign-in first.
    if (check.status == NetStatus::captive || (check.status == NetStatus::jammed && check.portalSeen)) {
        return Failure::captive;
    }
    return std::nullopt;
}

RecoveryDuty::RecoveryDuty(const EngineTiming& timing, QObject* context, Host host)
    : _timing(timing), _context(context), _host(std::move(host)) {}

void RecoveryDuty::retryLater(int epoch) {
    _retries += 1;
    const auto delay = _timing.retryDelay(_retries);
    log.i(logtag::connect,
          QStringLiteral("повторим сами через ") +
              QString::number(std::chrono::duration_cast<std::chrono::seconds>(delay).count()) +
              QStringLiteral(" с"));
    _retryTimer = std::make_unique<QTimer>();
    _retryTimer->setSingleShot(true);
    _retryTimer->setInterval(delay);
    QObject::connect(_retryTimer.get(), &QTimer::timeout, _context, [this, epoch] {
        _retryTimer.release()->deleteLater();
        if (!_host.stillFailed(epoch)) {
            return;
        }
        log.i(logtag::connect, QStringLiteral("автоповтор #") + QString::number(_retries));
        launch(_host.connect(), QStringLiteral("retry"));
        _host.roundDone();
    });
    _retryTimer->start();
}

void RecoveryDuty::waitNetwork(int epoch) {
    if (_host.closing()) {
        return;
    }
    _netWaitTimer = std::make_unique<QTimer>();
    _netWaitTimer->setSingleShot(true);
    _netWaitTimer->setInterval(_timing.netWait);
    QObject::connect(_netWaitTimer.get(), &QTimer::timeout, _context, [this, epoch] {
        _netWaitTimer.release()->deleteLater();
        if (!_host.stillFailed(epoch)) {
            return;
        }
        launch(_netWaitTick(epoch), QStringLiteral("net wait"));
    });
    _netWaitTimer->start();
}

void RecoveryDuty::cancel() {
    _netWaitTimer.reset();
    _retryTimer.reset();
}

QCoro::Task<void> RecoveryDuty::_netWaitTick(int epoch) {
    std::optional<NetCheck> check;
    try {
        check = co_await _host.checkNetwork();
    } catch (const std::exception& error) {
        log.w(QStringLiteral("net"), QStringLiteral("проверка сети: ") + QString::fromUtf8(error.what()));
    }
    if (!_host.stillFailed(epoch)) {
        co_return;
    }
    if (!check) {
        waitNetwork(epoch);
        _host.roundDone();
        co_return;
    }
    const QString line = QStringLiteral("проверка сети → ") + name(check->status) + QStringLiteral(" (") +
                         check->detail + QStringLiteral(")");
    if (const std::optional<Failure> down = stillDown(*check)) {
        const ErrorKind kind = *down == Failure::offline ? ErrorKind::offline : ErrorKind::captive;
        if (kind != _host.errorKind()) {
            log.i(QStringLiteral("net"), line);
            log.i(logtag::connect, kind == ErrorKind::offline
                                       ? QStringLiteral("сети нет")
                                       : QStringLiteral("сеть просит войти (Wi-Fi со страницей входа)"));
            _host.show(*down);
        }
        waitNetwork(epoch);
        _host.roundDone();
        co_return;
    }
    log.i(QStringLiteral("net"), line);
    log.i(logtag::connect, _host.errorKind() == ErrorKind::captive
                               ? QStringLiteral("вход в Wi-Fi пройден — подключаемся")
                               : QStringLiteral("сеть появилась — подключаемся"));
    _host.roundDone();
    co_await _host.connect();
}

} // namespace torrelin
