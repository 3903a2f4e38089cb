// The run without a window: one line per published state, the awaited phase ends it with 0,
// the bound or a stop without it does not, and the engine is always shut down first. Both
// in process over a scripted engine and as the real program over the demo engine.
#include "app/headless.h"

#include "support/async.h"
#include "support/controllerfakes.h"
#include "support/testmain.h"
#include "support/testpaths.h"

#include <QCoroTimer>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

// QTest columns carry their values as QVariant, so the optional phase needs a metatype; the macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<torrelin::VpnPhase>)

namespace {

const QString kProgram = QDir::cleanPath(QStringLiteral(TORRELIN_FIXTURE_BIN_DIR "/../src/torrelin"));

// An engine whose shutdown can hang and that connects the way a test scripts it.
class HeadlessEngine : public ScriptedEngine {
public:
    bool hangOnShutdown = false;
    // Turns true only when shutdown() ran to its end, while the calls list records that it was
    // asked for. With the hang on, a test can tell the two apart.
    bool shutDown = false;
    // Phases that connect() publishes in turn. A test that wants another outcome replaces the list
    // before the run starts.
    QList<VpnPhase> connectPublishes{VpnPhase::connecting, VpnPhase::protected_};

    QCoro::Task<void> connect() override {
        calls.append(QStringLiteral("connect"));
        for (VpnPhase phase : connectPublishes) {
            // The short sleep suspends the coroutine, so each state is published from the event
            // loop and not from inside the caller's connect().
            co_await QCoro::sleepFor(1ms);
            // A copy of the current state keeps the fields this step doesn't touch; route and mode
            // are filled in only with protected, so the connecting line still shows "-" for both.
            ConnState s = current;
            s.phase = phase;
            if (phase == VpnPhase::protected_) {
                s.route = QStringLiteral("NL-2");
                s.mode = RouteMode::europe;
            }
            publish(s);
        }
    }
    QCoro::Task<void> shutdown() override {
        calls.append(QStringLiteral("shutdown"));
        if (hangOnShutdown) {
            co_await QCoro::sleepFor(1h);
        }
        shutDown = true;
    }
};

// Member order matters here: the controller refers to the engine and must be built after it, and
// run comes last so that it is destroyed first, while the engine, the controller and the lines and
// code its callbacks write to still exist. The callbacks capture this, so a Rig that has been
// started must stay where it is.
struct Rig {
    HeadlessEngine engine;
    AppController controller{engine, [] {
                                 AppController::Options o;
                                 o.demo = true;
                                 return o;
                             }()};
    QStringList lines;
    // Empty until the run reports its end, so a test can tell a run still going from one that
    // ended with 0.
    std::optional<int> code;
    std::unique_ptr<HeadlessRun> run;

    void start(HeadlessOptions options) {
        run = std::make_unique<HeadlessRun>(
            engine, controller, options, [this](const QString& line) { lines << line; },
            [this](int exitCode) { code = exitCode; });
        run->start();
    }
};

// The child gets a copy of this process's environment with its home and data directories moved
// into home, so that it looks for its files there and not with whoever runs the tests. A null demo
// removes TORRELIN_DEMO, which might be inherited; an empty but non-null one would still set it.
QProcessEnvironment programEnv(const QTemporaryDir& home, const QString& demo) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("APPDATA"));
    env.remove(QStringLiteral("USERPROFILE"));
    if (demo.isNull()) {
        env.remove(QStringLiteral("TORRELIN_DEMO"));
    } else {
        env.insert(QStringLiteral("TORRELIN_DEMO"), demo);
    }
    return env;
}

} // namespace

class HeadlessTest : public QObject {
    Q_OBJECT

private slots:
    // The error field takes three shapes: "-" for a healthy state; kind, title and text in the
    // error phase; and the bare text for a stopped account. The kind alone is no sign of an error,
    // as the healthy rows carry generic too.
    void lineFormat_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");

