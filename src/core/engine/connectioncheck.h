#pragma once

#include "core/base/models.h"
#include "core/engine/diagnostics.h"
#include "core/network/probe.h"
#include "core/network/selector.h"
#include "core/proxy/xrayrunner.h"

#include <QList>

#include <functional>
#include <optional>

namespace torrelin {

// The user's connection check: the network, the route's server, the tunnel (the live one, or a
// temporary core on the route the engine would take) and the core, each as the lines the check
// shows, with every line in the log. While it runs, the engine defers route swaps.
class ConnectionCheck {
public:
    // What the check asks of the engine.
    struct Host {
        // A route swap or restart in progress ends first; false when it outlasted its bound.
        std::function<QCoro::Task<bool>()> settle;
        // The live route when the main core is up and running it, else absent.
        std::function<std::optional<Profile>()> liveRoute;
        std::function<std::optional<Profile>(RouteMode)> likelyRoute;
        std::function<quint16()> httpPort;
        std::function<QStringList()> directDomains;
    };

    ConnectionCheck(const Probe& probe, Selector& selector, const XrayRunner& xray, Host host)
        : _probe(probe), _selector(selector), _xray(xray), _host(std::move(host)) {}

    QCoro::Task<QList<DiagStep>> run();
    bool running() const { return _running; }

private:
    QCoro::Task<TunnelFacts> _throughTunnel(quint16 port);

    const Probe& _probe;
    Selector& _selector;
    const XrayRunner& _xray;
    Host _host;
    bool _running = false;
};

} // namespace torrelin
