// The core runner against the fake core: real processes, real ports, real files.

#include "core/proxy/xrayrunner.h"
#include "core/base/buildsettings.h"
#include "core/base/log.h"
#include "fixtures/fake-core/fakecore.h"
#include "support/async.h"
#include "support/boundport.h"
#include "support/corecontrol.h"
#include "support/fakeplatform.h"
#include "support/files.h"
#include "support/systemlayer.h"
#include "support/testmain.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// Healthy starts keep the full readiness bound (a loaded machine may be slow); only waits
// that are meant to run out are shortened.
XrayRunner::Timing quickTiming() {
    // Only the wait for a held port is cut to 400 ms. The other bounds keep their defaults, and a
    // test that needs a different one changes its own copy and passes it to setTiming().
    XrayRunner::Timing t;
    t.portWait = 400ms;
    return t;
}

// The server address doubles as the switch for the fake core: passing a fakecore constant such as
// kNeverListen selects a misbehaviour, while an ordinary host name gives a healthy core. The
// remarks are replaced after classification, with an emoji and Cyrillic, so that every start here
// also carries text outside ASCII.
Profile profileFor(const QString& serverAddress, int serverPort = 443) {
    Profile p = classifyProfile(fakeProfile(serverAddress, serverPort), 0);
    p.remarks = QStringLiteral("🇳🇱 Тестовый");
    return p;
}

} // namespace

class XrayRunnerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Declared between the folder and the runner on purpose: members are destroyed in reverse
    // order, so the runner goes first, then the storage it was built on, then the folder on disk.
    std::unique_ptr<Storage> _storage;
    std::unique_ptr<XrayRunner> _runner;
    // Names handed to the exit callback, in order of arrival. Tests read an empty list as "no core
    // ended on its own".
    QStringList _exits;

    // Stays outside the private slots, or Qt would run it as a test. A second call within a test
    // replaces the fixture's runner, which is how missingCore() swaps in a path with no core.
    XrayRunner& makeRunner(const QString& core = fakeCorePath()) {
        _runner = std::make_unique<XrayRunner>(core, *_storage, test::systemLayer(),
                                               BuildSettings::defaults().metricsHost);
        _runner->setTiming(quickTiming());
        _runner->setOnExit([this](const QString& name) { _exits << name; });
        return *_runner;
    }

