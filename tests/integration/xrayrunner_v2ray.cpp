// The runner with a real proxy core: Debian's v2ray behind a small adapter that speaks the
// core's command line, started with a configuration patched from a vmess share link whose
// server is a second v2ray on loopback. A request through the HTTP inbound must cross the
// tunnel and reach a local target.

#include "core/base/buildsettings.h"
#include "core/proxy/xrayrunner.h"
#include "core/subscription/sharelinks.h"
#include "support/async.h"
#include "support/corecontrol.h"
#include "support/files.h"
#include "support/geoip.h"
#include "support/systemlayer.h"
#include "support/testmain.h"
#include "support/v2raycore.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// The server's client list and the share link both carry this id; a vmess server accepts only the
// ids it lists, so the two must stay equal.
constexpr const char* kClientId = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Probes before each sleep, so a port that is already open costs no delay. The bound adds up only
// the 100 ms sleeps, not the time the probes take: 10 s means up to 100 probes. A zero bound
// yields false without a probe.
QCoro::Task<bool> waitListening(quint16 port, std::chrono::milliseconds bound) {
    for (auto waited = 0ms; waited < bound; waited += 100ms) {
        if (co_await isListening(port)) {
            co_return true;
        }
        co_await QCoro::sleepFor(100ms);
    }
    co_return false;
}

} // namespace

// Qt Test runs initTestCase first, then the tests in the order declared, then cleanupTestCase. The
// tests share one adapter script and one server process; each builds its own runner over the same
// data directory.
class XrayRunnerV2rayTest : public QObject {
    Q_OBJECT

    QString _v2ray;
    // Declared before the server process so that it is destroyed after it: members go in reverse
    // order, and the process uses files in this directory.
    QTemporaryDir _dir;
    QString _core;
    QProcess _server;
    quint16 _serverPort = 0;
    QString _accessLog;

private slots:
    void initTestCase() {
        _v2ray = QStandardPaths::findExecutable(QStringLiteral("v2ray"));
        if (_v2ray.isEmpty()) {
            // A skip here also skips the tests, but cleanupTestCase still runs, with a server that
            // was never started.
            QSKIP("v2ray is not installed (Debian package v2ray); the real-core run is skipped");
        }
        QVERIFY(_dir.isValid());
        const QString coreDir = _dir.filePath(QStringLiteral("app/core"));
        QVERIFY(QDir().mkpath(coreDir));
        _core = QDir(coreDir).filePath(QStringLiteral("xray"));
        QVERIFY(writeFile(_core, v2rayAdapterScript(_v2ray).toUtf8()));
        // The runner starts this script as a program, so it needs the execute bit.
        QVERIFY(QFile::setPermissions(_core, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(writeMinimalGeoip(coreDir));

        // The far end of the tunnel: a vmess server on loopback that logs what it accepts.
        _serverPort = freePorts(1).first();
        _accessLog = _dir.filePath(QStringLiteral("server-access.log"));
        // Json::array keeps the one-element lists as arrays; bare braces around key and value
        // pairs would turn into an object.
        const Json server = {
            {"log", {{"loglevel", "info"}, {"access", _accessLog.toStdString()}}},
            {"inbounds",
             Json::array(
                 {{{"listen", "127.0.0.1"},
                   {"port", _serverPort},
                   {"protocol", "vmess"},
                   {"settings", {{"clients", Json::array({{{"id", kClientId}, {"alterId", 0}}})}}}}})},
            {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
        const QString serverConfig = _dir.filePath(QStringLiteral("server.json"));
        QVERIFY(writeFile(serverConfig, QByteArray::fromStdString(server.dump(1))));
        // With both channels merged, the readAll below puts the server's error output into the
        // failure message too.
        _server.setProcessChannelMode(QProcess::MergedChannels);
        _server.start(_v2ray, {QStringLiteral("-config"), serverConfig});
        QVERIFY(_server.waitForStarted());
        // waitForStarted only tells that the process runs; the port opens later, and a client
        // started before that would be refused.
        QVERIFY2(runTask(waitListening(_serverPort, 10s)), _server.readAll().constData());
    }

    void cleanupTestCase() {
        if (_server.state() != QProcess::NotRunning) {
            // Asks first, and kills only if the process is still there after three seconds.
            _server.terminate();
            if (!_server.waitForFinished(3000)) {
                _server.kill();
                _server.waitForFinished();
            }
        }
    }

    void versionThroughTheAdapter() {
        XrayRunner runner(_core, Storage(_dir.filePath(QStringLiteral("data"))), test::systemLayer(),
                          BuildSettings::defaults().metricsHost);
        const auto version = runTask(runner.version());
        QVERIFY(version);
        QVERIFY2(version->startsWith(QStringLiteral("V2Ray 4.")), qPrintable(*version));
    }

    void requestCrossesTheTunnel() {
        // The link is base64 over a JSON object whose port and aid are strings: port 40001 becomes
        // "port":"40001". The aid of 0 matches the server's alterId.
        const QString link =
            QStringLiteral("vmess://") +
            QString::fromLatin1(QByteArray(R"({"v":"2","ps":"loopback","add":"127.0.0.1","port":")" +
                                           QByteArray::number(_serverPort) + R"(","id":")" + kClientId +
                                           R"(","aid":"0","net":"tcp","type":"none"})")
                                    .toBase64());
        const auto config = linkToConfig(link);
        QVERIFY(config);

        Storage storage(_dir.filePath(QStringLiteral("data")));
        XrayRunner runner(_core, storage, test::systemLayer(), BuildSettings::defaults().metricsHost);
        // The second port is the HTTP inbound that the request below goes through, and the one
        // checked for closing at the end.
        const auto ports = freePorts(2);
        auto instance = runTask(
            runner.start(classifyProfile(*config, 0), {}, ports[1], ports[0], QStringLiteral("main")), 20s);
        QVERIFY(instance->alive());

        TargetServer target;
        // By name: the profile sends private addresses direct, names through the tunnel.
        const Fetched got =
            getViaHttpProxy(ports[1], QStringLiteral("http://localhost:%1/hello").arg(target.port()));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, std::string(TargetServer::kHelloBody));

        // A 200 alone could also come from a direct connection. The server's own log shows the
        // crossing: for target port 8080 it must hold "accepted tcp:localhost:8080", with the name
        // still unresolved.
        QFile access(_accessLog);
        QVERIFY(access.open(QIODevice::ReadOnly));
        const QString accepted = QString::fromUtf8(access.readAll());
        QVERIFY2(accepted.contains(QStringLiteral("accepted tcp:localhost:%1").arg(target.port())),
                 qPrintable(accepted));

        // The instance handle is still used after the stop, to check that the process, its port
        // and its configuration file are all gone.
        runTask(runner.stop(QStringLiteral("main")));
        QVERIFY(!instance->alive());
        QVERIFY(!runTask(isListening(ports[1])));
        QVERIFY(!QFile::exists(instance->configPath()));
    }
};

TORRELIN_TEST_MAIN(XrayRunnerV2rayTest)
#include "support/systemlayer.h"
#include "xrayrunner_v2ray.moc"
