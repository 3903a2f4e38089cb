#pragma once

// The sandbox's stand-ins for the outside world, all on loopback: the service site (HTTPS:
// subscription, short code, app API, update manifest), the probe endpoints and one v2ray
// server per protocol that the subscription's links lead to. The program's core is Debian's
// v2ray behind the test adapter, installed beside the sandbox program.

#include "core/base/buildsettings.h"
#include "service.h"
#include "support/fakeservice.h"
#include "support/probeservers.h"
#include "support/v2raycore.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace torrelin::sandbox {

class Relay;

// The network between the program and everything else, as the sandbox plays it.
enum class Network {
    normal,  // everything answers
    jammed,  // foreign sites and the Europe routes are cut; Russian sites and the bypass route work
    captive, // a Wi-Fi login page answers the connectivity checks; nothing else gets through
    offline, // nothing answers
};
std::optional<Network> networkByName(const QString& name);
QString name(Network network);

// What happens to one route's server.
enum class RouteState { up, down, slow };
std::optional<RouteState> routeStateByName(const QString& name);

struct SandboxOptions {
    QString workDir;       // server configurations, the CA, the service's records
    quint16 firstPort;     // the site; the probes on the eight ports after it; 0: any free ports
    QString v2ray;         // the v2ray executable
    int extraProfiles = 0; // further vmess routes (to the same server), for measuring
};

class Sandbox {
public:
    // Starts every stand-in; throws std::runtime_error naming what did not start.
    explicit Sandbox(SandboxOptions options);
    ~Sandbox();

    QString link() const { return _link; }
    QString code() const { return _code; }
    // The short code of a trial account, as the bot hands one out.
    QString trialCode() const { return _trialCode; }
    Service& service() { return *_service; }
    // The subscription's secret part, as it appears in the link.
    QString key() const { return _key; }
    // PEM of the authority the stand-ins' certificates come from.
    QString caPath() const;
    // One line per protocol: "<remarks> <protocol> <address>:<port>".
    QStringList routes() const { return _routes; }
    // What the sandbox program's build settings say, for the ports these stand-ins have: the
    // checks that must cross the tunnel name "localhost", which the core routes through it.
    BuildSettings settings() const;
    // The access log of the server of `protocol` ("vmess", "vless", "shadowsocks", "trojan").
    QString accessLog(const QString& protocol) const;
    // Problem reports the service received, one JSON body a line.
    QString reportsPath() const;
    // The protocols of the routes, in the subscription's order.
    static QStringList protocols() {
        return {QStringLiteral("vmess"), QStringLiteral("vless"), QStringLiteral("shadowsocks"),
                QStringLiteral("trojan")};
    }
    // Pids of the v2ray server instances.
    QList<qint64> serverPids() const;

    // The network conditions, switched while everything runs; safe from any thread.
    void setNetwork(Network network);
    Network network() const;
    // `route` is a protocol, a route's remarks or a word of them ("Германия"); false when no
    // route is called that.
    bool setRoute(const QString& route, RouteState state);

    // The address tunnelled traffic leaves the servers from; direct traffic comes from 127.0.0.1.
    static inline const QString kExitAddress = QStringLiteral("127.0.0.10");

private:
    struct World {
        std::atomic<Network> network{Network::normal};
        std::array<std::atomic<RouteState>, 4> routes{};
    };

    void _startServers();
    void _serveSite();
    void _serveProbes();
    void _refreshRelays();

    SandboxOptions _o;
    QString _key;
    QString _code;
    QString _link;
    QStringList _routes;
    QStringList _links;
    quint16 _vmessPort = 0;
    std::unique_ptr<test::FakeService> _site;
    QString _trialKey;
    QString _trialCode;
    std::unique_ptr<Service> _service;
    std::unique_ptr<test::ProbeServers> _probes;
    std::vector<std::unique_ptr<test::V2rayServer>> _servers;
    std::shared_ptr<World> _world = std::make_shared<World>();
    QStringList _remarks;
    std::vector<std::unique_ptr<Relay>> _relays;
};

} // namespace torrelin::sandbox