private slots:
    // The storage is built on the folder's path and the runner on the storage, so this order is
    // fixed.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _storage = std::make_unique<Storage>(_dir->path());
        _exits.clear();
        makeRunner();
    }

    // Runs also after a failed check, which returns early from the test and may leave cores
    // running. The null test is needed because stopEndsAtOnceWhereAPoliteRequestIsIgnored() drops
    // the runner itself.
    void cleanup() {
        if (_runner) {
            runTask(_runner->stopAll());
        }
        // Dropped here and not left to the next makeRunner(), because init() replaces the storage
        // before it builds the new runner.
        _runner.reset();
    }

    void startsReadyOnTheGivenPorts() {
        const auto ports = freePorts(2);
        const quint16 socks = ports[0], http = ports[1];
        TargetServer target;
        auto instance = runTask(_runner->start(profileFor(QStringLiteral("server.example.test")), {}, http,
                                               socks, QStringLiteral("main")));
        QVERIFY(instance->alive());
        QCOMPARE((*_runner)[QStringLiteral("main")], instance);
        QVERIFY(runTask(isListening(socks)));
        QVERIFY(runTask(isListening(http)));

        // The configuration written is the patched one, at its place in the run folder.
        const QString config = QDir(_storage->runDir()).filePath(QStringLiteral("xray-main.json"));
        QCOMPARE(instance->configPath(), config);
        const Json written = Json::parse(readText(config).toStdString());
        QCOMPARE(written["inbounds"][1]["port"].get<int>(), int(http));
        QCOMPARE(QString::fromStdString(written["log"]["error"].get<std::string>()),
                 QDir(_storage->logsDir()).filePath(QStringLiteral("xray-main.log")));
        QVERIFY(!QFile::exists(config + QStringLiteral(".tmp")));

        // The pid file mirrors the registry.
        const auto pids = _storage->readMap(QStringLiteral("pids.json"));
        QVERIFY(pids);
        QCOMPARE((*pids)["main"].get<qint64>(), instance->pid());

        // Runs in its own folder with its asset variable; banner lines stay out of the log.
        const QString coreDir = QFileInfo(fakeCorePath()).absolutePath();
        // Output arrives on its own schedule; readiness does not wait for it.
        QTRY_VERIFY2(instance->outputTail().contains(QString::fromLatin1(fakecore::kAssetsLinePrefix) +
                                                     coreDir + QStringLiteral(" in ") + coreDir),
                     qPrintable(instance->outputTail()));
        QVERIFY(instance->outputTail().contains(QStringLiteral("Penetrates Everything")));
        const QString logged = torrelin::log.tail().join(QLatin1Char('\n'));
        QVERIFY(logged.contains(QString::fromLatin1(fakecore::kAssetsLinePrefix)));
        QVERIFY(!logged.contains(QStringLiteral("Penetrates Everything")));
        QVERIFY(!logged.contains(QStringLiteral("Reading config")));
        QVERIFY(!logged.contains(QStringLiteral("unified platform")));
        QVERIFY(logged.contains(QStringLiteral("запущен за ")));

        // And it carries traffic.
        const Fetched got = getViaHttpProxy(http, target.url(QStringLiteral("/hello")));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, std::string(TargetServer::kHelloBody));

        runTask(_runner->stop(QStringLiteral("main")));
        QVERIFY(!instance->alive());
        QVERIFY(!QFile::exists(config));
        QVERIFY(!_storage->exists(QStringLiteral("pids.json")));
        QVERIFY(_exits.isEmpty());
    }

    void sameNameReplacesTheRunningInstance() {
        const auto ports = freePorts(4);
        auto first = runTask(_runner->start(profileFor(QStringLiteral("a.example.test")), {}, ports[1],
                                            ports[0], QStringLiteral("probe-1")));
        auto other = runTask(_runner->start(profileFor(QStringLiteral("b.example.test")), {}, ports[3],
                                            ports[2], QStringLiteral("probe-2")));
        // Uses the same name and the same two ports as the running "probe-2". It can only succeed
        // if the old core is ended before the ports are checked; otherwise the start would run
        // into its own predecessor and report a busy port.
        auto second = runTask(_runner->start(profileFor(QStringLiteral("c.example.test")), {}, ports[3],
                                             ports[2], QStringLiteral("probe-2")));
        QVERIFY(!other->alive());
        QVERIFY(first->alive());
        QVERIFY(second->alive());
        QVERIFY(second->pid() != other->pid());
        // The comparison includes the order, and a replaced name must appear once. The untouched
        // "probe-1" shows that replacing works by name and doesn't stop the others.
        QCOMPARE(_runner->names(), QStringList({QStringLiteral("probe-1"), QStringLiteral("probe-2")}));
        const auto pids = _storage->readMap(QStringLiteral("pids.json"));
        QVERIFY(pids);
        QCOMPARE((*pids)["probe-2"].get<qint64>(), second->pid());
        QCOMPARE((*pids)["probe-1"].get<qint64>(), first->pid());
        QVERIFY(_exits.isEmpty());

        runTask(_runner->stopAll());
        QVERIFY(!first->alive());
        QVERIFY(!second->alive());
        QVERIFY(_runner->names().isEmpty());
        QVERIFY(!_storage->exists(QStringLiteral("pids.json")));
    }

    // Once shutdown has begun no core starts, also not one whose start was already waiting.
    void shutdownRefusesStarts_data() {
        QTest::addColumn<bool>("inFlight");
        QTest::newRow("begun before the start") << false;
        QTest::newRow("begun while the start waits for its ports") << true;
    }
    void shutdownRefusesStarts() {
        QFETCH(bool, inFlight);
        XrayRunner::Timing timing = quickTiming();
        // With the 400 ms of quickTiming() a slow machine could run out of the wait first and
        // report a busy port instead of the shutdown.
        timing.portWait = 10s; // the held port is let go long before
        _runner->setTiming(timing);
        const auto ports = freePorts(2);
        QTcpServer holder; // another program on the SOCKS port for a moment
        QVERIFY(holder.listen(QHostAddress::LocalHost, ports[0]));
        // Turns the outcome into a value: the error kind if start() throws, nullopt if it
        // succeeds. Runner pointer, profile and ports are parameters and not captures, so they are
        // kept in the coroutine's own frame while it is suspended.
        auto attempt = [](XrayRunner* runner, Profile profile, quint16 http,
                          quint16 socks) -> QCoro::Task<std::optional<XrayErrorKind>> {
            try {
                co_await runner->start(profile, {}, http, socks, QStringLiteral("probe-1"));
            } catch (const XrayException& e) {
                co_return e.kind();
            }
            co_return std::nullopt;
        };
        if (!inFlight) {
            // The port is freed first, so the shutdown is the only thing left that can refuse this
            // start.
            holder.close();
            _runner->beginShutdown();
        }
        // Eager: it runs up to its wait for the ports before this line goes on.
        auto started =
            attempt(_runner.get(), profileFor(QStringLiteral("server.example.test")), ports[1], ports[0]);
        if (inFlight) {
            // The order matters: the port is let go only after the shutdown has begun and
            // stopAll() has finished. The waiting start then finds its port free and must still
            // refuse, although stopAll() ran before it had any core to stop.
            _runner->beginShutdown();
            runTask(_runner->stopAll());
            holder.close();
        }
        QCOMPARE(runTask(std::move(started)), std::optional<XrayErrorKind>(XrayErrorKind::closing));
        QVERIFY(_runner->names().isEmpty());
        // names() covers only what the runner has registered; asking the system for child
        // processes also catches a core that was launched but never registered.
        QVERIFY(childProcessesOf(fakeCorePath()).isEmpty());
        QVERIFY(!_storage->exists(QStringLiteral("pids.json")));
    }

    // Each row pairs a misbehaving core or an occupied port with the exact message, a piece of the
    // details and the error kind. The columns are QString, and QTest converts the plain character
    // strings from UTF-8.
    void failedStarts_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("conflict"); // none, bound (no listener), listening
        QTest::addColumn<QString>("message");  // "%1/%2" stands for socks/http
        QTest::addColumn<QString>("detail");   // a piece of the details, or empty for none
        QTest::addColumn<QString>("kind");

        QTest::newRow("core reports a bind error") << fakecore::kBindError << "none"
                                                   << "порт занят: %1/%2 (ядро не смогло его открыть)"
                                                   << "address already in use"
                                                   << "portBusy";
        // The HTTP port is bound but nobody accepts on it, so a connection attempt can't reveal
        // the conflict. It surfaces only when the core fails to bind, hence the same message and
        // details as in the row above.
        QTest::newRow("port held without a listener") << "server.example.test"
                                                      << "bound"
                                                      << "порт занят: %1/%2 (ядро не смогло его открыть)"
                                                      << "address already in use"
                                                      << "portBusy";
        // A listener answers, so the conflict is known without the core: the message lacks the
        // remark about the core, and there are no details to attach.
        QTest::newRow("port taken by a listener") << "server.example.test"
                                                  << "listening"
                                                  << "порт занят: %1/%2"
                                                  << ""
                                                  << "portBusy";
        // The "2 с" in the message comes from the readyBound that failedStarts() sets for this
        // row; change both together.
        QTest::newRow("never listens") << fakecore::kNeverListen << "none"
                                       << "ядро не открыло порт за 2 с"
                                       << "Penetrates Everything"
                                       << "notListening";
        QTest::newRow("exits at start") << fakecore::kExitAtStart << "none"
                                        << "ядро завершилось при запуске"
                                        << "told to exit at start"
                                        << "exitedAtStart";
    }

    void failedStarts() {
        QFETCH(QString, server);
        QFETCH(QString, conflict);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(QString, kind);
        const auto ports = freePorts(2);
        const quint16 socks = ports[0], http = ports[1];
        if (server == QLatin1String(fakecore::kNeverListen)) {
            auto timing = quickTiming();
            timing.readyBound = 2s; // the message names the bound in force
            _runner->setTiming(timing);
        }
        std::unique_ptr<test::BoundPort> bound;
        // Both holders live until the end of the function, so the port stays occupied during the
        // whole start.
        QTcpServer listener;
        if (conflict == QLatin1String("bound")) {
            // Only the HTTP port is occupied, yet the expected message names both ports as
            // socks/http.
            bound = std::make_unique<test::BoundPort>(http);
            QVERIFY(bound->ok());
        } else if (conflict == QLatin1String("listening")) {
            QVERIFY(listener.listen(QHostAddress::LocalHost, http));
        }

        try {
            runTask(_runner->start(profileFor(server), {}, http, socks, QStringLiteral("main")));
            // QFAIL records the failure and returns from the function; it doesn't throw, so the
            // handler below never sees it.
            QFAIL("start succeeded");
        } catch (const XrayException& e) {
            // For ports 5000 and 5001, "%1/%2" becomes "5000/5001". Messages without placeholders
            // come through unchanged; Qt only prints a warning about the unused argument.
            QCOMPARE(e.message(), message.arg(socks).arg(http));
            QCOMPARE(name(e.kind()), kind);
            if (detail.isEmpty()) {
                QVERIFY(e.details().isEmpty());
            } else {
                QVERIFY2(e.details().contains(detail), qPrintable(e.details()));
                QCOMPARE(e.text(), e.message() + QLatin1Char('\n') + e.details());
            }
        }
        // A failed start must leave no trace: no registry entry, no pid file, no config.
        QVERIFY(_runner->names().isEmpty());
        QVERIFY(!_storage->exists(QStringLiteral("pids.json")));
        QVERIFY(!QFile::exists(QDir(_storage->runDir()).filePath(QStringLiteral("xray-main.json"))));
        // The failed instance was stopped: no core started by this test still runs.
        QCOMPARE(childProcessesOf(fakeCorePath()), QList<qint64>());
    }

    void missingCore() {
        const QString missing = QDir(_dir->path()).filePath(QStringLiteral("core/xray"));
        makeRunner(missing);
        QVERIFY(!_runner->exists());
        try {
            // Ports 1 and 2 are arbitrary, since the expected error is about the core file and not
            // about a port.
            runTask(_runner->start(profileFor(QStringLiteral("a.example.test")), {}, 1, 2,
                                   QStringLiteral("main")));
            QFAIL("start succeeded");
        } catch (const XrayException& e) {
            QCOMPARE(e.message(), QStringLiteral("не найдено ядро: ") + missing);
            QCOMPARE(e.kind(), XrayErrorKind::coreMissing);
            // Without details, text() is the bare message, with no trailing line break.
            QCOMPARE(e.text(), e.message());
        }
        // Asking a missing core for its version gives an empty optional, where start() throws.
        QCOMPARE(runTask(_runner->version()), std::optional<QString>());
    }

    void exitCallbackOnlyForAnOwnEnd() {
        const auto ports = freePorts(4);
        auto crashing = runTask(_runner->start(profileFor(fakecore::kCrashAfter, 400), {}, ports[1], ports[0],
                                               QStringLiteral("main")));
        auto stopped = runTask(_runner->start(profileFor(QStringLiteral("a.example.test")), {}, ports[3],
                                              ports[2], QStringLiteral("probe-1")));
        // First half: an end that was asked for must not reach the callback, while the other core
        // is still up.
        runTask(_runner->stop(QStringLiteral("probe-1")));
        QVERIFY(!stopped->alive());
        QVERIFY(_exits.isEmpty());

        // The checks below follow without another wait, so the callback, the registry and
        // pids.json must all be up to date by the time waitExited() returns.
        QVERIFY(runTask(crashing->waitExited(5s)));
        QCOMPARE(_exits, QStringList{QStringLiteral("main")});
        QVERIFY(crashing->outputTail().contains(QStringLiteral("panic:")));
        QVERIFY(!(*_runner)[QStringLiteral("main")]);
        QVERIFY(!_storage->exists(QStringLiteral("pids.json")));
        QVERIFY(torrelin::log.tail()
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("процесс неожиданно завершился (pid %1)").arg(crashing->pid())));
        // A later stop of the gone instance is a no-op and does not call back again.
        runTask(_runner->stop(QStringLiteral("main")));
        QCOMPARE(_exits.size(), 1);
    }

    void stopKillsACoreThatIgnoresThePoliteRequest() {
        auto timing = quickTiming();
        // The grace period has to run out in full here, so it is shortened to keep the test quick.
        timing.stopGrace = 300ms;
        _runner->setTiming(timing);
        const auto ports = freePorts(2);
        auto stubborn = runTask(
            _runner->start(profileFor(fakecore::kStubborn), {}, ports[1], ports[0], QStringLiteral("main")));
        runTask(_runner->stop(QStringLiteral("main")));
        QVERIFY(!stubborn->alive());
        // Checks the pid with the system as well, because alive() is only the instance's own view.
        QVERIFY(!processRuns(stubborn->pid()));
        QVERIFY(!runTask(isListening(ports[1])));
        QVERIFY(_exits.isEmpty());
    }

    void stopEndsAtOnceWhereAPoliteRequestIsIgnored() {
        // As on Windows: no waiting out the grace period before the end.
        platform::FakePlatform os;
        os.askToEnd = false;
        // Built by hand because makeRunner() always passes the real system layer. This runner has
        // no exit callback, so _exits would say nothing here.
        _runner = std::make_unique<XrayRunner>(fakeCorePath(), *_storage, os,
                                               BuildSettings::defaults().metricsHost);
        auto timing = quickTiming();
        // One hour against the 10 s given to runTask() below: if the stop waited for the grace
        // period, the test could not finish in time.
        timing.stopGrace = 1h;
        _runner->setTiming(timing);
        const auto ports = freePorts(2);
        auto stubborn = runTask(
            _runner->start(profileFor(fakecore::kStubborn), {}, ports[1], ports[0], QStringLiteral("main")));
        runTask(_runner->stop(QStringLiteral("main")), 10s);
        QVERIFY(!stubborn->alive());
        QVERIFY(!processRuns(stubborn->pid()));
        // Exactly one request for this pid, with the flag set. An earlier polite attempt would
        // show up as a further entry.
        QCOMPARE(os.endRequests, (std::vector<std::pair<std::int64_t, bool>>{{stubborn->pid(), true}}));
        // The runner was built on the local os, which is gone when this function returns, and
        // cleanup() runs only after that.
        _runner.reset();
    }

    void outsideNamesStayAsTheyAreInLogLines() {
        const auto ports = freePorts(2);
        Profile profile = profileFor(QStringLiteral("server.example.test"));
        // Placeholders inside a name are the trap: if the log line were filled by chained arg()
        // calls, a later value would replace the "%1" that came in with the name.
        profile.remarks = QStringLiteral("%1 Сервер %2");
        auto instance = runTask(_runner->start(profile, {}, ports[1], ports[0], QStringLiteral("main")));
        // Joined with + and not with arg(), so the expected text is not produced by the mechanism
        // under test.
        const QString ending = QStringLiteral("(socks ") + QString::number(ports[0]) +
                               QStringLiteral(", http ") + QString::number(ports[1]) +
                               QStringLiteral(", pid ") + QString::number(instance->pid()) + QLatin1Char(')');
        const QStringList lines =
            torrelin::log.tail().filter(QStringLiteral(" мс: %1 Сервер %2 → server.example.test:443 ("));
        // The log is shared by all tests, so only the last match can belong to this start. The
        // emptiness check comes first because last() needs a non-empty list.
        QVERIFY2(!lines.isEmpty() && lines.last().endsWith(ending),
                 qPrintable(torrelin::log.tail().join('\n')));
    }

    // pids.json may hold either an object of name to pid or a plain array of pids, and leftovers
    // must be found in both.
    void leftoversOfAPreviousRun_data() {
        QTest::addColumn<bool>("arrayForm");
        QTest::newRow("object form") << false;
        QTest::newRow("array form") << true;
    }

    void leftoversOfAPreviousRun() {
        QFETCH(bool, arrayForm);
        // Two cores of an earlier run, and a foreign program that got a recorded pid.
        const auto ports = freePorts(4);
        // QProcess can be neither copied nor moved, so the vector holds pointers.
        std::vector<std::unique_ptr<QProcess>> cores;
        for (int i = 0; i < 2; ++i) {
            Json config = fakeProfile();
            // Core 0 gets ports[0] and ports[1], core 1 gets ports[2] and ports[3], so the two
            // don't collide.
            config["inbounds"] = Json::array(
                {{{"tag", "socks"}, {"protocol", "socks"}, {"listen", "127.0.0.1"}, {"port", ports[2 * i]}},
                 {{"tag", "http"},
                  {"protocol", "http"},
                  {"listen", "127.0.0.1"},
                  {"port", ports[2 * i + 1]}}});
            const QString path = QDir(_dir->path()).filePath(QStringLiteral("old-%1.json").arg(i));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromStdString(config.dump()));
            f.close();
            auto p = std::make_unique<QProcess>();
            // Started directly and not through the runner, so the runner can learn of these
            // processes only from pids.json.
            p->start(fakeCorePath(), {QStringLiteral("run"), QStringLiteral("-c"), path});
            QVERIFY(p->waitForStarted());
            cores.push_back(std::move(p));
        }
        QProcess foreign;
        foreign.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(foreign.waitForStarted());

        // The foreign pid sits in the middle, so the second core is reached only if the runner
        // skips the stranger and goes on.
        const QList<qint64> pids{cores[0]->processId(), foreign.processId(), cores[1]->processId()};
        Json recorded = arrayForm ? Json::array() : Json::object();
        for (int i = 0; i < pids.size(); ++i) {
            if (arrayForm) {
                recorded.push_back(pids[i]);
            } else {
                // Gives for example {"probe-0": pid, "probe-1": pid, "probe-2": pid}; the array
                // form holds the same pids without names.
                recorded[QStringLiteral("probe-%1").arg(i).toStdString()] = pids[i];
            }
        }
        QVERIFY(_storage->writeJson(QStringLiteral("pids.json"), recorded));

        _runner->killLeftovers();
        for (auto& p : cores) {
            // The cores are children of this test, so waiting also collects them; an ended child
            // that nobody waits for would linger as a zombie.
            QVERIFY(p->waitForFinished(5000));
            QCOMPARE(p->exitStatus(), QProcess::CrashExit); // ended by the terminate signal
        }
        QVERIFY(processRuns(pids[1])); // untouched: it runs another program
        QVERIFY(!_storage->exists(QStringLiteral("pids.json")));
        const QString logged = torrelin::log.tail().join(QLatin1Char('\n'));
        QVERIFY(logged.contains(
            QStringLiteral("остался процесс прошлого запуска pid %1 — остановлен").arg(pids[0])));
        // The foreign process must not be reported as stopped either. The dash after the pid keeps
        // a longer pid that begins with the same digits from matching.
        QVERIFY(!logged.contains(QStringLiteral("pid %1 —").arg(pids[1])));
        foreign.kill();
        foreign.waitForFinished();
    }

    // The limit is 2 MiB, or 2097152 bytes, and is itself still allowed: 2097153 bytes are
    // trimmed, 2097152 are kept.
    void errorLogTrimmedOnlyWhenOverTheLimit_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("kept");
        QTest::newRow("3 MiB") << qint64(3 * 1024 * 1024) << false;
        QTest::newRow("just over 2 MiB") << qint64(2 * 1024 * 1024 + 1) << false;
        QTest::newRow("exactly 2 MiB") << qint64(2 * 1024 * 1024) << true;
        QTest::newRow("1 MiB") << qint64(1024 * 1024) << true;
    }

    void errorLogTrimmedOnlyWhenOverTheLimit() {
        QFETCH(qint64, size);
        QFETCH(bool, kept);
        QVERIFY(QDir().mkpath(_storage->logsDir()));
        const QString path = QDir(_storage->logsDir()).filePath(QStringLiteral("xray-main.log"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray old(size, 'o');
            old.replace(0, 12, "OLD-MARKER\n\n");
            f.write(old);
        }
        const auto ports = freePorts(2);
        auto instance = runTask(_runner->start(profileFor(QStringLiteral("a.example.test")), {}, ports[1],
                                               ports[0], QStringLiteral("main")));
        const QString now = readText(path);
        QCOMPARE(now.startsWith(QStringLiteral("OLD-MARKER")), kept);
        QCOMPARE(QFileInfo(path).size() >= size, kept);
        QVERIFY(now.contains(QStringLiteral("started"))); // the core appended to the same file
        QCOMPARE(instance->errorLogPath(), path);
    }

    void errorLogTailFollowsTheMark() {
        const auto ports = freePorts(2);
        TargetServer target;
        auto instance = runTask(_runner->start(profileFor(fakecore::kDeadOutbound), {}, ports[1], ports[0],
                                               QStringLiteral("main")));
        // Marked when ready: what the core wrote while starting is not this run's concern.
        QCOMPARE(instance->errorLogTail(1500), QString());
        instance->markErrorLog();
        // Marking again with nothing new written still gives an empty tail.
        QCOMPARE(instance->errorLogTail(1500), QString());

        // The dead outbound makes the core answer 503 and write the reason to its error log, which
        // gives the tail its first content after the mark.
        const Fetched got = getViaHttpProxy(ports[1], target.url(QStringLiteral("/hello")));
        QCOMPARE(got.status, 503);
        const QString tail = instance->errorLogTail(1500);
        QVERIFY2(tail.contains(QStringLiteral("connection refused")), qPrintable(tail));
        QVERIFY(!tail.contains(QStringLiteral("started")));
        // The limit counts UTF-8 bytes, not characters, hence the conversion before measuring. The
        // cut is made at the front: the short tail must be the end of the longer one.
        QVERIFY(instance->errorLogTail(20).toUtf8().size() <= 20);
        QVERIFY(tail.endsWith(instance->errorLogTail(20)));
    }

    void versionLine() {
        QCOMPARE(runTask(_runner->version()),
                 std::optional<QString>(QString::fromLatin1(fakecore::kVersionLine)));
    }
};

// The class is declared in a .cpp file, so its generated .moc has to be included after it; without
// that the meta-object code is missing and linking fails.
TORRELIN_TEST_MAIN(XrayRunnerTest)
#include "support/systemlayer.h"
#include "xrayrunner.moc"
