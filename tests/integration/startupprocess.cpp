// The real program as a user starts it (offscreen, in a network namespace of its own so nothing
// leaves the machine): a second start hands its arguments to the first and exits with 0, and
// SIGTERM runs the orderly exit with the engine shut down.
#include "support/testmain.h"
#include "support/testpaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>

namespace {

const QString kProgramPath = QDir::cleanPath(QStringLiteral(TORRELIN_FIXTURE_BIN_DIR "/../src/torrelin"));

// Runs the harmless command true in a new network namespace. A missing unshare makes
// waitForFinished return false and a refused one ends with a nonzero code, so both count as no
// isolation.
bool canIsolate() {
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

// Two programs started from one Home share its runtime directory and so meet on one socket. It
// must outlive them, since the temporary directory goes with it.
struct Home {
    QTemporaryDir dir;
    QString runtime() const { return dir.filePath(QStringLiteral("run")); }
    QString socket() const { return dir.filePath(QStringLiteral("run/torrelin_desktop")); }
    QString log() const { return dir.filePath(QStringLiteral("data/Torrelin/logs/app.log")); }

    Home() {
        QDir(dir.path()).mkdir(QStringLiteral("run"));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void prepare(QProcess& process) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        env.insert(QStringLiteral("CI"), QStringLiteral("true"));
        // An inherited demo variable would start the program without its single-copy guard, and
        // the socket the test waits for would not appear.
        env.remove(QStringLiteral("TORRELIN_DEMO"));
        env.remove(QStringLiteral("APPDATA"));
        env.remove(QStringLiteral("USERPROFILE"));
        process.setProcessEnvironment(env);
    }
    void start(QProcess& process, const QStringList& args) const {
        prepare(process);
        // unshare replaces itself with the program, so the process id stays the program's own and
        // SIGTERM reaches it. A socket bound to a path is found across network namespaces, which
        // lets the two isolated copies talk.
        process.start(QStringLiteral("unshare"), QStringList{QStringLiteral("-n"), kProgramPath} + args);
    }
};

} // namespace

class StartupProcessTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!canIsolate()) {
            QSKIP("unshare -n is not permitted here; the program would reach outside endpoints");
        }
    }

    void secondStartHandsOverAndTermEndsOrderly() {
        Home home;
        QProcess first;
        QString firstErr;
        QObject::connect(&first, &QProcess::readyReadStandardError, &first,
                         [&] { firstErr += QString::fromUtf8(first.readAllStandardError()); });
        // Made before the start, so that an early exit is counted too.
        QSignalSpy firstDone(&first, &QProcess::finished);
        home.start(first, {});
        // Starting the second copy before the first owns the name could swap their roles.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.socket()), 30000);

        QProcess second;
        QSignalSpy secondDone(&second, &QProcess::finished);
        home.start(second, {QStringLiteral("--minimized"), QStringLiteral("torrelin://open?to=settings")});
        QTRY_VERIFY_WITH_TIMEOUT(secondDone.size() == 1, 30000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The count is the two strings passed to second, so --minimized must arrive along with the
        // link.
        QTRY_VERIFY_WITH_TIMEOUT(firstErr.contains(QStringLiteral("second launch handled (2 arguments)")),
                                 10000);
        QCOMPARE(firstDone.size(), 0);

        ::kill(pid_t(first.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(firstDone.size() == 1, 30000);
        // An unhandled SIGTERM would give CrashExit; a normal exit with 0 means the program caught
        // the signal and left by itself.
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        // Read after the exit, when the closing line has been written.
        QFile log(home.log());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("приложение закрыто")));
    }
};

TORRELIN_TEST_MAIN(StartupProcessTest)
#include "startupprocess.moc"
