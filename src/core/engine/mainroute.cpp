// The operations on the running main core, serialised by the core keeper, and its live counters.

#include "core/engine/mainroute.h"

#include "core/base/log.h"
#include "core/engine/logtags.h"
#include "core/engine/wording.h"

namespace torrelin {

QCoro::Task<std::optional<HttpProbe>> MainRoute::_startAndLook(int epoch, Profile profile) {
    const auto instance = co_await _p.cores.startMain(epoch, std::move(profile));
    if (_host.stale(epoch) || !instance) {
        co_return std::nullopt;
    }
    co_return co_await _p.probe.via204(_p.cores.httpPort(), _p.timing.tunnelProbe);
}

QCoro::Task<bool> MainRoute::moveTo(int epoch, Profile next, std::optional<RouteMode> mode) {
    std::function<QCoro::Task<bool>()> job = [this, epoch, next, mode]() -> QCoro::Task<bool> {
        if (!_p.board.profile || _host.stale(epoch) || !_host.connected()) {
            co_return false;
        }
        const Profile old = *_p.board.profile;
        if (_p.check.running()) {
            log.i(logtag::select, QStringLiteral("идёт проверка соединения — замену ") + old.remarks +
                                      QStringLiteral(" → ") + next.remarks + QStringLiteral(" откладываю"));
            co_return false;
        }
        const std::optional<HttpProbe> probe = co_await _startAndLook(epoch, next);
        if (_host.stale(epoch)) {
            co_return false;
        }
        if (probe && probe->ok) {
            _p.board.takeRoute(next, _host.sub());
            if (mode && mode != _p.board.draft.mode) {
                _p.board.draft.mode = mode;
                _p.board.draft.phase = *mode == RouteMode::europe ? VpnPhase::protected_ : VpnPhase::bypass;
                _p.board.setSpeed(std::nullopt, _host.now());
            }
            if (_p.board.draft.mode) {
                _p.watch.noteRoute(epoch, next, *_p.board.draft.mode);
            }
            _p.board.publish();
            log.i(logtag::select, QStringLiteral("маршрут заменён: ") + old.remarks + QStringLiteral(" → ") +
                                      next.remarks + QStringLiteral(" (") + probe->text() +
                                      QStringLiteral(")"));
            co_return true;
        }
        log.w(logtag::select, QStringLiteral("новый маршрут ") + next.remarks +
                                  QStringLiteral(" не ответил — возвращаю ") + old.remarks);
        const std::optional<HttpProbe> again = co_await _startAndLook(epoch, old);
        if (!_host.stale(epoch) && !(again && again->ok)) {
            log.w(logtag::select, QStringLiteral("возврат не удался — полное переподключение"));
            _host.reconnect(QStringLiteral("замена маршрута не удалась"));
        }
        co_return false;
    };
    co_return co_await _p.cores.hold(std::move(job));
}

QCoro::Task<void> MainRoute::restart(int epoch) {
    std::function<QCoro::Task<bool>()> job = [this, epoch]() -> QCoro::Task<bool> {
        if (!_p.board.profile || _host.stale(epoch) || !_host.connected()) {
            co_return false;
        }
        const std::optional<HttpProbe> probe = co_await _startAndLook(epoch, *_p.board.profile);
        if (_host.stale(epoch)) {
            co_return false;
        }
        if (!(probe && probe->ok)) {
            _host.reconnect(QStringLiteral("перезапуск ядра не удался"));
            co_return false;
        }
        log.i(QStringLiteral("xray"), QStringLiteral("ядро перезапущено с новыми настройками (") +
                                          probe->text() + QStringLiteral(")"));
        co_return true;
    };
    co_await _p.cores.hold(std::move(job));
}

// ---- live counters

QCoro::Task<std::optional<TrafficTotals>> MainRoute::_readLive() {
    const auto port = _host.tunnelPort();
    if (!port || !_p.board.profile || _p.cores.busy()) {
        co_return std::nullopt;
    }
    HttpOptions options(_p.timing.metricsConnect + _p.timing.metricsIdle);
    options.connectTimeout = _p.timing.metricsConnect;
    options.idleTimeout = _p.timing.metricsIdle;
    const Json config = _p.board.profile->config();
    const auto body = co_await fetchXrayVars(options, *port, _p.metricsHost);
    if (!body) {
        co_return std::nullopt;
    }
    co_return sumXrayTraffic(*body, liveTags(config));
}

void MainRoute::countLive(bool on) {
    if (on && !_live) {
        _live = std::make_unique<LiveMeter>([this] { return _readLive(); });
    }
    if (_live) {
        _live->run(on);
    }
}

std::optional<LiveSpeed> MainRoute::liveSpeed() const {
    return _live ? _live->last() : std::nullopt;
}

} // namespace torrelin
