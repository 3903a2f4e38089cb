// The serialised operations on the running main core (a route swap, a restart with new
// settings), the live counters, and what the watch duty asks of the engine.

#include "core/base/log.h"
#include "core/engine/brokenhop.h"
#include "core/engine/engine.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"

namespace torrelin {

WatchDuty::Host VpnEngine::_watchHost() {
    WatchDuty::Host host;
    host.now = [this] { return _now(); };
    host.stale = [this](int epoch) { return _stale(epoch); };
    host.connected = [this] { return _connected(); };
    host.closing = [this] { return _closing; };
    host.coreBusy = [this] { return _cores->busy(); };
    host.onScreen = [this] { return _onScreen; };
    host.draft = [this]() -> const ConnState& { return _draft; };
    host.profile = [this]() -> const std::optional<Profile>& { return _profile; };
    host.sub = [this]() -> const std::optional<SubData>& { return _sub(); };
    host.settings = [this]() -> const AppSettings& { return _settings; };
    host.httpPort = [this] { return _cores->httpPort(); };
    host.mainCore = [this] { return (*_xray)[logtag::main]; };
    host.likelyRoute = [this](RouteMode mode) {
        return likelyRoute(_sub(), _settings.country, *_selector, mode);
    };
    host.publish = [this] { _publish(); };
    host.setSpeed = [this](std::optional<double> mbps) { _setSpeed(mbps); };
    host.setNotice = [this](std::optional<QString> notice) { _draft.notice = std::move(notice); };
    host.switchMain = [this](int epoch, Profile profile, std::optional<RouteMode> mode) {
        return _switchMain(epoch, std::move(profile), mode);
    };
    host.reconnect = [this](QString reason) {
        launch(_reconnect(std::move(reason)), QStringLiteral("reconnect"));
    };
    host.logBrokenHop = [this](Profile profile, std::shared_ptr<XrayInstance> instance, HttpProbe probe) {
        return logBrokenHop(_probe.get(), std::move(profile), std::move(instance), std::move(probe));
    };
    host.roundDone = [this] { emit tickDone(); };
    return host;
}

void VpnEngine::_setSpeed(std::optional<double> mbps) {
    _draft.downMbps = mbps;
    _draft.speedAt = mbps ? std::optional<QDateTime>(_now()) : std::nullopt;
}

QCoro::Task<void> VpnEngine::runCheck(ConnectionWatch::Check check) {
    return _watch->runCheck(check, _epoch);
}

// ---- operations on the running main core

QCoro::Task<bool> VpnEngine::_switchMain(int epoch, Profile next, std::optional<RouteMode> mode) {
    std::function<QCoro::Task<bool>()> job = [this, epoch, next, mode]() -> QCoro::Task<bool> {
        if (!_profile || _stale(epoch) || !_connected()) {
            co_return false;
        }
        const Profile old = *_profile;
        if (_check->running()) {
            log.i(logtag::select, QStringLiteral("идёт проверка соединения — замену ") + old.remarks +
                                      QStringLiteral(" → ") + next.remarks + QStringLiteral(" откладываю"));
            co_return false;
        }
        const auto instance = co_await _cores->startMain(epoch, next);
        std::optional<HttpProbe> probe;
        if (!_stale(epoch) && instance) {
            probe = co_await _probe->via204(_cores->httpPort(), _setup.timing.tunnelProbe);
        }
        if (_stale(epoch)) {
            co_return false;
        }
        if (probe && probe->ok) {
            _profile = next;
            _draft.route = routeNameFor(next, _sub());
            _draft.countryCode = next.kind == ProfileKind::country ? next.country : std::nullopt;
            if (mode && mode != _draft.mode) {
                _draft.mode = mode;
                _draft.phase = *mode == RouteMode::europe ? VpnPhase::protected_ : VpnPhase::bypass;
                _setSpeed(std::nullopt);
            }
            if (_draft.mode) {
                _watch->noteRoute(epoch, next, *_draft.mode);
            }
            _publish();
            log.i(logtag::select, QStringLiteral("маршрут заменён: ") + old.remarks + QStringLiteral(" → ") +
                                      next.remarks + QStringLiteral(" (") + probe->text() +
                                      QStringLiteral(")"));
            co_return true;
        }
        log.w(logtag::select, QStringLiteral("новый маршрут ") + next.remarks +
                                  QStringLiteral(" не ответил — возвращаю ") + old.remarks);
        const auto back = co_await _cores->startMain(epoch, old);
        std::optional<HttpProbe> again;
        if (!_stale(epoch) && back) {
            again = co_await _probe->via204(_cores->httpPort(), _setup.timing.tunnelProbe);
        }
        if (!_stale(epoch) && !(again && again->ok)) {
            log.w(logtag::select, QStringLiteral("возврат не удался — полное переподключение"));
            launch(_reconnect(QStringLiteral("замена маршрута не удалась")), QStringLiteral("reconnect"));
        }
        co_return false;
    };
    co_return co_await _cores->hold(std::move(job));
}

QCoro::Task<void> VpnEngine::_restartMain(int epoch) {
    std::function<QCoro::Task<bool>()> job = [this, epoch]() -> QCoro::Task<bool> {
        if (!_profile || _stale(epoch) || !_connected()) {
            co_return false;
        }
        const auto instance = co_await _cores->startMain(epoch, *_profile);
        std::optional<HttpProbe> probe;
        if (!_stale(epoch) && instance) {
            probe = co_await _probe->via204(_cores->httpPort(), _setup.timing.tunnelProbe);
        }
        if (_stale(epoch)) {
            co_return false;
        }
        if (!(probe && probe->ok)) {
            launch(_reconnect(QStringLiteral("перезапуск ядра не удался")), QStringLiteral("reconnect"));
            co_return false;
        }
        log.i(QStringLiteral("xray"), QStringLiteral("ядро перезапущено с новыми настройками (") +
                                          probe->text() + QStringLiteral(")"));
        co_return true;
    };
    co_await _cores->hold(std::move(job));
}

// ---- live counters

QCoro::Task<std::optional<TrafficTotals>> VpnEngine::_readLive() {
    const auto port = _tunnelPort();
    if (!port || !_profile || _cores->busy()) {
        co_return std::nullopt;
    }
    HttpOptions options(_setup.timing.metricsConnect + _setup.timing.metricsIdle);
    options.connectTimeout = _setup.timing.metricsConnect;
    options.idleTimeout = _setup.timing.metricsIdle;
    const Json config = _profile->config();
    const auto body = co_await fetchXrayVars(options, *port, _setup.build.metricsHost);
    if (!body) {
        co_return std::nullopt;
    }
    co_return sumXrayTraffic(*body, liveTags(config));
}

} // namespace torrelin
