#include "support/engineharness.h"

#include "support/async.h"
#include "support/corecontrol.h"
#include "support/testca.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <vector>

namespace torrelin::test {

using namespace std::chrono_literals;

EngineHarness::EngineHarness() {
    // 127.0.0.2: subscription parsing drops 127.0.0.1 and "localhost" servers as placeholders.
    reach.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    QObject::connect(&reach, &QTcpServer::newConnection, &reach, [this] {
        while (auto* socket = reach.nextPendingConnection()) {
            socket->deleteLater();
        }
    });
    userLan.flags = platform::kProxyTypeDirect | platform::kProxyTypeProxy;
    userLan.server = "corp-proxy.example.test:3128";
    userLan.bypass = "<local>";
    os.lan = userLan;
    os.host = "HARNESS-PC";

    // The foreign checks fail while `foreignDirectFailures` counts down (a jammed network
    // blocks the direct checks; the tunnel's later requests get through).
    const auto foreign = [this](const httplib::Request&, httplib::Response& response) {
        if (foreignDirectFailures.fetch_sub(1) > 0) {
            response.status = 503;
            return;
        }
        foreignDirectFailures.store(0);
        response.status = 204;
    };
    probes.foreignA.route(ProbeServers::k204Path, foreign);
    probes.foreignB.route(ProbeServers::k204Path, foreign);

    // The public-IP check answers with the address the request came from: direct requests
    // come from 127.0.0.1, tunnelled ones from the route's server address (see the fake core).
    probes.publicIp.route(QStringLiteral("/"),
                          [](const httplib::Request& request, httplib::Response& response) {
                              response.status = 200;
                              response.set_content(request.remote_addr + "\n", "text/plain");
                          });

    // Speed-test bodies that do not compress: the servers would otherwise gzip a megabyte of
    // one letter into a kilobyte, and every route, paced or not, would measure the same.
    QByteArray noise(1000000, Qt::Uninitialized);
    QRandomGenerator random(20260101);
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    probes.speedCdn.route(QStringLiteral("/__down"), TestServer::reply(200, noise));
    probes.speedFile.route(QStringLiteral("/1mb.test"), TestServer::reply(200, noise));

    const BuildSettings build = probes.settings();
    setup.baseDir = dir.path();
    setup.corePath = fakeCorePath();
    setup.os = &os;
    setup.build = build;
    setup.subClient.codeBase = service.codeBase();
    setup.subClient.caCertificates = TestCa::instance().trusted();
    setup.subClient.connectLimit = 3s;
    setup.subClient.fetchStage = 5s;
    setup.subClient.codeStage = 5s;
    setup.probe = _probe();
    setup.coreTiming.readyBound = coreReadyBound();
    setup.coreTiming.readyPoll = 20ms;
    setup.coreTiming.portWait = 300ms;
    setup.coreTiming.portPoll = 20ms;
    setup.coreTiming.stopGrace = 800ms;

    EngineTiming t;
    t.watchdogPeriod = 300ms;
    t.sleepGap = 900ms;
    t.settleAfterSleep = 30ms;
    t.sleepProbe = 1500ms;
    t.secondProbeDelay = 20ms;
    t.secondProbe = 1500ms;
    t.tunnelProbe = 1500ms;
    // Speed tests and the faster-route search only where a test asks for them: loopback
    // speeds vary too much for a route switch to be predictable.
    t.firstMeasureDelay = 1h;
    t.remeasureAfter = 1h;
    t.bypassCheck = 300ms;
    t.countryCheck = 300ms;
    t.netWait = 100ms;
    t.retryShort = 1h;
    t.retryMiddle = 1h;
    t.retryLong = 1h;
    t.refreshPeriod = 1h;
    t.updateFirst = 1h;
    t.updatePeriod = 1h;
    t.shutdownStartWait = 2s;
    setup.timing = t;
    setup.updater = updates.settings(QDir(dir.path()).filePath(QStringLiteral("updates")));

    const QList<quint16> ports = freePorts(8);
    setup.portPairs = {
        {ports[0], ports[1]}, {ports[2], ports[3]}, {ports[4], ports[5]}, {ports[6], ports[7]}};

    DeviceInfo device;
    device.hwid = QStringLiteral("0123456789abcdef0123456789abcdef");
    device.os = QStringLiteral("Debian 12");
    device.model = QStringLiteral("Тестовый стенд");
    device.userAgent = QStringLiteral("Torrelin/0.3.15 (Linux)");
    setup.device = device;
}

EngineHarness::~EngineHarness() {
    stopEngine();
    // A failed check leaves the engine's log behind, so a failure seen only in CI can be read.
    if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("TORRELIN_TEST_LOG")) {
        for (const QString& line : logSince()) {
            fprintf(stderr, "  | %s\n", qPrintable(line));
        }
    }
}

