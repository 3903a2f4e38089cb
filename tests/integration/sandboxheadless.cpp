// The sandbox as `scripts/run --headless` runs it: the sandbox program signed in to the sandbox
// subscription in its headless mode, on a private session bus. With "--until protected" it
// must end 0 once connected and leave no core behind; left running, a request through its
// tunnel must reach a local target by way of the route's v2ray server, and Ctrl-C must stop
// the program, its core and every stand-in.

#include "support/corecontrol.h"
#include "support/testmain.h"
#include "support/v2raycore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace torrelin;
using namespace torrelin::test;

namespace {

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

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

struct Run {
    QTemporaryDir dir;
    QProcess process;
    QString output;

    void start(const QStringList& programArgs) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process,
                         [this] { output += QString::fromUtf8(process.readAll()); });
        process.start(QStringLiteral(TORRELIN_SANDBOX_BIN),
                      QStringList{QStringLiteral("--sign-in"), QStringLiteral("--dir"), dir.path(),
                                  QStringLiteral(TORRELIN_SANDBOX_PROGRAM)} +
                          programArgs);
    }
    QString dataDir() const { return dir.filePath(QStringLiteral("data/Torrelin")); }
    QString serviceDir() const { return dir.filePath(QStringLiteral("service")); }
};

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
        const auto match = proxyOn.match(readAll(run.dataDir() + QStringLiteral("/logs/app.log")));
        QVERIFY(match.hasMatch());
        TargetServer target;
        const Fetched got = getViaHttpProxy(static_cast<quint16>(match.captured(1).toUInt()),
                                            QStringLiteral("http://localhost:%1/hello").arg(target.port()));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, std::string(TargetServer::kHelloBody));
        QString access;
        for (const char* protocol : {"vmess", "vless", "shadowsocks", "trojan"}) {
            access += readAll(run.serviceDir() + QStringLiteral("/access-") + QLatin1String(protocol) +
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
};

TORRELIN_TEST_MAIN(SandboxHeadlessTest)
#include "sandboxheadless.moc"
