// The engine end to end on a real proxy core: the fake service serves a subscription with a
// vmess link to a local v2ray server; the engine connects through Debian's v2ray (behind the
// adapter that speaks the core's command line), points the system proxy of the in-memory
// layer at it, a request through the HTTP port crosses the tunnel, and a disconnect puts
// everything back.

#include "core/engine/engine.h"

#include "support/async.h"
#include "support/corecontrol.h"
#include "support/engineharness.h"
#include "support/files.h"
#include "support/testmain.h"
#include "support/v2raycore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// The server's client list and the link's id field both use this value; a vmess server only
// accepts ids it knows, so the two have to stay equal.
constexpr const char* kUserId = "b831381d-6324-4d53-ad4f-8cda48b30811";

} // namespace

class EngineV2rayTest : public QObject {
    Q_OBJECT

private slots:
    // The order matters: the far server must accept connections before the engine connects, and
    // the access log is read only after the request has gone through. Where v2ray is not on the
    // PATH, the test counts as skipped, not failed.
    void connectsThroughARealCore() {
        const QString v2ray = QStandardPaths::findExecutable(QStringLiteral("v2ray"));
        if (v2ray.isEmpty()) {
            QSKIP("v2ray is not installed (Debian package v2ray); the real-core run is skipped");
        }
        EngineHarness h;
        const QString coreDir = h.dir.filePath(QStringLiteral("app/core"));
        QCOMPARE(installV2rayCore(coreDir, v2ray), QString());
        const QString core = QDir(coreDir).filePath(QStringLiteral("xray"));
        // Set before h.start(), so the engine comes up with the real core's path and time bound.
        h.setup.corePath = core;
        h.setup.coreTiming.readyBound = 10s;

        // The far end: a vmess server on 127.0.0.2 (the parser treats 127.0.0.1 as a placeholder).
        const quint16 serverPort = freePorts(1).first();
        // Read back at the end as evidence of which way the request travelled.
        const QString accessLog = h.dir.filePath(QStringLiteral("server-access.log"));
        const Json server = {
            {"log", {{"loglevel", "info"}, {"access", accessLog.toStdString()}}},
            {"inbounds",
             Json::array({{{"listen", "127.0.0.2"},
                           {"port", serverPort},
                           {"protocol", "vmess"},
                           {"settings", {{"clients", Json::array({{{"id", kUserId}, {"alterId", 0}}})}}}}})},
            {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
        const QString serverConfig = h.dir.filePath(QStringLiteral("server.json"));
        QVERIFY(writeFile(serverConfig, QByteArray::fromStdString(server.dump(1))));
        QProcess serverProcess;
        serverProcess.setProcessChannelMode(QProcess::MergedChannels);
        serverProcess.start(v2ray, {QStringLiteral("-config"), serverConfig});
        QVERIFY(serverProcess.waitForStarted());
        // A failing QVERIFY or QCOMPARE returns from the test at once, so the server is stopped by
        // a destructor. Declared after serverProcess, this guard is destroyed first, while its
        // pointer is still valid.
        struct Stop {
            QProcess* p;
            ~Stop() {
                p->kill();
                p->waitForFinished();
            }
        } stop{&serverProcess};
        // waitForStarted only shows that the process launched, not that its port is open. Each try
        // uses a fresh socket for up to 200 ms, for about ten seconds in all.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.2"), serverPort);
                return probe.waitForConnected(200);
            },
            10000));

        // Only the JSON is base64-encoded; the scheme stays plain. The port is written as a
        // string, and aid 0 matches the server's alterId 0.
        const QByteArray link =
            "vmess://" + QByteArray(R"({"v":"2","ps":"🇩🇪 Германия","add":"127.0.0.2","port":")" +
                                    QByteArray::number(serverPort) + R"(","id":")" + kUserId +
                                    R"(","aid":"0","net":"tcp","type":"none"})")
                             .toBase64();
        h.service.serveSub("real", 200, link + "\n");
        h.storeAccount("real");
        h.start();
        h.run(h.engine->connect(), 60000);
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        QVERIFY(h.proxyIsOurs());
        // Kept in a local because the last check needs the number after the disconnect.
        const auto port = h.engine->tunnelPort();
        QVERIFY(port);

        TargetServer target;
        const Fetched got =
            getViaHttpProxy(*port, QStringLiteral("http://localhost:%1/hello").arg(target.port()));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, std::string(TargetServer::kHelloBody));
        QFile access(accessLog);
        QVERIFY(access.open(QIODevice::ReadOnly));
        // A right answer alone could also come over a direct connection; this entry shows the
        // server handled it. The pattern expects the name localhost, as in the requested URL, not
        // an address.
        QVERIFY(QString::fromUtf8(access.readAll())
                    .contains(QStringLiteral("accepted tcp:localhost:%1").arg(target.port())));

        h.run(h.engine->disconnect());
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        QVERIFY(h.proxyRestored());
        QVERIFY(h.engine->parts().xray.names().isEmpty());
        QVERIFY(!runTask(isListening(*port)));
    }
};

TORRELIN_TEST_MAIN(EngineV2rayTest)
#include "engine_v2ray.moc"
