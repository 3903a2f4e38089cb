// The Linux operating-system layer against the real desktop facilities: GNOME's proxy settings
// on a private session bus with the dconf backend (the test reads and writes through a separate
// gsettings process, so only what dconf really stored comes back), XDG autostart entries in a
// temporary configuration folder, and /proc.

#include "core/system/sysproxy.h"
#include "platform/linux/gsettingsproxy.h"
#include "platform/platform.h"
#include "support/async.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

using namespace torrelin;

namespace {

// Runs the tool to its end and returns its trimmed output. A failure does not stop the test here:
// it comes back as "<failed: ...>", which matches no expected value and so shows up in the
// comparison that follows. A missing tool gives the same text with nothing after the colon.
QString gsettings(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("gsettings"), args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        return QStringLiteral("<failed: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// What dconf stored, after the layer's queued writes have reached it.
QString proxySettings() {
    platform::linux_os::flushSettings();
    // The recursive listing takes in the child schemas for http, https, ftp and socks, so one
    // string serves as a snapshot of the whole proxy configuration.
    return gsettings({"list-recursively", "org.gnome.system.proxy"});
}

// Use this for the first read after the layer has written something. Once it has flushed, further
// reads can call gsettings directly until the layer writes again.
QString stored(const QString& schema, const QString& key) {
    platform::linux_os::flushSettings();
    return gsettings({"get", schema, key});
}

// Writes as another program would, past the layer. The value is GVariant text, so a string needs
// its own quotes, as in "'manual'". A failed check marks the test as failed but returns only from
// this helper, not from the test that called it.
void put(const QString& schema, const QString& key, const QString& value) {
    QProcess p;
    p.start(QStringLiteral("gsettings"), {"set", schema, key, value});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
}

} // namespace

// The members depend on each other in a fixed order: initTestCase points the environment at _home
// and the private bus, init then creates _layer under that environment, and cleanupTestCase drops
// the layer before it stops the bus.
class LinuxPlatformTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QProcess _bus;
    // Why the GNOME tests cannot run on this machine; empty when they can. The other tests run
    // either way.
    QString _gnomeSkip;
    // Made after the environment below is in place, as the program makes its own at start.
    std::unique_ptr<platform::Platform> _layer;

private slots:
    void initTestCase() {
        QVERIFY(_home.isValid());
        // Everything the desktop would keep in the user's home goes to the temporary folder.
        const QString config = _home.filePath(QStringLiteral("config"));
        const QString runtime = _home.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(config) && QDir().mkpath(runtime));
        // The XDG rules want the runtime folder open to its owner only.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        // Named outright, because GLib can otherwise settle on a backend that keeps values in
        // memory, where no other process would see them.
        qputenv("GSETTINGS_BACKEND", "dconf");

        // Never the user's own session bus: a private one where the bus daemon exists, so that
        // dconf's writer service runs for this test only, and none otherwise.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            _gnomeSkip = QStringLiteral("dbus-daemon missing (dbus)");
            return;
        }
        // Without forking the daemon stays our direct child, so terminate() reaches it later. It
        // prints its address on descriptor 1, its standard output, which is read below.
        _bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(_bus.waitForStarted(10000));
        QVERIFY(_bus.waitForReadyRead(10000));
        const QByteArray address = _bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Child processes inherit this, so each gsettings call from here on talks to the private
        // bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()) {
            _gnomeSkip = QStringLiteral("gsettings missing (libglib2.0-bin)");
            return;
        }
        // Compared line by line, because a search in the whole text would also match
        // "org.gnome.system.proxy.http".
        if (!gsettings({"list-schemas"}).split(u'\n').contains(QStringLiteral("org.gnome.system.proxy"))) {
            _gnomeSkip = QStringLiteral("schema org.gnome.system.proxy missing (gsettings-desktop-schemas)");
            return;
        }
        // One process writes and another reads, so the value survives only if it was really
        // stored. The tests depend on exactly this.
        put("org.gnome.system.proxy", "autoconfig-url", "'http://probe.invalid/'");
        if (gsettings({"get", "org.gnome.system.proxy", "autoconfig-url"}) != "'http://probe.invalid/'") {
            _gnomeSkip =
                QStringLiteral("settings do not persist between processes (dconf-gsettings-backend)");
        }
        // Back to the schema's default, so that the probe value does not turn up in the snapshots
        // of the proxy tests.
        gsettings({"reset", "org.gnome.system.proxy", "autoconfig-url"});
    }

    void cleanupTestCase() {
        _layer.reset(); // flushes its queued writes while the bus is still there
        // The daemon was never started if initTestCase returned early.
        if (_bus.state() != QProcess::NotRunning) {
            _bus.terminate();
            _bus.waitForFinished(5000);
        }
    }

    // Qt Test calls this before each test and each data row. The layer is made on the first call
    // and then shared by all the tests.
    void init() {
        if (!_layer) {
            _layer = platform::systemPlatform();
        }
        const QByteArray name = QTest::currentTestFunction();
        // The name of the test decides whether it needs GNOME, so a new test that uses gsettings
        // has to begin with "proxy" or "gnome". processImagePath begins with neither and still
        // runs.
        if ((name.startsWith("proxy") || name.startsWith("gnome")) && !_gnomeSkip.isEmpty()) {
            QSKIP(qPrintable(_gnomeSkip));
        }
    }

    void proxyRoundTrip_data() {
        QTest::addColumn<QStringList>("users"); // schema key value, ...
        QTest::newRow("defaults") << QStringList{};
        // The http and https ports differ on purpose: enable() sets both to one value, and a
        // restore that mixed them up would show.
        QTest::newRow("manual corporate proxy")
            << QStringList{"org.gnome.system.proxy mode 'manual'",
                           "org.gnome.system.proxy.http host 'proxy.corp.example'",
                           "org.gnome.system.proxy.http port 3128",
                           "org.gnome.system.proxy.https host 'proxy.corp.example'",
                           "org.gnome.system.proxy.https port 3129",
                           "org.gnome.system.proxy ignore-hosts ['localhost', '*.corp.example']"};
        // "@as []" is GVariant text for an empty list of strings, which has to come back as empty
        // and not as the schema's default.
        QTest::newRow("manual socks only, no bypass") << QStringList{
            "org.gnome.system.proxy mode 'manual'", "org.gnome.system.proxy.socks host 'socks.lan'",
            "org.gnome.system.proxy.socks port 1080", "org.gnome.system.proxy ignore-hosts @as []"};
        QTest::newRow("automatic with a script") << QStringList{
            "org.gnome.system.proxy mode 'auto'",
            "org.gnome.system.proxy autoconfig-url 'http://wpad.corp.example/wpad.dat'",
            "org.gnome.system.proxy.ftp host 'ftp-proxy'", "org.gnome.system.proxy.ftp port 2121"};
        // The hosts have no effect while the mode is 'none', yet they must be restored as well.
        QTest::newRow("off, hosts kept") << QStringList{"org.gnome.system.proxy mode 'none'",
                                                        "org.gnome.system.proxy.http host 'old.proxy'",
                                                        "org.gnome.system.proxy.http port 8000"};
    }
    void proxyRoundTrip() {
        QFETCH(QStringList, users);
        for (const QString& line : users) {
            // Only the first two spaces separate fields; the rest is joined again, so
            // "['localhost', '*.corp.example']" keeps its inner space.
            const QStringList parts = line.split(u' ');
            put(parts[0], parts[1], parts.mid(2).join(u' '));
        }
        // Taken after the user's values are in place and before the proxy is switched on;
        // disable() must lead back to exactly this text.
        const QString before = proxySettings();

        QTemporaryDir data;
        SysProxy proxy(Storage(data.path()), *_layer, *_layer);
        // The first port is for http and https, the second for socks, as the reads below confirm.
        QVERIFY(proxy.enable(10809, 10808));
        // This read flushes the queued writes, which the plain gsettings calls after it rely on.
        QCOMPARE(stored("org.gnome.system.proxy", "mode"), QStringLiteral("'manual'"));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy.http", "host"}), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy.http", "port"}), QStringLiteral("10809"));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy.https", "port"}), QStringLiteral("10809"));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy.socks", "host"}), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy.socks", "port"}), QStringLiteral("10808"));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"}),
                 QStringLiteral("['127.0.0.0/8', '::1', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', "
                                "'localhost']"));
        QVERIFY(proxy.isOurs(10809, 10808));

        QVERIFY(proxy.disable());
        QCOMPARE(proxySettings(), before);
        QVERIFY(!proxy.isOurs());

        // The settings outlive the row, so they are cleared for the next one.
        gsettings({"reset-recursively", "org.gnome.system.proxy"});
    }

    // When somebody else edits the settings after enable(), disable() still reports success but
    // keeps its hands off them. It also drops its state file, so the old values are not left there
    // for a later restore.
    void proxyChangedMeanwhileIsLeftAlone() {
        QTemporaryDir data;
        SysProxy proxy(Storage(data.path()), *_layer, *_layer);
        QVERIFY(proxy.enable(10809, 10808));
        // The layer's own writes have to land first, or a late one could overwrite the foreign
        // host set next.
        platform::linux_os::flushSettings();
        put("org.gnome.system.proxy.http", "host", "'someone.else'");
        const QString changed = proxySettings();
        QVERIFY(proxy.disable());
        QCOMPARE(proxySettings(), changed);
        QVERIFY(!QFile::exists(data.filePath(SysProxy::kStateFile)));
        gsettings({"reset-recursively", "org.gnome.system.proxy"});
    }

    // The same layer is asked twice with a foreign write in between, so its answer has to follow
    // the change. Dark gives 0 and light gives 1.
    void gnomeColourScheme() {
        auto& os = *_layer;
        put("org.gnome.desktop.interface", "color-scheme", "'prefer-dark'");
        auto light = os.appsUseLightTheme();
        QVERIFY(light);
        QCOMPARE(light.value(), 0u);
        put("org.gnome.desktop.interface", "color-scheme", "'prefer-light'");
        light = os.appsUseLightTheme();
        QVERIFY(light);
        QCOMPARE(light.value(), 1u);
        gsettings({"reset", "org.gnome.desktop.interface", "color-scheme"});
    }

    void idleTimeWithoutAnIdleMonitor() {
        // Neither the private bus nor a bus-less run has GNOME Shell's idle monitor. The answer
        // comes through the event loop (the harness fails the test if the call blocked it).
        using Answer = std::optional<platform::OsResult<std::chrono::milliseconds>>;
        // Turns the callback into something to await. The promise lives in the coroutine's frame,
        // which stays alive until the future is finished, so the callback may hold it by
        // reference.
        auto ask = [](platform::Platform& os) -> QCoro::Task<Answer> {
            QPromise<Answer> promise;
            auto future = promise.future();
            promise.start();
            os.idleTime([&promise](platform::OsResult<std::chrono::milliseconds> answer) {
                promise.addResult(Answer(std::move(answer)));
                promise.finish();
            });
            co_return co_await future;
        };
        const Answer idle = test::runTask(ask(*_layer));
        // The outer value says that an answer arrived, the inner one that it is an error.
        QVERIFY(idle && !*idle);
    }

    void autostartEntry_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << "\"/opt/torrelin/torrelin\" --minimized";
        // Spaces, quotes, backslashes and percent signs have special meaning in the Exec line of a
        // desktop entry, so the command comes back unchanged only if writing and reading agree on
        // the escaping.
        QTest::newRow("spaces, backslash, percent, Cyrillic")
            << "\"/home/u/Мои программы/a\\b 100%/torrelin\"";
    }
    void autostartEntry() {
        QFETCH(QString, command);
        auto& os = *_layer;
        QVERIFY(os.setAutostart("Torrelin", command.toStdString()));
        // The file name is the entry's name in lower case, here and for the run-once entry below.
        const QString file = _home.filePath(QStringLiteral("config/autostart/torrelin.desktop"));
        QVERIFY(QFile::exists(file));
        auto read = os.autostart("Torrelin");
        // Two separate questions: whether the lookup worked, and whether it found an entry. After
        // the removal below the first is still true and the second is not.
        QVERIFY(read && read.value());
        QCOMPARE(QString::fromStdString(*read.value()), command);

        // The run-once entry has a file of its own, so it can come and go beside the normal one.
        QVERIFY(os.setRunOnce("Torrelin.RestoreProxy", "x --restore"));
        QVERIFY(
            QFile::exists(_home.filePath(QStringLiteral("config/autostart/torrelin.restoreproxy.desktop"))));
        QVERIFY(os.removeRunOnce("Torrelin.RestoreProxy"));
        QVERIFY(os.removeAutostart("Torrelin"));
        QVERIFY(os.removeAutostart("Torrelin")); // already gone: still a success
        QVERIFY(!QFile::exists(file));
        read = os.autostart("Torrelin");
        QVERIFY(read && !read.value());
        // The name becomes part of a file path, so one that would lead out of the autostart folder
        // must be refused.
        QVERIFY(!os.setAutostart("../escape", "x"));
    }

    void machineFacts() {
        auto& os = *_layer;
        QFile idFile(QStringLiteral("/etc/machine-id"));
        auto id = os.machineGuid();
        QVERIFY(id);
        // A machine without a readable id is not an error: the call succeeds and holds no value.
        if (idFile.open(QIODevice::ReadOnly)) {
            QCOMPARE(QString::fromStdString(id.value().value_or("")),
                     QString::fromLatin1(idFile.readAll()).trimmed());
        } else {
            QVERIFY(!id.value());
        }
        auto host = os.hostName();
        QVERIFY(host && !host->empty());
        // Linux has no such number, so the call must not give one.
        QVERIFY(!os.osBuildNumber());
        auto text = os.osVersionText();
        QVERIFY(text && QString::fromStdString(text.value()).startsWith(QStringLiteral("Linux ")));

        auto table = os.smbiosTable();
        if (QFile::exists(QStringLiteral("/sys/firmware/dmi/tables/DMI"))) {
            QVERIFY2(table, table ? "" : table.error().text().c_str());
            const auto& t = table.value();
            QVERIFY(t.size() > 8);
            // The table starts with eight bytes of header, whose bytes 4 to 7 hold the length of
            // the rest, lowest byte first. Bytes 34 12 00 00 in hex give 0x1234, or 4660, for a
            // total of 4668. The top byte is widened before the shift so that it cannot run into
            // the sign bit of an int.
            const quint32 length = t[4] | (t[5] << 8) | (t[6] << 16) | (quint32(t[7]) << 24);
            QCOMPARE(qsizetype(length) + 8, qsizetype(t.size()));
            QCOMPARE(qsizetype(length), QFileInfo(QStringLiteral("/sys/firmware/dmi/tables/DMI")).size());
        } else {
            QVERIFY(!table);
            // The error names the step that failed, which here is opening the missing file.
            QCOMPARE(table.error().step, platform::OsStep::open);
        }
    }

    void processImagePath() {
        auto& os = *_layer;
        const auto self = os.processImagePath(QCoreApplication::applicationPid());
        QVERIFY(self);
        QCOMPARE(QString::fromStdString(self->string()), QCoreApplication::applicationFilePath());
        QVERIFY(!os.processImagePath(0));
        QVERIFY(!os.processImagePath(-1));
        // Far above the highest process id Linux hands out, so no running process can have it.
        QVERIFY(!os.processImagePath(0x7FFFFFF0));
    }

    // The guard's name lies in the private runtime folder; a server's owner is read from the
    // socket: our own server passes, one run by another user does not, nor a non-socket.
    void instanceServerOwner() {
        QCOMPARE(
            QString::fromStdString(_layer->instanceName()),
            QDir(_home.filePath(QStringLiteral("runtime"))).filePath(QStringLiteral("torrelin_desktop")));
        // Anything whose owner cannot be read must count as not ours: first an invalid descriptor,
        // then an open file that is not a socket.
        QVERIFY(!_layer->peerIsThisUser(-1));
        QFile file(_home.filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(!_layer->peerIsThisUser(file.handle()));

        QLocalServer own;
        QVERIFY(own.listen(_home.filePath(QStringLiteral("own"))));
        QLocalSocket toOwn;
        toOwn.connectToServer(own.fullServerName());
        QVERIFY(toOwn.waitForConnected(5000));
        // Client and server sit in this one process, so the owner is certainly the same user.
        QVERIFY(_layer->peerIsThisUser(toOwn.socketDescriptor()));

        // Only root can start a process as another user. The checks above have already run by now,
        // so a skip loses just the last case.
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("a server of another user needs root and setpriv");
        }
        // In the system's shared /tmp: the test run's own temporary folder may sit in an
        // owner-only one (scripts/test's scratch), which the other user could not enter.
        QTemporaryDir shared(QStringLiteral("/tmp/torrelin-shared-XXXXXX"));
        QVERIFY(shared.isValid());
        // Qt uses one hex digit for each class of user, so this is read, write and enter for
        // everyone; the other user has to create its socket in here.
        QFile::setPermissions(shared.path(), QFile::Permissions(0x7777));
        const QString name = shared.filePath(QStringLiteral("torrelin_desktop"));
        QProcess squatter;
        // The script prints "ready" only after listen(), so a connection made after that line
        // cannot come too early. It then waits in recv, which keeps the server's end open while
        // its owner is checked.
        squatter.start(QStringLiteral("setpriv"),
                       {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                        "import socket,sys\n"
                        "s=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(1)\n"
                        "print('ready',flush=True)\nc,_=s.accept()\nc.recv(1)\n",
                        name});
        QVERIFY(squatter.waitForReadyRead(10000));
        QLocalSocket toTheirs;
        toTheirs.connectToServer(name);
        QVERIFY(toTheirs.waitForConnected(5000));
        QVERIFY(!_layer->peerIsThisUser(toTheirs.socketDescriptor()));
        toTheirs.abort();
        squatter.kill();
        // Waits for the process to be gone before the QProcess and the shared folder are
        // destroyed.
        squatter.waitForFinished(5000);
    }
};

TORRELIN_TEST_MAIN(LinuxPlatformTest)
#include "linuxplatform.moc"