void EngineHarness::stopEngine() {
    if (engine) {
        try {
            run(engine->shutdown(), 20000);
        } catch (...) {
        }
        // The program's engine lives as long as the process; so do the tests' engines, so that
        // work they started and that is still waiting (a speed test, a probe) resumes safely.
        QObject::disconnect(engine.get(), nullptr, nullptr, nullptr);
        static std::vector<std::unique_ptr<VpnEngine>> retired;
        retired.push_back(std::move(engine));
    }
}

ProbeSettings EngineHarness::_probe() const {
    ProbeSettings s = ProbeSettings::fromBuild(probes.settings());
    s.caCertificates = TestCa::instance().trusted();
    s.firstAttempt = 1500ms;
    s.secondAttempt = 1500ms;
    s.portalLimit = 1500ms;
    s.publicIpLimit = 1500ms;
    // Roomy: a busy machine slows a megabyte through a relaying core far below loopback speed,
    // and a cut measurement would change which route wins.
    s.speedLimit = 15000ms;
    s.tcpLimit = 500ms;
    // By name: the core's routing sends private addresses direct and names through the route,
    // so a speed test measures the route itself.
    s.speedUrls = {probes.speedCdn.originByName() + QStringLiteral("/__down?bytes=1000000"),
                   probes.speedFile.originByName() + QStringLiteral("/1mb.test")};
    s.publicIpUrl = probes.publicIp.originByName() + QStringLiteral("/");
    return s;
}

void EngineHarness::setNetwork(NetStatus status) {
    if (status == NetStatus::captive) {
        probes.msftPortal.route(ProbeServers::kMsftPath,
                                TestServer::reply(200, "<html><form>Войдите в сеть</form></html>", {},
                                                  QStringLiteral("text/html")));
    } else {
        probes.msftPortal.route(ProbeServers::kMsftPath, TestServer::reply(200, "Microsoft Connect Test"));
    }
    if (status == NetStatus::jammed) {
        jam();
    }
    // Offline and behind a login page, the outside checks find nothing listening; offline,
    // the login-page checks too.
    const bool cut = status == NetStatus::offline || status == NetStatus::captive;
    for (TestServer* server : {&probes.foreignA, &probes.foreignB, &probes.domestic}) {
        server->setRefusing(cut);
    }
    for (TestServer* server : {&probes.msftPortal, &probes.gstaticPortal}) {
        server->setRefusing(status == NetStatus::offline);
    }
}

void EngineHarness::jam() {
    // Two foreign checks, each tried twice by the network check.
    foreignDirectFailures.store(4);
}

