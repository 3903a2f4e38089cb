// What keeps the engine healthy around the connection: what the update duty and the
// connection check ask of the engine.

#include "core/engine/diagnostics.h"
#include "core/engine/engine.h"
#include "core/engine/logtags.h"

namespace torrelin {

// ---- the owned duties' hosts

UpdateDuty::Host VpnEngine::_updateHost() {
    UpdateDuty::Host host;
    host.now = [this] { return _now(); };
    host.closing = [this] { return _closing; };
    host.holdStill = [this](bool hold) { _closing = hold; };
    host.vpnInUse = [this] {
        return vpnInUse(_board.draft.phase, _board.noticeError,
                        _recovery->retryPending() || _recovery->netWaitPending());
    };
    host.disconnect = [this] { return disconnect(); };
    host.reconnect = [this] { launch(connect(), QStringLiteral("connect")); };
    host.offered = [this] { return _board.draft.update; };
    host.offer = [this](std::optional<UpdateInfo> info, bool publish) {
        _board.draft.update = std::move(info);
        if (publish) {
            _board.publish();
        }
    };
    host.progress = [this](std::optional<double> value) {
        _board.draft.updateProgress = value;
        _board.publish();
    };
    return host;
}

// ---- updates

QCoro::Task<std::optional<UpdateInfo>> VpnEngine::checkUpdate() {
    return _updates->check();
}

QCoro::Task<std::optional<QString>> VpnEngine::installUpdate() {
    return _updates->install();
}

// ---- diagnostics

QCoro::Task<QList<DiagStep>> VpnEngine::diagnose() {
    clearLeftovers(); // its probe cores go in the pid file too
    return _check->run();
}

ConnectionCheck::Host VpnEngine::_checkHost() {
    ConnectionCheck::Host host;
    host.settle = [this] { return _cores->settle(std::chrono::seconds(15)); };
    host.liveRoute = [this]() -> std::optional<Profile> {
        const auto main = (*_xray)[logtag::main];
        const bool live = _connected() && main && main->alive() && _board.profile;
        return live ? _board.profile : std::nullopt;
    };
    host.likelyRoute = [this](RouteMode mode) {
        return likelyRoute(_sub(), _settings.country, *_selector, mode);
    };
    host.httpPort = [this] { return _cores->httpPort(); };
    host.directDomains = [this] { return _settings.directDomains; };
    return host;
}

} // namespace torrelin
