// Whole flows against the sandbox's stand-ins with the real engine and a real proxy core
// (Debian's v2ray): signing in by link and by code, connecting through each country's route (a
// protocol each) the sandbox serves, diagnostics, refreshing, a problem report and signing out.
// Checked over the whole flow: the request reached the local target through the sandbox's
// server instance, diagnostics saw the address change through the tunnel, the user's proxy
// settings came back, no core was left running, and neither the log nor the report the
// service received ever carries the link, its key or the code.

#include "sandbox.h"

#include "core/engine/engine.h"
#include "core/service/appapi.h"
#include "support/async.h"
#include "support/corecontrol.h"
#include "support/engineharness.h"
#include "support/files.h"
#include "support/testca.h"
#include "support/testmain.h"
#include "support/v2raycore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// Every file under `folder`, as text.
QString allFiles(const QString& folder) {
    QString text;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        text += readText(it.next()) + u'\n';
    }
    return text;
}

// Empty when a request through the tunnel reached `target` by way of the sandbox's server of
// the route in use; otherwise what went wrong.
QString crossed(const EngineHarness& h, const sandbox::Sandbox& sb, const TargetServer& target) {
    const QString route = h.engine->state().route.value_or(QString());
    const QString protocol = route.contains(QStringLiteral("Германия"))     ? QStringLiteral("vmess")
                             : route.contains(QStringLiteral("Нидерланды")) ? QStringLiteral("vless")
                             : route.contains(QStringLiteral("Финляндия"))  ? QStringLiteral("shadowsocks")
                                                                            : QStringLiteral("trojan");
    const auto port = h.engine->tunnelPort();
    if (!port) {
        return QStringLiteral("no tunnel port");
    }
    const QString path = QStringLiteral("/hello?") + protocol;
    const Fetched got =
        getViaHttpProxy(*port, QStringLiteral("http://localhost:%1").arg(target.port()) + path);
    if (got.status != 200 || got.body != TargetServer::kHelloBody) {
        return QStringLiteral("no answer through ") + route;
    }
    // The far end of the route saw the request: it crossed the tunnel, not around it.
    if (!readText(sb.accessLog(protocol)).contains(QStringLiteral("tcp:localhost:%1").arg(target.port()))) {
        return QStringLiteral("the %1 server did not carry the request").arg(protocol);
    }
    return {};
}

} // namespace

class SandboxFlowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const auto v2ray = findV2ray();
        if (!v2ray) {
            QSKIP("v2ray is not installed (Debian package v2ray); the sandbox flows are skipped");
        }
        _v2ray = *v2ray;
    }

    void flow() {
        QTemporaryDir work;
        sandbox::Sandbox sb({work.filePath(QStringLiteral("service")), 0, _v2ray});
        EngineHarness h;
        TargetServer target;
        QString reportLog;
        inOrder([&] { _start(h, sb); }, [&] { _signInByLink(h, sb, target); }, [&] { _diagnose(h); },
                [&] { _eachCountry(h, sb, target); }, [&] { _report(h, sb, reportLog); },
                [&] { _signOut(h); }, [&] { _signInByCode(h, sb, target); },
                [&] { _nothingLeft(h, sb, reportLog); });
    }

