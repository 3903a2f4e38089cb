#include "sandbox.h"

#include "relay.h"

#include "support/corecontrol.h"
#include "support/testca.h"

#include <httplib.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

#include <openssl/pem.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>

namespace torrelin::sandbox {

namespace {

// Whether something accepts connections on 127.0.0.1:`port` (on loopback the answer is
// immediate: accepted or refused).
bool listening(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

using test::TestServer;

constexpr const char* kUserId = "7c1f0a52-9d44-4a3e-8a61-52d2f1b0c9e4";

QString randomText(int length, const char* alphabet) {
    const auto size = static_cast<int>(qstrlen(alphabet));
    QString out;
    for (int i = 0; i < length; ++i) {
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(size)]);
    }
    return out;
}

QString fragment(const QString& remarks) {
    return QString::fromLatin1(QUrl::toPercentEncoding(remarks));
}

bool writePem(const QString& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!f) {
        return false;
    }
    const bool ok = cert ? PEM_write_X509(f, cert) == 1
                         : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

QString vmessLink(const QString& remarks, quint16 port) {
    const Json link{{"v", "2"},           {"ps", remarks.toStdString()},
                    {"add", "127.0.0.2"}, {"port", std::to_string(port)},
                    {"id", kUserId},      {"aid", "0"},
                    {"net", "tcp"},       {"type", "none"},
                    {"tls", ""}};
    return QStringLiteral("vmess://") +
           QString::fromLatin1(QByteArray::fromStdString(link.dump()).toBase64());
}

// One route's far end: a v2ray inbound and the share link that leads to it.
struct Route {
    QString remarks;
    QString protocol;
    QString address;
    Json inbound;
    std::function<QString(quint16)> link;
};

// Whether a request reached a stand-in through a route's server rather than from the program
// directly: the servers send from their own address.
bool tunnelled(const httplib::Request& request) {
    return request.remote_addr != "127.0.0.1";
}

} // namespace

std::optional<Network> networkByName(const QString& name) {
    for (Network n : {Network::normal, Network::jammed, Network::captive, Network::offline}) {
        if (sandbox::name(n) == name) {
            return n;
        }
    }
    return std::nullopt;
}

QString name(Network network) {
    switch (network) {
    case Network::normal:
        return QStringLiteral("normal");
    case Network::jammed:
        return QStringLiteral("jammed");
    case Network::captive:
        return QStringLiteral("captive");
    case Network::offline:
        return QStringLiteral("offline");
    }
    return {};
}

std::optional<RouteState> routeStateByName(const QString& name) {
    if (name == u"up") {
        return RouteState::up;
    }
    if (name == u"down") {
        return RouteState::down;
    }
    if (name == u"slow") {
        return RouteState::slow;
    }
    return std::nullopt;
}

