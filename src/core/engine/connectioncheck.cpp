/*
 * Runs the user's connection check as one sequence and gathers its lines: network, server, tunnel,
 * core. Each stage feeds the next: the network status chooses which route to assume when none is
 * live, and that route gives both the endpoint to ping and the profile for the tunnel check. The
 * live route is probed on the main core's HTTP port, an assumed one through a core started by the
 * selector, and both go through `_throughTunnel`.
 */
#include "core/engine/connectioncheck.h"

#include "core/base/log.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"

namespace torrelin {

// Speed is measured only after the tunnel answered, but both addresses are asked for either way.
QCoro::Task<TunnelFacts> ConnectionCheck::_throughTunnel(quint16 port) {
    TunnelFacts facts;
    const HttpProbe probe = co_await _probe.via204(port);
    if (probe.ok) {
        facts.answerMs = probe.ms;
        const std::optional<double> mbps = co_await _probe.speedMbps(port);
        facts.mbps = mbps;
    }
    // Both addresses are asked for at once.
    auto directTask = _probe.publicIp();
    auto tunnelTask = _probe.publicIp(port);
    // A QCoro task starts when it is called, so both requests are already under way and the order
    // of these awaits costs no time.
    const std::optional<QString> direct = co_await std::move(directTask);
    const std::optional<QString> through = co_await std::move(tunnelTask);
    facts.directIp = direct;
    facts.tunnelIp = through;
    log.i(logtag::diag, QStringLiteral("IP: напрямую ") + Probe::maskIp(facts.directIp) +
                            QStringLiteral(", через VPN ") + Probe::maskIp(facts.tunnelIp));
    co_return facts;
}

QCoro::Task<QList<DiagStep>> ConnectionCheck::run() {
    QList<DiagStep> steps;
    // Set before the first wait and cleared after the try block, so an exception does not leave
    // the engine deferring route swaps.
    _running = true;
    log.i(logtag::diag, QStringLiteral("— проверка соединения —"));
    try {
        // A route swap or restart in progress ends first; a time-out is no reason to stop.
        co_await _host.settle();

        const NetCheck check = co_await _probe.checkNetwork();
        const NetStatus st = check.status;
        steps << networkLines(check);
        for (const DiagStep& step : std::as_const(steps)) {
            if (step.title == QStringLiteral("Вход в Wi-Fi")) {
                log.w(logtag::diag, QStringLiteral("страница входа в Wi-Fi: ") + step.detail);
            }
        }

        const std::optional<Profile> liveRoute = _host.liveRoute();
        const bool live = liveRoute.has_value();
        const std::optional<Profile> profile =
            live ? liveRoute
                 : _host.likelyRoute(st == NetStatus::jammed ? RouteMode::bypass : RouteMode::europe);
        const auto endpoint = profile ? profile->primary() : std::nullopt;
        std::optional<qint64> serverMs;
        if (endpoint) {
            // The ping stays absent both without an endpoint and without an answer, which is why
            // `serverLine` is also told whether there was one.
            serverMs = co_await _probe.tcpPing(endpoint->host, static_cast<quint16>(endpoint->port));
        }
        steps << serverLine(endpoint.has_value(), serverMs);

        std::optional<TunnelFacts> tunnel;
        if (live) {
            const TunnelFacts facts = co_await _throughTunnel(_host.httpPort());
            tunnel = facts;
        } else if (profile) {
            // A temporary core on the selector's probe ports; the main instance stays untouched.
            const auto facts = co_await _selector.withProbe<TunnelFacts>(
                *profile, std::function<QCoro::Task<TunnelFacts>(quint16)>([this](quint16 port) {
                    return _throughTunnel(port);
                }),
                _host.directDomains());
            // No result from the selector is worded as a core that did not start. An absent
            // `tunnel` means something else: there was no route to check.
            TunnelFacts noCore;
            noCore.coreStarted = false;
            tunnel = facts.value_or(noCore);
        }
        steps << tunnelLines(tunnel);

        const auto version = co_await _xray.version();
        steps << coreLine(version);
        for (const DiagStep& s : std::as_const(steps)) {
            log.i(logtag::diag, (s.ok ? QStringLiteral("✓") : QStringLiteral("✗")) + QStringLiteral(" ") +
                                    s.title + QStringLiteral(": ") + s.detail);
        }
    } catch (...) {
        log.e(logtag::diag, failureText(std::current_exception()));
        // Lines gathered before the exception are kept, and this one is added as the last.
        steps << DiagStep{QStringLiteral("Проверка"), false, QStringLiteral("ошибка — см. журнал")};
    }
    _running = false;
    co_return steps;
}

} // namespace torrelin
