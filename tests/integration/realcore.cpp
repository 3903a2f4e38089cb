/*
 * Checks generated proxy configurations with an installed v2ray binary instead of comparing JSON.
 * Each share link goes through linkToConfig and patchConfig, is written to a temporary file and is
 * handed to v2ray in test mode. Setup finds the binary and prepares one asset directory that later
 * checks share. A deliberately damaged configuration shows that the check can also refuse.
 */
#include "core/proxy/configpatch.h"
#include "core/subscription/sharelinks.h"

#include "support/geoip.h"
#include "support/testmain.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace torrelin {

namespace {

// The whole JSON object is encoded, so the link has no readable host or port.
QString vmessLink(const char* json) {
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray(json).toBase64());
}

// Keeps the "=" padding: the 16 bytes of "aes-256-gcm:pass" end in "==", which then stands right
// before the "@" of the link.
QString b64(const char* text) {
    return QString::fromLatin1(QByteArray(text).toBase64());
}

} // namespace

// Debian's v2ray 4.34 understands the common subset of the core's format: vmess, trojan,
// shadowsocks, vless without flow, over tcp/ws with or without tls. Every configuration we
// generate for such a link must pass its own configuration check.
class RealCoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void accepted_data();
    void accepted();
    void rejectsBrokenConfig();

private:
    // The output is kept so that a failing test can print v2ray's own explanation.
    struct CoreCheck {
        bool ok = false;
        QString output;
    };
    CoreCheck _check(const Json& config);

    QString _v2ray;
    QTemporaryDir _assets;
};

void RealCoreTest::initTestCase() {
    _v2ray = QStandardPaths::findExecutable("v2ray");
    // A skip in initTestCase skips the remaining tests as well, so _check does not run with an
    // empty path.
    if (_v2ray.isEmpty())
        QSKIP("v2ray is not installed (Debian package v2ray); the real-core check cannot run");
    QVERIFY(_assets.isValid());
    QVERIFY(test::writeMinimalGeoip(_assets.path()));
}

// Writes the configuration to its own temporary directory and runs v2ray on it. Failing to write
// the file or to finish in time is reported as not ok, with a text of its own.
RealCoreTest::CoreCheck RealCoreTest::_check(const Json& config) {
    QTemporaryDir dir;
    QFile file(dir.filePath("config.json"));
    if (!file.open(QIODevice::WriteOnly))
        return {false, "cannot write the configuration"};
    file.write(QByteArray::fromStdString(config.dump(1)));
    // Closing flushes the buffer, so the other process reads the complete file.
    file.close();

    QProcess process;
    // setProcessEnvironment replaces the whole environment, so the system one is copied and
    // extended.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("V2RAY_LOCATION_ASSET", _assets.path());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(_v2ray, {"-test", "-config", file.fileName()});
    // This also returns false when the process could not be started.
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed process to end before the QProcess object is destroyed.
        process.waitForFinished();
        return {false, "v2ray did not finish"};
    }
    const QString output = QString::fromUtf8(process.readAll());
    // The exit code means nothing after a crash, so the exit status is tested first. The success
    // text is required as well.
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
                output.contains("Configuration OK"),
            output};
}

void RealCoreTest::accepted_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("metrics");

    // Port and "aid" are strings here and numbers in the next row, since links may carry either
    // form.
    QTest::newRow("vmess tcp") << vmessLink(R"({"add":"127.0.0.1","port":"10086","id":
        "b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"tcp","type":"none","ps":"vm"})")
                               << false;
    QTest::newRow("vmess ws tls, metrics") << vmessLink(R"({"add":"vm.example.com","port":443,"id":
        "b831381d-6324-4d53-ad4f-8cda48b30811","aid":4,"scy":"aes-128-gcm","net":"ws","path":"/ws",
        "host":"cdn.example.com","tls":"tls","sni":"vm.example.com","alpn":"h2,http/1.1"})")
                                           << true;
    QTest::newRow("vmess tcp http header")
        << vmessLink(R"({"add":"vm.example.com","port":80,"id":"b831381d-6324-4d53-ad4f-8cda48b30811",
            "net":"tcp","type":"http","host":"h.example.com","path":"/p"})")
        << false;
    QTest::newRow("trojan default tls") << "trojan://secret@tr.example.com:443#tr" << true;
    // Combines an IPv6 host in brackets with a percent-encoded path: %2Ftr stands for /tr.
    QTest::newRow("trojan ws insecure") << "trojan://"
                                           "secret@[2001:db8::5]:8443?type=ws&path=%2Ftr&host=cdn.example."
                                           "com&sni=s.example.com&allowInsecure=1"
                                        << false;
    QTest::newRow("shadowsocks SIP002")
        << "ss://" + b64("aes-256-gcm:pass") + "@ss.example.com:8388#ss" << true;
    // Here method, password, host and port are encoded together, and the password "pa:ss" contains
    // a colon itself.
    QTest::newRow("shadowsocks older form")
        << "ss://" + b64("chacha20-ietf-poly1305:pa:ss@10.1.2.3:8389") << false;
    // The method and password are plain text in this row, not base64.
    QTest::newRow("shadowsocks plugin cut")
        << "ss://aes-128-gcm:pw@ss.example.com:8388/?plugin=obfs-local" << false;
    QTest::newRow("vless tcp tls") << "vless://b831381d-6324-4d53-ad4f-8cda48b30811@vl.example.com:443"
                                      "?security=tls&sni=s.example.com&fp=chrome&alpn=h2#vl"
                                   << true;
    QTest::newRow("vless ws")
        << "vless://b831381d-6324-4d53-ad4f-8cda48b30811@vl.example.com:80?type=ws&path=%2Fv" << false;
}

void RealCoreTest::accepted() {
    QFETCH(QString, link);
    QFETCH(bool, metrics);
    const auto config = linkToConfig(link);
    QVERIFY(config);
    PatchParams params;
    // Mixes a full URL with capitals, a Cyrillic domain, IPv4 and IPv6 ranges and prefixed rules,
    // so the routing entries made from each form go through v2ray's parser.
    params.directDomains = {"https://www.Example.com/", "пример.рф",      "10.0.0.0/8", "fe80::/10",
                            "full:Api.Example.org",     "keyword:tracker"};
    params.errorLogPath = _assets.filePath("core.err.log");
    params.httpPort = 20809;
    params.metrics = metrics;
    params.metricsHost = QStringLiteral("tq-metrics.torrelin.invalid");
    params.socksPort = 20808;
    const auto result = _check(patchConfig(*config, params));
    QVERIFY2(result.ok, qPrintable(result.output));
}

void RealCoreTest::rejectsBrokenConfig() {
    // The check itself must be able to fail: an outbound v2ray cannot read is refused.
    auto config = linkToConfig("trojan://secret@tr.example.com:443");
    // The link itself must convert; the damage is done afterwards, to the finished configuration.
    QVERIFY(config);
    (*config)["outbounds"][0]["settings"]["servers"][0]["port"] = "not a port";
    const auto result = _check(patchConfig(*config, {}));
    QVERIFY2(!result.ok, qPrintable(result.output));
    // _check also fails on a timeout, so the message must name the damaged field to show that the
    // port caused the refusal.
    QVERIFY2(result.output.contains("servers.port"), qPrintable(result.output));
}

} // namespace torrelin

TORRELIN_TEST_MAIN(torrelin::RealCoreTest)
#include "realcore.moc"