Sandbox::Sandbox(SandboxOptions options) : _o(std::move(options)) {
    if (!QDir().mkpath(_o.workDir)) {
        throw std::runtime_error("cannot create the sandbox folder");
    }
    // Fresh secrets each run: what the secrets scan looks for can only come from this run.
    _key = randomText(24, "abcdefghijklmnopqrstuvwxyz0123456789");
    _code = randomText(8, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    _trialKey = randomText(24, "abcdefghijklmnopqrstuvwxyz0123456789");
    _trialCode = randomText(8, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    {
        QFile ca(caPath());
        const QByteArray pem = test::TestCa::instance().caPem();
        if (!ca.open(QIODevice::WriteOnly | QIODevice::Truncate) || ca.write(pem) != pem.size()) {
            throw std::runtime_error("cannot write the sandbox CA");
        }
    }
    if (_o.firstPort != 0) {
        // The test servers share ports (SO_REUSEPORT): a second sandbox would bind beside the
        // first and get half its connections. One already listening must stop this one. Asked
        // by connecting, not by binding: the connections a sandbox that just ended served sit
        // in TIME_WAIT on these ports for a minute, which refuses a plain bind but not the
        // servers' own.
        for (int i = 0; i <= 8; ++i) {
            const auto port = static_cast<quint16>(_o.firstPort + i);
            if (listening(port)) {
                throw std::runtime_error("port " + std::to_string(port) +
                                         " is taken (another sandbox running?)");
            }
        }
    }
    _startServers();
    try {
        _site = std::make_unique<test::FakeService>(_o.firstPort);
        _probes = std::make_unique<test::ProbeServers>(
            _o.firstPort == 0 ? 0 : static_cast<quint16>(_o.firstPort + 1));
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("the site or probe ports (from ") +
                                 std::to_string(_o.firstPort) + ") are taken: " + error.what());
    }
    _link = _site->subUrl(_key);
    _serveSite();
    _serveProbes();
}

Sandbox::~Sandbox() = default;

void Sandbox::setNetwork(Network network) {
    _world->network = network;
    _refreshRelays();
}

Network Sandbox::network() const {
    return _world->network;
}

bool Sandbox::setRoute(const QString& route, RouteState state) {
    const QStringList protocols = Sandbox::protocols();
    for (qsizetype i = 0; i < protocols.size(); ++i) {
        if (route.compare(protocols[i], Qt::CaseInsensitive) == 0 || _remarks.value(i) == route ||
            (!route.isEmpty() && _remarks.value(i).split(u' ').contains(route, Qt::CaseInsensitive))) {
            _world->routes[static_cast<size_t>(i)] = state;
            _refreshRelays();
            return true;
        }
    }
    return false;
}

void Sandbox::_refreshRelays() {
    for (const auto& relay : _relays) {
        relay->refresh();
    }
}

QString Sandbox::caPath() const {
    return QDir(_o.workDir).filePath(QStringLiteral("ca.pem"));
}

BuildSettings Sandbox::settings() const {
    using test::ProbeServers;
    BuildSettings s = _probes->settings();
    s.siteHost = QStringLiteral("127.0.0.1:") + QString::number(_site->port());
    s.foreign204 = {_probes->foreignA.originByName() + ProbeServers::k204Path,
                    _probes->foreignB.originByName() + ProbeServers::k204Path};
    s.publicIpUrl = _probes->publicIp.originByName() + QStringLiteral("/");
    s.speedUrls = {_probes->speedCdn.originByName() + QStringLiteral("/__down?bytes=1000000"),
                   _probes->speedFile.originByName() + QStringLiteral("/1mb.test")};
    s.captiveTriggerUrl = _probes->msftPortal.url(ProbeServers::kMsftPath);
    return s;
}

QString Sandbox::accessLog(const QString& protocol) const {
    return QDir(_o.workDir).filePath(QStringLiteral("access-%1.log").arg(protocol));
}

QString Sandbox::reportsPath() const {
    return QDir(_o.workDir).filePath(QStringLiteral("reports.log"));
}

QList<qint64> Sandbox::serverPids() const {
    QList<qint64> pids;
    for (const auto& server : _servers) {
        pids << server->pid();
    }
    return pids;
}

namespace {

// The four servers the links name, each in its own protocol.
QList<Route> sandboxRoutes(const QString& certFile, const QString& keyFile, const std::string& password) {
    // 127.0.0.2 and up: the subscription parser drops 127.0.0.1 as a placeholder address.
    return {
        {QStringLiteral("🇩🇪 Германия"), QStringLiteral("vmess"), QStringLiteral("127.0.0.2"),
         Json{{"protocol", "vmess"},
              {"settings", {{"clients", Json::array({{{"id", kUserId}, {"alterId", 0}}})}}}},
         [](quint16 port) { return vmessLink(QStringLiteral("🇩🇪 Германия"), port); }},
        {QStringLiteral("🇳🇱 Нидерланды"), QStringLiteral("vless"), QStringLiteral("127.0.0.3"),
         Json{{"protocol", "vless"},
              {"settings", {{"clients", Json::array({{{"id", kUserId}}})}, {"decryption", "none"}}}},
         [](quint16 port) {
             return QStringLiteral("vless://%1@127.0.0.3:%2?encryption=none&security=none&type=tcp#")
                        .arg(QLatin1String(kUserId))
                        .arg(port) +
                    fragment(QStringLiteral("🇳🇱 Нидерланды"));
         }},
        {QStringLiteral("🇫🇮 Финляндия"), QStringLiteral("shadowsocks"), QStringLiteral("127.0.0.4"),
         Json{{"protocol", "shadowsocks"},
              {"settings",
               {{"method", "chacha20-ietf-poly1305"}, {"password", password}, {"network", "tcp"}}}},
         [password](quint16 port) {
             const QByteArray user =
                 (QByteArrayLiteral("chacha20-ietf-poly1305:") + QByteArray::fromStdString(password))
                     .toBase64();
             return QStringLiteral("ss://%1@127.0.0.4:%2#").arg(QString::fromLatin1(user)).arg(port) +
                    fragment(QStringLiteral("🇫🇮 Финляндия"));
         }},
        // The restricted-network route: trojan over TLS, as a jammed network still lets through.
        {QStringLiteral("🛡 Обход блокировок"), QStringLiteral("trojan"),
         QStringLiteral("127.0.0.5"),
         Json{{"protocol", "trojan"},
              {"settings", {{"clients", Json::array({{{"password", password}}})}}},
              {"streamSettings",
               {{"network", "tcp"},
                {"security", "tls"},
                {"tlsSettings",
                 {{"certificates", Json::array({{{"certificateFile", certFile.toStdString()},
                                                 {"keyFile", keyFile.toStdString()}}})}}}}}},
         [password](quint16 port) {
             return QStringLiteral(
                        "trojan://%1@127.0.0.5:%2?security=tls&sni=localhost&allowInsecure=1&type=tcp#")
                        .arg(QString::fromStdString(password))
                        .arg(port) +
                    fragment(QStringLiteral("🛡 Обход блокировок"));
         }},
    };
}

// What the stretch in front of a server does with a connection, under the current conditions.
Hop hopFor(Network network, RouteState route, bool europe) {
    switch (network) {
    case Network::offline:
        return Hop::refuse;
    case Network::captive:
        return route == RouteState::down ? Hop::refuse : Hop::reset;
    case Network::jammed:
        if (europe && route != RouteState::down) {
            return Hop::jam;
        }
        break;
    case Network::normal:
        break;
    }
    return route == RouteState::down ? Hop::refuse : route == RouteState::slow ? Hop::slow : Hop::pass;
}

} // namespace

void Sandbox::_startServers() {
    const QDir dir(_o.workDir);
    const QString certFile = dir.filePath(QStringLiteral("server-cert.pem"));
    const QString keyFile = dir.filePath(QStringLiteral("server-key.pem"));
    const auto& ca = test::TestCa::instance();
    if (!writePem(certFile, ca.serverCert(), nullptr) || !writePem(keyFile, nullptr, ca.serverKey())) {
        throw std::runtime_error("cannot write the servers' certificate");
    }
    const std::string password = randomText(16, "abcdefghijklmnopqrstuvwxyz0123456789").toStdString();

    const QList<Route> routes = sandboxRoutes(certFile, keyFile, password);

    // Each server listens on a port of its own; the links lead to a relay in front of it, the
    // stretch of network the sandbox's conditions act on.
    const QList<quint16> ports = test::freePorts(static_cast<int>(routes.size() * 2));
    for (qsizetype i = 0; i < routes.size(); ++i) {
        const Route& r = routes[i];
        const quint16 inner = ports[routes.size() + i];
        Json inbound = r.inbound;
        inbound["listen"] = r.address.toStdString();
        inbound["port"] = inner;
        // Tunnelled traffic leaves from another address than the program's own, as from a
        // server abroad.
        const Json config{{"log", {{"loglevel", "warning"}, {"access", accessLog(r.protocol).toStdString()}}},
                          {"inbounds", Json::array({inbound})},
                          {"outbounds", Json::array({{{"protocol", "freedom"},
                                                      {"sendThrough", kExitAddress.toStdString()}}})}};
        auto server = std::make_unique<test::V2rayServer>(
            _o.v2ray, dir.filePath(QStringLiteral("server-%1.json").arg(r.protocol)), config);
        if (!server->waitListening(r.address, inner)) {
            throw std::runtime_error(
                ("the " + r.protocol + " server did not start: " + server->output()).toStdString());
        }
        _servers.push_back(std::move(server));
        const bool europe = r.protocol != u"trojan";
        _relays.push_back(std::make_unique<Relay>(r.address, ports[i], inner, [world = _world, i, europe] {
            return hopFor(world->network.load(), world->routes[static_cast<size_t>(i)], europe);
        }));
        _remarks << r.remarks;
        _links << r.link(ports[i]);
        if (i == 0) {
            _vmessPort = ports[i];
        }
        _routes << QStringLiteral("%1  %2 %3:%4").arg(r.remarks, r.protocol, r.address).arg(ports[i]);
    }
}

void Sandbox::_serveSite() {
    QStringList links = _links;
    // A large subscription, for measuring: more routes to the same vmess server.
    for (int i = 1; i <= _o.extraProfiles; ++i) {
        links << vmessLink(QStringLiteral("🇩🇪 Германия ") + QString::number(i), _vmessPort);
    }
    const BuildSettings& build = BuildSettings::defaults();
    _service = std::make_unique<Service>(
        *_site,
        Service::Options{_key, _code, _trialKey, _trialCode, reportsPath(),
                         build.botHandle.isEmpty() ? QStringLiteral("TorrelinBot") : build.botHandle,
                         build.appVersion},
        links);
    // The service abroad is cut off with everything else behind a login page or without a network.
    _site->setGate([world = _world](const httplib::Request& request) {
        const Network n = world->network;
        return tunnelled(request) || (n != Network::offline && n != Network::captive);
    });
}

void Sandbox::_serveProbes() {
    using test::ProbeServers;
    const std::shared_ptr<World> world = _world;
    const auto is = [world](Network n) { return world->network.load() == n; };
    // Abroad: direct requests get through only on a normal network; tunnelled ones came
    // through a route that worked, so they are answered.
    const auto abroad = [world](const httplib::Request& request) {
        return tunnelled(request) || world->network.load() == Network::normal;
    };
    for (TestServer* server : {&_probes->foreignA, &_probes->foreignB, &_probes->publicIp, &_probes->speedCdn,
                               &_probes->speedFile}) {
        server->setGate(abroad);
    }
    _probes->domestic.setGate(
        [is](const httplib::Request&) { return !is(Network::offline) && !is(Network::captive); });
    const auto portalGate = [is](const httplib::Request&) { return !is(Network::offline); };
    _probes->msftPortal.setGate(portalGate);
    _probes->gstaticPortal.setGate(portalGate);

    // Speed downloads that cannot be compressed on the way: a slow route must show in the
    // rate, not be hidden by a body that shrinks to a few hundred bytes.
    QByteArray noise(1000000, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    const auto download = TestServer::reply(200, noise, {}, QStringLiteral("application/octet-stream"));
    _probes->speedCdn.route(QStringLiteral("/__down"), download);
    _probes->speedFile.route(QStringLiteral("/1mb.test"), download);

    // The address the caller came from, as the public-address service tells it.
    _probes->publicIp.route(QStringLiteral("/"),
                            [](const httplib::Request& request, httplib::Response& response) {
                                response.status = 200;
                                response.set_content(request.remote_addr + "\n", "text/plain");
                            });

    // Behind a login page, both connectivity checks meet the page: the Windows one gets it in
    // place of its text, the other a redirect to it. Its button lets the network through.
    const QString login = _probes->msftPortal.originByName() + QStringLiteral("/login");
    const QByteArray page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Wi-Fi</title></head><body>"
        "<h1>Бесплатный Wi-Fi</h1><p>Чтобы выйти в интернет, войдите в сеть.</p>"
        "<form method=\"post\" action=\"/login\"><button type=\"submit\">Войти</button></form>"
        "</body></html>";
    const auto html = QStringLiteral("text/html; charset=utf-8");
    const auto connectTest = TestServer::reply(200, "Microsoft Connect Test");
    const auto loginPage = TestServer::reply(200, page, {}, html);
    _probes->msftPortal.route(ProbeServers::kMsftPath,
                              [is, connectTest, loginPage](const httplib::Request& q, httplib::Response& r) {
                                  (is(Network::captive) ? loginPage : connectTest)(q, r);
                              });
    const auto noContent = TestServer::reply(204);
    const auto toLogin = TestServer::redirect(302, login);
    _probes->gstaticPortal.route(ProbeServers::k204Path,
                                 [is, noContent, toLogin](const httplib::Request& q, httplib::Response& r) {
                                     (is(Network::captive) ? toLogin : noContent)(q, r);
                                 });
    const auto passed =
        TestServer::reply(200, "<!doctype html><html><body><p>Вы в сети.</p></body></html>", {}, html);
    _probes->msftPortal.route(QStringLiteral("/login"),
                              [this, loginPage, passed](const httplib::Request& q, httplib::Response& r) {
                                  if (q.method == "POST" && network() == Network::captive) {
                                      setNetwork(Network::normal);
                                  }
                                  (q.method == "POST" ? passed : loginPage)(q, r);
                              });
}

} // namespace torrelin::sandbox