private:
    // The engine on the sandbox with the real core; the harness's own fixtures stay idle.
    void _start(EngineHarness& h, const sandbox::Sandbox& sb) {
        const QString coreDir = h.dir.filePath(QStringLiteral("app/core"));
        QCOMPARE(installV2rayCore(coreDir, _v2ray), QString());
        h.setup.corePath = QDir(coreDir).filePath(QStringLiteral("xray"));
        h.setup.coreTiming.readyBound = 10s;
        h.setup.build = sb.settings();
        h.setup.subClient = SubClientSettings::fromBuild(h.setup.build);
        h.setup.subClient.caCertificates = TestCa::instance().trusted();
        ProbeSettings probe = ProbeSettings::fromBuild(h.setup.build);
        probe.caCertificates = TestCa::instance().trusted();
        h.setup.probe = probe;
        h.start();
        QCOMPARE(h.engine->state().phase, VpnPhase::noAccount);
    }

    static void _signInByLink(EngineHarness& h, const sandbox::Sandbox& sb, const TargetServer& target) {
        QCOMPARE(runTask(h.engine->login(sb.link()), 60s), std::nullopt);
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        h.run(h.engine->connect(), 90000);
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        QVERIFY(h.proxyIsOurs());
        QCOMPARE(crossed(h, sb, target), QString());
    }

    // Through the tunnel the address-echo service sees the servers' address, not the program's own.
    static void _diagnose(EngineHarness& h) {
        const QList<DiagStep> diagnosis = runTask(h.engine->diagnose(), 60s);
        const auto hidden = std::find_if(diagnosis.begin(), diagnosis.end(), [](const DiagStep& s) {
            return s.title == QStringLiteral("IP скрыт");
        });
        QVERIFY(hidden != diagnosis.end());
        QVERIFY2(hidden->ok, qPrintable(hidden->detail));
        QCOMPARE(hidden->detail, QStringLiteral("да · виден 127.0.x.x"));
    }

    // Each country's route, each a different protocol on its own server; then a refresh.
    static void _eachCountry(EngineHarness& h, const sandbox::Sandbox& sb, const TargetServer& target) {
        for (const QString& country : {QStringLiteral("DE"), QStringLiteral("NL"), QStringLiteral("FI")}) {
            h.run(h.engine->disconnect(), 30000);
            AppSettings settings = h.engine->settings();
            settings.country = country;
            h.run(h.engine->updateSettings(settings), 30000);
            h.run(h.engine->connect(), 90000);
            QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
            QCOMPARE(crossed(h, sb, target), QString());
        }
        h.run(h.engine->refresh(), 60000);
        QVERIFY(h.connected());
    }

    // A problem report, as the program sends it, reaches the service. `reportLog` is its log,
    // for the secrets scan.
    static void _report(EngineHarness& h, const sandbox::Sandbox& sb, QString& reportLog) {
        reportLog = h.engine->reportText();
        QVERIFY(!reportLog.isEmpty());
        AppApiSettings api = AppApiSettings::fromBuild(h.setup.build);
        api.caCertificates = TestCa::instance().trusted();
        AppApi account(
            sb.link(), *h.setup.device, [&] { return h.engine->tunnelPort(); }, api);
        const Json fields{
            {"kind", "manual"}, {"title", "sandbox"}, {"log", torrelin::log.redact(reportLog).toStdString()}};
        QVERIFY(runTask(account.report(fields), 30s));
        QVERIFY(!readText(sb.reportsPath()).isEmpty());
    }

    static void _signOut(EngineHarness& h) {
        h.run(h.engine->logout(), 30000);
        QCOMPARE(h.engine->state().phase, VpnPhase::noAccount);
        QVERIFY(h.proxyRestored());
    }

    // By the short code: the same subscription; then disconnect, sign out and stop.
    static void _signInByCode(EngineHarness& h, const sandbox::Sandbox& sb, const TargetServer& target) {
        QCOMPARE(runTask(h.engine->login(sb.code().toLower()), 60s), std::nullopt);
        QCOMPARE(h.engine->subUrl(), std::optional(sb.link()));
        h.run(h.engine->connect(), 90000);
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        QCOMPARE(crossed(h, sb, target), QString());
        h.run(h.engine->disconnect(), 30000);
        QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        QVERIFY(h.proxyRestored());
        h.run(h.engine->logout(), 30000);
        h.stopEngine();
    }

    // No core is left, and no secret is in the logs (the app's and the core's) or the reports.
    void _nothingLeft(EngineHarness& h, const sandbox::Sandbox& sb, const QString& reportLog) {
        // The only v2ray processes of this test are the sandbox's servers.
        QList<qint64> cores = childProcessesOf(_v2ray);
        for (const qint64 pid : sb.serverPids()) {
            cores.removeAll(pid);
        }
        QCOMPARE(cores, QList<qint64>());

        // The account file keeps the link by design; nothing else may.
        const QString kept =
            allFiles(h.dir.filePath(QStringLiteral("logs"))) + readText(sb.reportsPath()) + reportLog;
        // The scan reads what the flow wrote: the log names the routes it connected through.
        QVERIFY(kept.contains(QStringLiteral("Германия")));
        for (const QString& secret : {sb.link(), sb.key(), sb.code(), sb.code().toLower()}) {
            QVERIFY2(!kept.contains(secret),
                     qPrintable(QStringLiteral("found in the log or a report: ") + secret));
        }
    }

    QString _v2ray;
};

TORRELIN_TEST_MAIN(SandboxFlowTest)
#include "sandboxflow.moc"
