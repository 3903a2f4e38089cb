// What keeps the engine healthy around the connection: what the update duty asks of the
// engine, the logon command that repairs a stale proxy, the likely route of a mode, the
// captive-portal wording of a failed sign-in and the user's connection diagnostics.

#include "core/base/log.h"
#include "core/engine/diagnostics.h"
#include "core/engine/engine.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"

#include <QCoreApplication>
#include <QDir>

namespace torrelin {

// ---- the owned duties' hosts

UpdateDuty::Host VpnEngine::_updateHost() {
    UpdateDuty::Host host;
    host.now = [this] { return _now(); };
    host.closing = [this] { return _closing; };
    host.holdStill = [this](bool hold) { _closing = hold; };
    host.vpnInUse = [this] {
        return vpnInUse(_draft.phase, _noticeError, _recovery->retryPending() || _recovery->netWaitPending());
    };
    host.disconnect = [this] { return disconnect(); };
    host.reconnect = [this] { launch(connect(), QStringLiteral("connect")); };
    host.offered = [this] { return _draft.update; };
    host.offer = [this](std::optional<UpdateInfo> info, bool publish) {
        _draft.update = std::move(info);
        if (publish) {
            _publish();
        }
    };
    host.progress = [this](std::optional<double> value) {
        _draft.updateProgress = value;
        _publish();
    };
    return host;
}

// ---- logon guard

std::optional<QString> VpnEngine::_logonCommand() const {
    return logonCommand(_settings.startWithWindows, QCoreApplication::applicationFilePath());
}

// ---- likely route

std::optional<Profile> VpnEngine::_guessProfile(RouteMode mode) const {
    if (!_sub) {
        return std::nullopt;
    }
    const std::optional<QString> country = mode == RouteMode::europe ? _settings.country : std::nullopt;
    const QList<Profile> list = Selector::candidates(*_sub, mode, country);
    if (const auto best = _selector->cachedBest(mode, country, list)) {
        return _sub->byRemarks(best->remarks);
    }
    if (!list.isEmpty()) {
        return list.first();
    }
    const QList<Profile> usable = _sub->usable();
    return usable.isEmpty() ? std::nullopt : std::optional<Profile>(usable.first());
}

// ---- sign-in on a captive network

QCoro::Task<QString> VpnEngine::_loginNetError(QString message) {
    try {
        const NetCheck check = co_await _probe->checkNetwork(false, false);
        if (check.status == NetStatus::captive) {
            co_return QStringLiteral(
                "Wi-Fi просит войти. Откройте страницу входа сети (метро, кафе, отель), пройдите "
                "её и попробуйте ещё раз.");
        }
    } catch (...) {
        // The original message stands.
    }
    co_return message;
}

QCoro::Task<std::optional<UpdateInfo>> VpnEngine::checkUpdate() {
    return _updates->check();
}

QCoro::Task<std::optional<QString>> VpnEngine::installUpdate() {
    return _updates->install();
}

// ---- diagnostics

QCoro::Task<QList<DiagStep>> VpnEngine::diagnose() {
    clearLeftovers(); // its probe cores go in the pid file too
    return _diagnose();
}

QCoro::Task<TunnelFacts> VpnEngine::_throughTunnel(quint16 port) {
    TunnelFacts facts;
    const HttpProbe probe = co_await _probe->via204(port);
    if (probe.ok) {
        facts.answerMs = probe.ms;
        const std::optional<double> mbps = co_await _probe->speedMbps(port);
        facts.mbps = mbps;
    }
    // Both addresses are asked for at once.
    auto directTask = _probe->publicIp();
    auto tunnelTask = _probe->publicIp(port);
    const std::optional<QString> direct = co_await std::move(directTask);
    const std::optional<QString> through = co_await std::move(tunnelTask);
    facts.directIp = direct;
    facts.tunnelIp = through;
    log.i(logtag::diag, QStringLiteral("IP: напрямую ") + Probe::maskIp(facts.directIp) +
                            QStringLiteral(", через VPN ") + Probe::maskIp(facts.tunnelIp));
    co_return facts;
}

QCoro::Task<QList<DiagStep>> VpnEngine::_diagnose() {
    QList<DiagStep> steps;
    _diagnosing = true;
    log.i(logtag::diag, QStringLiteral("— проверка соединения —"));
    try {
        // A route swap or restart in progress ends first; a time-out is no reason to stop.
        co_await _waitIdle(&_opChain, std::chrono::seconds(15));

        const NetCheck check = co_await _probe->checkNetwork();
        const NetStatus st = check.status;
        steps << networkLines(check);
        for (const DiagStep& step : std::as_const(steps)) {
            if (step.title == QStringLiteral("Вход в Wi-Fi")) {
                log.w(logtag::diag, QStringLiteral("страница входа в Wi-Fi: ") + step.detail);
            }
        }

        const auto main = (*_xray)[QStringLiteral("main")];
        const bool live = _connected() && main && main->alive() && _profile;
        const std::optional<Profile> profile =
            live ? _profile : _guessProfile(st == NetStatus::jammed ? RouteMode::bypass : RouteMode::europe);
        const auto endpoint = profile ? profile->primary() : std::nullopt;
        std::optional<qint64> serverMs;
        if (endpoint) {
            serverMs = co_await _probe->tcpPing(endpoint->host, static_cast<quint16>(endpoint->port));
        }
        steps << serverLine(endpoint.has_value(), serverMs);

        std::optional<TunnelFacts> tunnel;
        if (live) {
            const TunnelFacts facts = co_await _throughTunnel(_httpPort);
            tunnel = facts;
        } else if (profile) {
            // A temporary core on the selector's probe ports; the main instance stays untouched.
            const auto facts = co_await _selector->withProbe<TunnelFacts>(
                *profile, std::function<QCoro::Task<TunnelFacts>(quint16)>([this](quint16 port) {
                    return _throughTunnel(port);
                }),
                _settings.directDomains);
            TunnelFacts noCore;
            noCore.coreStarted = false;
            tunnel = facts.value_or(noCore);
        }
        steps << tunnelLines(tunnel);

        const auto version = co_await _xray->version();
        steps << coreLine(version);
        for (const DiagStep& s : std::as_const(steps)) {
            log.i(logtag::diag, (s.ok ? QStringLiteral("✓") : QStringLiteral("✗")) + QStringLiteral(" ") +
                                    s.title + QStringLiteral(": ") + s.detail);
        }
    } catch (...) {
        log.e(logtag::diag, failureText(std::current_exception()));
        steps << DiagStep{QStringLiteral("Проверка"), false, QStringLiteral("ошибка — см. журнал")};
    }
    _diagnosing = false;
    co_return steps;
}

} // namespace torrelin