        QTest::newRow("ready") << int(VpnPhase::ready) << QString() << int(ErrorKind::generic) << QString()
                               << QString() << "phase=ready route=- mode=- error=-";
        QTest::newRow("protected") << int(VpnPhase::protected_) << "DE-1" << int(ErrorKind::generic)
                                   << QString() << QString()
                                   << "phase=protected route=DE-1 mode=europe error=-";
        QTest::newRow("offline error")
            << int(VpnPhase::error) << QString() << int(ErrorKind::offline) << "Нет интернета"
            << "Проверьте подключение"
            << "phase=error route=- mode=- error=offline: Нет интернета — Проверьте "
               "подключение";
        QTest::newRow("account stop with a text")
            << int(VpnPhase::expired) << QString() << int(ErrorKind::generic) << QString()
            << "Продлите подписку"
            << "phase=expired route=- mode=- error=Продлите подписку";
    }
    void lineFormat() {
        QFETCH(int, phase);
        QFETCH(QString, route);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, line);
        ConnState s;
        s.phase = VpnPhase(phase);
        if (!route.isEmpty()) {
            s.route = route;
            s.mode = RouteMode::europe;
        }
        s.errorKind = ErrorKind(kind);
        if (!title.isEmpty()) {
            s.errorTitle = title;
        }
        if (!text.isEmpty()) {
            s.errorText = text;
        }
        QCOMPARE(headlessLine(s), line);
    }

    // Malformed rows still expect headless to be true, with no phase and the 60-second default
    // bound: the caller can then report a usage error in place of opening a window.
    void arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<std::optional<VpnPhase>>("until");
        QTest::addColumn<qint64>("boundMs");
        QTest::addColumn<bool>("malformed");

        QTest::newRow("plain") << QStringList{"--headless"} << true << std::optional<VpnPhase>()
                               << qint64(60000) << false;
        QTest::newRow("until, any case") << QStringList{"--headless", "--until", "PROTECTED"} << true
                                         << std::optional(VpnPhase::protected_) << qint64(60000) << false;
        // Order is free, and the timeout is in seconds with a fraction allowed: 2.5 becomes 2500
        // ms.
        QTest::newRow("until with a bound")
            << QStringList{"--until", "noAccount", "--headless", "--until-timeout", "2.5"} << true
            << std::optional(VpnPhase::noAccount) << qint64(2500) << false;
        QTest::newRow("unknown phase") << QStringList{"--headless", "--until", "connected"} << true
                                       << std::optional<VpnPhase>() << qint64(60000) << true;
        QTest::newRow("missing phase") << QStringList{"--headless", "--until"} << true
                                       << std::optional<VpnPhase>() << qint64(60000) << true;
        QTest::newRow("window") << QStringList{"--minimized"} << false << std::optional<VpnPhase>()
                                << qint64(60000) << false;
    }
    void arguments() {
        QFETCH(QStringList, args);
        QFETCH(bool, headless);
        QFETCH(std::optional<VpnPhase>, until);
        QFETCH(qint64, boundMs);
        QFETCH(bool, malformed);
        const HeadlessArgs parsed = HeadlessArgs::parse(args);
        QCOMPARE(parsed.headless, headless);
        QCOMPARE(parsed.options.until, until);
        QCOMPARE(qint64(parsed.options.bound.count()), boundMs);
        QCOMPARE(parsed.error.has_value(), malformed);
    }

    // A ready account is connected; the awaited phase ends the run after the engine shut down.
    void untilPhaseEndsTheRun() {
        Rig r;
        r.engine.current.phase = VpnPhase::ready;
        HeadlessOptions o;
        o.until = VpnPhase::protected_;
        r.start(o);
        QTRY_VERIFY_WITH_TIMEOUT(r.code.has_value(), 10000);
        QCOMPARE(*r.code, headlessexit::done);
        QVERIFY(r.engine.shutDown);
        // The test calls none of these itself, so the list shows the order the run and its
        // controller keep: set up, connect the ready account, shut down once.
        QCOMPARE(r.engine.calls, (QStringList{"init", "connect", "shutdown"}));
        QCOMPARE(r.lines,
                 (QStringList{"phase=ready route=- mode=- error=-", "phase=connecting route=- mode=- error=-",
                              "phase=protected route=NL-2 mode=europe error=-"}));
    }

    // Never the awaited phase: the bound ends the run with a failure, even when shutdown hangs.
    void boundWithoutThePhase() {
        Rig r;
        r.engine.current.phase = VpnPhase::ready;
        r.engine.connectPublishes = {VpnPhase::connecting, VpnPhase::error};
        r.engine.hangOnShutdown = true;
        HeadlessOptions o;
        o.until = VpnPhase::protected_;
        // The 300 ms bound and then the 200 ms limit on shutdown put the end at about half a
        // second, well inside the 10 seconds allowed, though the engine would sleep for an hour.
        o.bound = 300ms;
        o.shutdownLimit = 200ms;
        r.start(o);
        QTRY_VERIFY_WITH_TIMEOUT(r.code.has_value(), 10000);
        QCOMPARE(*r.code, headlessexit::notReached);
        QVERIFY(r.engine.calls.contains(QStringLiteral("shutdown")));
        // Called but not finished: it was the limit that ended the run.
        QVERIFY(!r.engine.shutDown);
        QCOMPARE(r.lines.last(), QStringLiteral("phase=error route=- mode=- error=generic:"));
    }

    // A stop from outside: the engine is shut down; success only when nothing was awaited.
    void interrupt_data() {
        QTest::addColumn<bool>("awaiting");
        QTest::addColumn<int>("code");
        QTest::newRow("nothing awaited") << false << headlessexit::done;
        QTest::newRow("a phase awaited") << true << headlessexit::notReached;
    }
    void interrupt() {
        QFETCH(bool, awaiting);
        QFETCH(int, code);
        Rig r;
        r.engine.current.phase = VpnPhase::expired; // nothing to connect
        HeadlessOptions o;
        if (awaiting) {
            o.until = VpnPhase::protected_;
        }
        r.start(o);
        // The first line shows that the run is under way, so the stop meets a started run and not
        // one still setting up.
        QTRY_VERIFY_WITH_TIMEOUT(!r.lines.isEmpty(), 10000);
        r.run->interrupt();
        // A second stop may come while the first is still shutting the engine down, as with an
        // impatient Ctrl+C; it must not start another shutdown, which the count of 1 below checks.
        r.run->interrupt();
        QTRY_VERIFY_WITH_TIMEOUT(r.code.has_value(), 10000);
        QCOMPARE(*r.code, code);
        QCOMPARE(r.engine.calls.count(QStringLiteral("shutdown")), 1);
        QVERIFY(!r.engine.calls.contains(QStringLiteral("connect")));
    }

    // The real program over the demo engine: the exact command line automation uses.
    void programUntil_data() {
        // An empty lastLine means the output isn't compared for that row.
        QTest::addColumn<QString>("demo");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("lastLine");

        QTest::newRow("connects and reaches protected")
            << "ready" << QStringList{"--headless", "--until", "protected"} << headlessexit::done
            << "phase=protected route=Германия mode=europe error=-";
        // Reached before the event loop runs: the exit must still happen.
        QTest::newRow("phase reached at once")
            << "ready" << QStringList{"--headless", "--until", "ready", "--until-timeout", "20"}
            << headlessexit::done << QString();
        QTest::newRow("account stopped: the bound passes")
            << "expired" << QStringList{"--headless", "--until", "protected", "--until-timeout", "1"}
            << headlessexit::notReached << QString();
        // A mistyped phase is turned down with the usage code; no state would ever match it, and
        // the run would only last until the bound.
        QTest::newRow("unknown phase")
            << "ready" << QStringList{"--headless", "--until", "online"} << headlessexit::usage << QString();
    }
    void programUntil() {
        QFETCH(QString, demo);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, lastLine);
        QTemporaryDir home;
        QProcess program;
        program.setProcessEnvironment(programEnv(home, demo));
        QSignalSpy finished(&program, &QProcess::finished);
        program.start(kProgram, args);
        // 90 seconds exceeds the default bound of 60, so a run that misses its phase ends by
        // itself and shows its own exit code instead of a test timeout.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 90000);
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        // The exit code means something only after a normal exit, so this is checked first.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), code);
        if (!lastLine.isEmpty()) {
            QCOMPARE(out.trimmed().split(u'\n').last(), lastLine);
        }
    }

    // SIGTERM and SIGINT run the orderly exit of a connected program.
    void signalsStopTheProgram_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalsStopTheProgram() {
        QFETCH(int, signal);
        QTemporaryDir home;
        QProcess program;
        program.setProcessEnvironment(programEnv(home, QStringLiteral("ready")));
        QSignalSpy finished(&program, &QProcess::finished);
        QString out;
        QObject::connect(&program, &QProcess::readyReadStandardOutput, &program,
                         [&] { out += QString::fromUtf8(program.readAllStandardOutput()); });
        program.start(kProgram, {QStringLiteral("--headless")});
        // Signalling sooner could strike before the program has its handlers in place, and the
        // default action would kill it.
        QTRY_VERIFY_WITH_TIMEOUT(out.contains(QStringLiteral("phase=protected")), 60000);
        ::kill(pid_t(program.processId()), signal);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 30000);
        // Left to their default action, these signals would end the process and QProcess would
        // report a crash, so NormalExit proves that the program handled them.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), headlessexit::done);
    }
};

TORRELIN_TEST_MAIN(HeadlessTest)
#include "headless.moc"
