// What the watch duty and the main route ask of the engine.

#include "core/engine/brokenhop.h"
#include "core/engine/engine.h"
#include "core/engine/logtags.h"

namespace torrelin {

// The lambdas capture the engine and read its members when called, so the duty sees current
// values; the engine must outlive the host.
WatchDuty::Host VpnEngine::_watchHost() {
    WatchDuty::Host host;
    host.now = [this] { return _now(); };
    host.stale = [this](int epoch) { return _stale(epoch); };
    host.connected = [this] { return _connected(); };
    host.closing = [this] { return _closing; };
    host.coreBusy = [this] { return _cores->busy(); };
    host.onScreen = [this] { return _onScreen; };
    // The spelled-out reference return types give access to the engine's own object; a lambda with
    // a deduced type would return a copy on each call.
    host.draft = [this]() -> const ConnState& { return _board.draft; };
    host.profile = [this]() -> const std::optional<Profile>& { return _board.profile; };
    host.sub = [this]() -> const std::optional<SubData>& { return _sub(); };
    host.settings = [this]() -> const AppSettings& { return _settings; };
    host.httpPort = [this] { return _cores->httpPort(); };
    host.mainCore = [this] { return (*_xray)[logtag::main]; };
    host.likelyRoute = [this](RouteMode mode) {
        return likelyRoute(_sub(), _settings.country, *_selector, mode);
    };
    host.publish = [this] { _board.publish(); };
    host.setSpeed = [this](std::optional<double> mbps) { _board.setSpeed(mbps, _now()); };
    // Changes the draft only; publishing is a separate call through host.publish.
    host.setNotice = [this](std::optional<QString> notice) { _board.draft.notice = std::move(notice); };
    host.switchMain = [this](int epoch, Profile profile, std::optional<RouteMode> mode) {
        return _main->moveTo(epoch, std::move(profile), mode);
    };
    // Gives the caller nothing to await, unlike switchMain, whose task is handed back: the watch
    // duty goes on without the reconnect's outcome.
    host.reconnect = [this](QString reason) {
        launch(_reconnect(std::move(reason)), QStringLiteral("reconnect"));
    };
    host.logBrokenHop = [this](Profile profile, std::shared_ptr<XrayInstance> instance, HttpProbe probe) {
        return logBrokenHop(_probe.get(), std::move(profile), std::move(instance), std::move(probe));
    };
    host.roundDone = [this] { emit tickDone(); };
    return host;
}

MainRoute::Host VpnEngine::_mainHost() {
    MainRoute::Host host;
    host.stale = [this](int epoch) { return _stale(epoch); };
    host.connected = [this] { return _connected(); };
    host.now = [this] { return _now(); };
    host.sub = [this]() -> const std::optional<SubData>& { return _sub(); };
    host.tunnelPort = [this] { return _tunnelPort(); };
    host.reconnect = [this](QString reason) {
        launch(_reconnect(std::move(reason)), QStringLiteral("reconnect"));
    };
    return host;
}

// Passes the epoch current at the call. If _epoch moves from 4 to 5 while the check runs,
// host.stale(4) turns true, which lets the duty tell that its round belongs to an earlier epoch.
QCoro::Task<void> VpnEngine::runCheck(ConnectionWatch::Check check) {
    return _watch->runCheck(check, _epoch);
}

} // namespace torrelin