Json EngineHarness::route(const QString& remarks, const QString& behaviour, int behaviourPort) const {
    const auto outbound = [](const std::string& tag, const QString& address, int port) {
        return Json{
            {"tag", tag},
            {"protocol", "vless"},
            {"settings",
             {{"vnext", Json::array({{{"address", address.toStdString()},
                                      {"port", port},
                                      {"users", Json::array({{{"id", "5783a3e7-e373-51cd-8642-c83782b807c5"},
                                                              {"encryption", "none"}}})}}})}}}};
    };
    Json outbounds = Json::array();
    if (behaviour.isEmpty()) {
        outbounds.push_back(outbound("proxy", QStringLiteral("127.0.0.2"), reach.serverPort()));
    } else {
        // The misbehaving server carries the traffic; a second hop on the reachable address
        // keeps the route in the TCP ranking, so it is tried like a real, merely broken one.
        outbounds.push_back(outbound("proxy", behaviour, behaviourPort));
        outbounds.push_back(outbound("proxy-b", QStringLiteral("127.0.0.2"), reach.serverPort()));
    }
    outbounds.push_back(Json{{"tag", "direct"}, {"protocol", "freedom"}});
    outbounds.push_back(Json{{"tag", "block"}, {"protocol", "blackhole"}});
    return Json{{"remarks", remarks.toStdString()}, {"outbounds", outbounds}};
}

void EngineHarness::serve(const QString& key, const QList<Json>& entries,
                          QList<std::pair<QString, QString>> headers) {
    Json list = Json::array();
    for (const Json& e : entries) {
        list.push_back(e);
    }
    if (headers.isEmpty()) {
        headers = {{QStringLiteral("subscription-userinfo"),
                    QStringLiteral("upload=0; download=0; total=0; expire=") +
                        QString::number(QDateTime::currentSecsSinceEpoch() + 30 * 86400)}};
    }
    service.serveSub(key, 200, QByteArray::fromStdString(list.dump()), headers,
                     QStringLiteral("application/json"));
}

void EngineHarness::storeAccount(const QString& key, bool withCache) {
    Storage storage(dir.path());
    storage.ensure();
    storage.saveSubUrl(link(key));
    if (withCache) {
        SubscriptionClient client(*setup.device, setup.subClient);
        const SubFetch fetched = runTask(client.fetch(link(key)));
        storage.saveSubCache(fetched.cache);
    }
}

VpnEngine& EngineHarness::start() {
    engine = createEngine(setup);
    QObject::connect(engine.get(), &VpnEngineApi::changed, engine.get(),
                     [this](const ConnState& state) { states.append(state); });
    run(engine->init());
    return *engine;
}

bool EngineHarness::waitFor(const std::function<bool()>& condition, int boundMs) {
    return QTest::qWaitFor(condition, boundMs);
}

bool EngineHarness::waitPhase(VpnPhase phase, int boundMs) {
    return waitFor([&] { return engine->state().phase == phase; }, boundMs);
}

bool EngineHarness::connected() const {
    return isConnected(engine->state().phase);
}

void EngineHarness::run(QCoro::Task<void> task, int boundMs) {
    runTask(std::move(task), std::chrono::milliseconds(boundMs));
}

bool EngineHarness::proxyIsOurs(const VpnEngine* of) const {
    if (!of) {
        of = engine.get();
    }
    if (!of) {
        return false;
    }
    const auto [socks, http] = of->parts().cores.ports();
    return (os.lan.flags & platform::kProxyTypeProxy) && os.lan.server &&
           QString::fromStdString(*os.lan.server) == SysProxy::serverString(http, socks);
}

QStringList EngineHarness::logSince() const {
    // The engine attaches the process log to its own data directory at init.
    QFile file(QDir(dir.path()).filePath(QStringLiteral("logs/app.log")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int EngineHarness::logCount(const QString& text) const {
    int n = 0;
    for (const QString& line : logSince()) {
        if (line.contains(text)) {
            ++n;
        }
    }
    return n;
}

QList<VpnPhase> EngineHarness::phases() const {
    QList<VpnPhase> out;
    for (const ConnState& s : states) {
        if (out.isEmpty() || out.last() != s.phase) {
            out << s.phase;
        }
    }
    return out;
}

} // namespace torrelin::test
