// The sandbox as `scripts/run --headless` runs it: the sandbox program signed in to the sandbox
// subscription in its headless mode, on a private session bus. With "--until protected" it
// must end 0 once connected and leave no core behind; left running, a request through its
// tunnel must reach a local target by way of the route's v2ray server, and Ctrl-C must stop
// the program, its core and every stand-in. Killed with SIGKILL while connected, the program
// must give the desktop's own proxy settings (GNOME, in the sandbox's dconf) back at its next
// start; sent SIGTERM, or Ctrl-C to the whole group, it gives them back as it ends.

#include "support/corecontrol.h"
#include "support/files.h"
#include "support/sandboxrun.h"
#include "support/testmain.h"
#include "support/testpaths.h"
#include "support/v2raycore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

using namespace torrelin;
using namespace torrelin::test;

namespace {

// Processes whose command line names `folder`: what a run from that data folder left.
int processesUsing(const QString& folder) {
    int found = 0;
    const QByteArray needle = QFile::encodeName(folder);
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline(proc.filePath(entry + QStringLiteral("/cmdline")));
        if (entry.toLongLong() > 0 && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().contains(needle)) {
            ++found;
        }
    }
    return found;
}

// The sandbox desktop's proxy setting `key` of `schema`, read from its dconf database.
QString desktopProxy(const QString& folder, const QString& schema, const QString& key) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess gsettings;
    gsettings.setProcessEnvironment(env);
    gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    gsettings.waitForFinished(10000);
    return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
}

// The child of `parent` running `exe`, or 0.
qint64 childRunning(qint64 parent, const QString& exe) {
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        if (entry.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent &&
            QFileInfo(proc.filePath(entry + QStringLiteral("/exe"))).canonicalFilePath() ==
                QFileInfo(exe).canonicalFilePath()) {
            return entry.toLongLong();
        }
    }
    return 0;
}

using Run = SandboxRun;

} // namespace

class SandboxHeadlessTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!findV2ray()) {
            QSKIP("v2ray is not installed (Debian package v2ray); the sandbox runs are skipped");
        }
    }

    void untilProtectedEndsCleanly() {
        Run run;
        run.start({QStringLiteral("--headless"), QStringLiteral("--until"), QStringLiteral("protected")});
        QVERIFY(QTest::qWaitFor([&] { return run.process.state() == QProcess::NotRunning; }, 120000));
        QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0,
                 qPrintable(run.output));
        QVERIFY2(run.output.contains(QStringLiteral("protected")), qPrintable(run.output));
        QVERIFY2(!run.output.contains(QStringLiteral("left behind")), qPrintable(run.output));
        QCOMPARE(processesUsing(run.dataDir()), 0);
    }

    void connectedProgramCarriesTraffic() {
        Run run;
        run.start({QStringLiteral("--headless")});
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return run.process.state() == QProcess::NotRunning ||
                                run.output.contains(
                                    QRegularExpression(QStringLiteral("^(?!sandbox:).*\\bprotected\\b"),
                                                       QRegularExpression::MultilineOption));
                     },
                     120000),
                 qPrintable(run.output));
        QVERIFY2(run.process.state() == QProcess::Running, qPrintable(run.output));

        // The HTTP port the program pointed the system proxy at, as its log says.
        static const QRegularExpression proxyOn(QStringLiteral("прокси включён → 127\\.0\\.0\\.1:(\\d+)"));
        const auto match = proxyOn.match(readText(run.dataDir() + QStringLiteral("/logs/app.log")));
        QVERIFY(match.hasMatch());
        TargetServer target;
        const Fetched got = getViaHttpProxy(static_cast<quint16>(match.captured(1).toUInt()),
                                            QStringLiteral("http://localhost:%1/hello").arg(target.port()));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, std::string(TargetServer::kHelloBody));
        QString access;
        for (const char* protocol : {"vmess", "vless", "shadowsocks", "trojan"}) {
            access += readText(run.serviceDir() + QStringLiteral("/access-") + QLatin1String(protocol) +
                               QStringLiteral(".log"));
        }
        QVERIFY(access.contains(QStringLiteral("tcp:localhost:%1").arg(target.port())));

        // Ctrl-C: the program's orderly exit, then the stand-ins.
        ::kill(static_cast<pid_t>(run.process.processId()), SIGINT);
        QVERIFY(QTest::qWaitFor([&] { return run.process.state() == QProcess::NotRunning; }, 30000));
        QVERIFY2(run.output.contains(QStringLiteral("sandbox: stopped")), qPrintable(run.output));
        QVERIFY2(!run.output.contains(QStringLiteral("left behind")), qPrintable(run.output));
        QCOMPARE(processesUsing(run.dataDir()), 0);
        QCOMPARE(processesUsing(run.serviceDir()), 0);
    }

    // A session end reaches the program as SIGTERM; Ctrl-C in a terminal reaches every process
    // of the group at once, the sandbox's bus included. Either way the orderly exit gives the
    // desktop its own proxy back and drops the saved copy of it.
    void signalGivesProxyBack_data() {
        QTest::addColumn<bool>("wholeGroup");
        QTest::newRow("SIGTERM to the program") << false;
        QTest::newRow("Ctrl-C to the process group") << true;
    }

    void signalGivesProxyBack() {
        QFETCH(bool, wholeGroup);
        Run run;
        if (wholeGroup) {
            run.process.setChildProcessModifier([] { ::setpgid(0, 0); });
        }
        run.start({QStringLiteral("--headless")}, {},
                  {QStringLiteral("--user-proxy"), QStringLiteral("proxy.corp.test:3128")});
        QVERIFY2(run.reached(QStringLiteral("protected")), qPrintable(run.output));
        const auto http = [&](const QString& key) {
            return desktopProxy(run.folder, QStringLiteral("org.gnome.system.proxy.http"), key);
        };
        const QString saved = run.dataDir() + QStringLiteral("/proxy_state.json");
        // The write reaches the desktop's settings through its settings service, a moment later.
        QTRY_COMPARE_WITH_TIMEOUT(http(QStringLiteral("host")), QStringLiteral("'127.0.0.1'"), 10000);
        QVERIFY(QFile::exists(saved));

        const qint64 program =
            childRunning(run.process.processId(), QStringLiteral(TORRELIN_SANDBOX_PROGRAM));
        QVERIFY(program > 0);
        if (wholeGroup) {
            ::kill(-static_cast<pid_t>(run.process.processId()), SIGINT);
        } else {
            ::kill(static_cast<pid_t>(program), SIGTERM);
        }
        QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(program)); },
                                30000));
        QVERIFY(run.ended());

        QCOMPARE(http(QStringLiteral("host")), QStringLiteral("'proxy.corp.test'"));
        QCOMPARE(http(QStringLiteral("port")), QStringLiteral("3128"));
        QCOMPARE(desktopProxy(run.folder, QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
                 QStringLiteral("'manual'"));
        QVERIFY(!QFile::exists(saved));
        QVERIFY2(!run.output.contains(QStringLiteral("left behind")), qPrintable(run.output));
        QCOMPARE(processesUsing(run.dataDir()), 0);
    }

    // A crash while connected leaves the desktop's proxy pointing at a core that is gone; the
    // next start must give the user's own settings back.
    void killedProgramGivesProxyBackAtNextStart() {
        QTemporaryDir folder;
        const QString path = folder.path();
        const auto http = [&](const QString& key) {
            return desktopProxy(path, QStringLiteral("org.gnome.system.proxy.http"), key);
        };
        {
            Run run;
            run.start({QStringLiteral("--headless")}, path,
                      {QStringLiteral("--user-proxy"), QStringLiteral("proxy.corp.test:3128")});
            QVERIFY2(run.reached(QStringLiteral("protected")), qPrintable(run.output));
            // The write reaches the desktop's settings through its settings service, a moment later.
            QTRY_COMPARE_WITH_TIMEOUT(http(QStringLiteral("host")), QStringLiteral("'127.0.0.1'"), 10000);
            const qint64 program =
                childRunning(run.process.processId(), QStringLiteral(TORRELIN_SANDBOX_PROGRAM));
            QVERIFY(program > 0);
            ::kill(static_cast<pid_t>(program), SIGKILL);
            QVERIFY(run.ended());
        }
        // Killed, it gave nothing back.
        QCOMPARE(http(QStringLiteral("host")), QStringLiteral("'127.0.0.1'"));

        // Started again: the start puts the user's settings back before it connects anew, so the
        // orderly exit afterwards gives back the user's, not the dead core's.
        Run again;
        again.start({QStringLiteral("--headless")}, path);
        // The cached routes died with the first sandbox: any connected phase will do.
        QVERIFY2(again.reached(QStringLiteral("(protected|bypass)")), qPrintable(again.output));
        ::kill(static_cast<pid_t>(again.process.processId()), SIGINT);
        QVERIFY(again.ended());
        QVERIFY2(!again.output.contains(QStringLiteral("left behind")), qPrintable(again.output));
        QCOMPARE(http(QStringLiteral("host")), QStringLiteral("'proxy.corp.test'"));
        QCOMPARE(http(QStringLiteral("port")), QStringLiteral("3128"));
        QCOMPARE(desktopProxy(path, QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
                 QStringLiteral("'manual'"));
    }
};

TORRELIN_TEST_MAIN(SandboxHeadlessTest)
#include "sandboxheadless.moc"
