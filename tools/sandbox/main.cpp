// The local sandbox: starts the loopback stand-ins for the service, the probe endpoints and
// the proxy servers, installs Debian's v2ray as the sandbox program's core, prints the link
// and the short code to sign in with, and runs the program on a private D-Bus session with its
// own settings and data folders, so the desktop's own proxy settings are never touched. When
// the program ends, or on Ctrl-C, everything the sandbox started is stopped.
//
//   sandbox [--dir DIR] [--sign-in] [--info FILE] [--profiles N] [--user-proxy HOST:PORT]
//           [--network normal|jammed|captive|offline] [--route NAME=down|slow]...
//           (--serve | PROGRAM [ARGS...])
//   sandbox control DIR network normal|jammed|captive|offline|pass
//   sandbox control DIR route NAME down|up|slow
//   sandbox control DIR push news|promo|maintenance TEXT [LINK]
//   sandbox control DIR say TEXT
//   sandbox control DIR update none|optional|mandatory
//   sandbox control DIR reports
//     --dir DIR    keep everything in DIR (default: a fresh temporary folder, removed at exit)
//     --network N  the network the sandbox starts with (default normal)
//     --route NAME=STATE  a route's server down or slow from the start
//     --update none|optional|mandatory  the update the service offers (default none)
//     --sign-in    store the sandbox link as the program's account, connecting at start
//     --info FILE  write the link, code, key and folders as JSON for scripts and tests
//     --serve      start the stand-ins and wait for Ctrl-C; no program
//     --profiles N serve N further routes (to the same server), for measuring
//     --user-proxy HOST:PORT  before the program starts, set the sandbox desktop's own proxy
//                  (GNOME, manual) to HOST:PORT, as a user's settings the program must give back
// `control` changes the world of the sandbox running in DIR while it runs: it speaks to the
// sandbox over DIR/control.sock, a local socket only the user can open.
#include "sandbox.h"
#include "sandbox_ports.h"

#include "core/base/models.h"
#include "core/base/storage.h"
#include "support/notificationserver.h"
#include "support/v2raycore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace torrelin;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void say(const QString& line) {
    // The service speaks from its own thread.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    QTextStream(stdout) << "sandbox: " << line << Qt::endl;
}

void killWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Ctrl-C in a terminal (and `timeout`) signals the whole process group. The bus, and the dconf
// writer it starts, must outlive the program's orderly exit, which writes the proxy back
// through them; in a group of its own the bus ends when the sandbox ends it.
void ownGroupKillWithParent() {
    ::setpgid(0, 0);
    killWithParent();
}

// Processes whose command line names `folder`: cores the program started from its data there.
QList<qint64> processesUsing(const QString& folder) {
    QList<qint64> pids;
    const QByteArray needle = QFile::encodeName(folder);
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == QCoreApplication::applicationPid()) {
            continue;
        }
        QFile cmdline(proc.filePath(entry + QStringLiteral("/cmdline")));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle)) {
            pids << pid;
        }
    }
    return pids;
}

constexpr auto kControlSocket = "control.sock";

// `sandbox control DIR ARGS...`: hands ARGS to the sandbox running in DIR and prints its answer.
int control(const QStringList& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: sandbox control DIR COMMAND...\n");
        return 2;
    }
    QLocalSocket socket;
    socket.connectToServer(QDir(args[0]).filePath(QLatin1String(kControlSocket)));
    if (!socket.waitForConnected(3000)) {
        std::fprintf(stderr, "sandbox: no sandbox runs in %s\n", qPrintable(args[0]));
        return 1;
    }
    Json command = Json::array();
    for (const QString& arg : args.mid(1)) {
        command.push_back(arg.toStdString());
    }
    socket.write(QByteArray::fromStdString(command.dump()) + '\n');
    QByteArray answer;
    while (!answer.endsWith('\n') && socket.waitForReadyRead(10000)) {
        answer += socket.readAll();
    }
    answer = answer.trimmed();
    const bool ok = answer.startsWith("ok");
    std::fprintf(ok ? stdout : stderr, "%s\n", answer.isEmpty() ? "sandbox: no answer" : answer.constData());
    return ok ? 0 : 1;
}

struct Arguments {
    QString dir;
    QString info;
    bool signIn = false;
    bool serve = false;
    int profiles = 0;
    QString userProxy;
    sandbox::Network network = sandbox::Network::normal;
    QList<std::pair<QString, sandbox::RouteState>> routes;
    sandbox::UpdateOffer update = sandbox::UpdateOffer::none;
    QStringList program;
};

// One command of `control`, as the running sandbox carries it out: "ok …" or "error: …".
QString carryOut(sandbox::Sandbox& stand, const QStringList& command) {
    const QString verb = command.value(0);
    if (verb == u"network" && command.size() == 2) {
        if (command[1] == u"pass") {
            if (stand.network() != sandbox::Network::captive) {
                return QStringLiteral("error: no login page to pass (the network is %1)")
                    .arg(sandbox::name(stand.network()));
            }
            stand.setNetwork(sandbox::Network::normal);
            return QStringLiteral("ok network normal (login page passed)");
        }
        const auto network = sandbox::networkByName(command[1]);
        if (!network) {
            return QStringLiteral("error: network is one of normal, jammed, captive, offline, pass");
        }
        stand.setNetwork(*network);
        return QStringLiteral("ok network ") + command[1];
    }
    if (verb == u"route" && command.size() == 3) {
        const auto state = sandbox::routeStateByName(command[2]);
        if (!state) {
            return QStringLiteral("error: a route is down, up or slow");
        }
        if (!stand.setRoute(command[1], *state)) {
            return QStringLiteral("error: no route %1 (a protocol or a country: %2)")
                .arg(command[1], sandbox::Sandbox::protocols().join(QStringLiteral(", ")));
        }
        return QStringLiteral("ok route %1 %2").arg(command[1], command[2]);
    }
    if (verb == u"push" && (command.size() == 3 || command.size() == 4)) {
        if (!stand.service().push(command[1], command[2], command.value(3))) {
            return QStringLiteral("error: push news|promo|maintenance TEXT [LINK]");
        }
        return QStringLiteral("ok push %1 queued; the program gets it on its next poll").arg(command[1]);
    }
    if (verb == u"say" && command.size() >= 2) {
        stand.service().say(command.mid(1).join(u' '));
        return QStringLiteral("ok support says: ") + command.mid(1).join(u' ');
    }
    if (verb == u"update" && command.size() == 2) {
        const auto offer = sandbox::updateOfferByName(command[1]);
        if (!offer) {
            return QStringLiteral("error: update none|optional|mandatory");
        }
        stand.service().setUpdate(*offer);
        return *offer == sandbox::UpdateOffer::none
                   ? QStringLiteral("ok update none")
                   : QStringLiteral("ok update %1: %2").arg(command[1], stand.service().offeredVersion());
    }
    if (verb == u"reports" && command.size() == 1) {
        const QStringList reports = stand.service().reports();
        return QStringLiteral("ok %1 problem reports").arg(reports.size()) +
               (reports.isEmpty() ? QString() : QStringLiteral(": ") + reports.join(QStringLiteral("; ")));
    }
    return QStringLiteral("error: unknown command «%1»").arg(command.join(u' '));
}

// The commands a person can change the world with, for the start banner.
QStringList controlHelp(const QString& folder) {
    const QString c = QStringLiteral("  sandbox control ") + folder + u' ';
    return {QStringLiteral("change the world while it runs:"),
            c + QStringLiteral("network normal|jammed|captive|offline"),
            c + QStringLiteral("network pass        (the login page of a captive network)"),
            c + QStringLiteral("route vmess|vless|shadowsocks|trojan down|up|slow"),
            c + QStringLiteral("push news|promo|maintenance TEXT [LINK]"),
            c + QStringLiteral("say TEXT            (support answers)"),
            c + QStringLiteral("update none|optional|mandatory"),
            c + QStringLiteral("reports             (problem reports received)")};
}

std::optional<Arguments> parse(const QStringList& args) {
    Arguments a;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!a.program.isEmpty()) {
            a.program << arg;
        } else if (arg == u"--dir" && i + 1 < args.size()) {
            a.dir = args[++i];
        } else if (arg == u"--info" && i + 1 < args.size()) {
            a.info = args[++i];
        } else if (arg == u"--profiles" && i + 1 < args.size()) {
            a.profiles = args[++i].toInt();
        } else if (arg == u"--user-proxy" && i + 1 < args.size()) {
            a.userProxy = args[++i];
        } else if (arg == u"--network" && i + 1 < args.size()) {
            const auto network = sandbox::networkByName(args[++i]);
            if (!network) {
                return std::nullopt;
            }
            a.network = *network;
        } else if (arg == u"--update" && i + 1 < args.size()) {
            const auto offer = sandbox::updateOfferByName(args[++i]);
            if (!offer) {
                return std::nullopt;
            }
            a.update = *offer;
        } else if (arg == u"--route" && i + 1 < args.size()) {
            const QStringList parts = args[++i].split(u'=');
            const auto state = sandbox::routeStateByName(parts.value(1));
            if (parts.size() != 2 || !state) {
                return std::nullopt;
            }
            a.routes.append({parts[0], *state});
        } else if (arg == u"--sign-in") {
            a.signIn = true;
        } else if (arg == u"--serve") {
            a.serve = true;
        } else if (arg == u"--") {
            a.program = args.mid(i + 1);
            break;
        } else if (arg.startsWith(u'-')) {
            return std::nullopt;
        } else {
            a.program << arg;
        }
    }
    if (a.serve == !a.program.isEmpty()) {
        return std::nullopt;
    }
    return a;
}

// Commands from `sandbox control DIR …` arrive here, one JSON array of words per connection.
bool listenForControl(QLocalServer& server, const QString& path, sandbox::Sandbox& stand) {
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!server.listen(path)) {
        std::fprintf(stderr, "sandbox: cannot listen on %s\n", qPrintable(path));
        return false;
    }
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, &stand] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [&stand, socket] {
                if (!socket->canReadLine()) {
                    return;
                }
                QStringList command;
                const Json parsed = Json::parse(socket->readLine().toStdString(), nullptr, false);
                if (parsed.is_array()) {
                    for (const auto& word : parsed) {
                        command << (word.is_string() ? QString::fromStdString(word.get<std::string>())
                                                     : QString());
                    }
                }
                const QString answer = carryOut(stand, command);
                say(answer.startsWith(u"ok ") ? answer.mid(3) : answer);
                socket->write(answer.toUtf8() + '\n');
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

// What a person trying the program needs: the sign-in texts, the routes and the commands.
void announce(sandbox::Sandbox& stand, const QString& root, sandbox::Network network) {
    say(QStringLiteral("link  ") + stand.link());
    say(QStringLiteral("code  ") + stand.code());
    say(QStringLiteral("trial code ") + stand.trialCode());
    for (const QString& route : stand.routes()) {
        say(QStringLiteral("route ") + route);
    }
    say(QStringLiteral("folder ") + root);
    say(QStringLiteral("network ") + sandbox::name(network));
    for (const QString& line : controlHelp(root)) {
        say(line);
    }
}

// With --sign-in the program starts signed in; with --info the sandbox's facts go to a file.
bool storeAccount(const Arguments& args, sandbox::Sandbox& stand, const QDir& dir, const QString& dataDir) {
    if (args.signIn) {
        Storage storage(dataDir);
        storage.ensure();
        AppSettings settings = storage.loadSettings();
        settings.autoConnect = true;
        if (!storage.saveSubUrl(stand.link()) || !storage.saveSettings(settings)) {
            std::fprintf(stderr, "sandbox: cannot store the account in %s\n", qPrintable(dataDir));
            return false;
        }
    }
    if (!args.info.isEmpty()) {
        const Json info{{"link", stand.link().toStdString()},
                        {"code", stand.code().toStdString()},
                        {"key", stand.key().toStdString()},
                        {"folder", dir.path().toStdString()},
                        {"data", dataDir.toStdString()},
                        {"service", dir.filePath(QStringLiteral("service")).toStdString()},
                        {"config", dir.filePath(QStringLiteral("config")).toStdString()},
                        {"runtime", dir.filePath(QStringLiteral("runtime")).toStdString()}};
        QFile f(args.info);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(QByteArray::fromStdString(info.dump(1))) < 0) {
            std::fprintf(stderr, "sandbox: cannot write %s\n", qPrintable(args.info));
            return false;
        }
    }
    return true;
}

// The program's environment: every folder it writes inside the sandbox's, the sandbox's CA.
QProcessEnvironment programEnvironment(const QDir& dir, const sandbox::Sandbox& stand) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TORRELIN_SANDBOX_CA"), stand.caPath());
    env.remove(QStringLiteral("APPDATA"));
    env.remove(QStringLiteral("USERPROFILE"));
    env.remove(QStringLiteral("TORRELIN_DEMO"));
    // The service here is the sandbox's own: push polling, which CI runs skip, stays on.
    env.remove(QStringLiteral("CI"));
    env.remove(QStringLiteral("GITHUB_ACTIONS"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

// A session bus of the sandbox's own; its address, empty when it did not start.
QByteArray startPrivateBus(QProcess& bus, const QProcessEnvironment& env) {
    bus.setProcessEnvironment(env);
    bus.setChildProcessModifier(ownGroupKillWithParent);
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QByteArray address;
    if (bus.waitForStarted(5000)) {
        while (!address.contains('\n') && bus.waitForReadyRead(5000)) {
            address += bus.readAllStandardOutput();
        }
    }
    return address.trimmed();
}

// The desktop's own proxy (in the sandbox's settings) as a user would have it: HOST:PORT.
bool setDesktopProxy(const QProcessEnvironment& env, const QString& spec) {
    const qsizetype colon = spec.lastIndexOf(u':');
    const QString host = spec.left(colon);
    const QString port = spec.mid(colon + 1);
    const QList<QStringList> writes{
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"), host},
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"), port},
        {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("manual")}};
    for (const QStringList& write : writes) {
        QProcess gsettings;
        gsettings.setProcessEnvironment(env);
        gsettings.setProcessChannelMode(QProcess::ForwardedChannels);
        gsettings.start(QStringLiteral("gsettings"), QStringList{QStringLiteral("set")} + write);
        if (colon <= 0 || !gsettings.waitForFinished(10000) || gsettings.exitCode() != 0) {
            std::fprintf(stderr, "sandbox: cannot set the desktop proxy to %s\n", qPrintable(spec));
            return false;
        }
    }
    say(QStringLiteral("desktop proxy ") + spec);
    return true;
}

// Runs the program until it ends; a signal to the sandbox asks it for its orderly exit first.
int runProgram(QCoreApplication& app, QSocketNotifier& signalNotifier, const QString& program,
               const QStringList& arguments, const QProcessEnvironment& env) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    child.setChildProcessModifier(killWithParent);
    int exitCode = 1;
    bool stopping = false;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &child, [&] {
        say(QStringLiteral("the program did not end within 10 s; killing it"));
        child.kill();
    });
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &child, [&] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        if (!stopping && child.state() != QProcess::NotRunning) {
            stopping = true;
            // The program's own orderly exit gives the proxy back and stops its core.
            ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
            giveUp.start(10000);
        }
    });
    QObject::connect(&child, &QProcess::finished, &child, [&](int code, QProcess::ExitStatus status) {
        exitCode = status == QProcess::NormalExit ? code : 128 + SIGKILL;
        app.quit();
    });
    QObject::connect(&child, &QProcess::errorOccurred, &child, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            std::fprintf(stderr, "sandbox: cannot start %s\n", qPrintable(program));
            app.quit();
        }
    });
    child.start(program, arguments);
    app.exec();
    return exitCode;
}

// The stand-ins, set up as the command line asks.
std::unique_ptr<sandbox::Sandbox> makeSandbox(const Arguments& args, const QDir& dir, const QString& v2ray) {
    std::unique_ptr<sandbox::Sandbox> stand;
    try {
        stand = std::make_unique<sandbox::Sandbox>(sandbox::SandboxOptions{
            dir.filePath(QStringLiteral("service")), TORRELIN_SANDBOX_FIRST_PORT, v2ray, args.profiles});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sandbox: %s\n", error.what());
        return nullptr;
    }

    stand->setNetwork(args.network);
    stand->service().setUpdate(args.update);
    stand->service().onEvent([](const QString& what) {
        // Called from the site's thread: one line at once.
        say(QStringLiteral("service: ") + what);
    });
    return stand;
}

// Ctrl-C, SIGTERM and SIGHUP come back through the event loop, by the signal pipe.
bool catchSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(number, &action, nullptr);
    }
    return true;
}

// The sandbox's folder: the service's files and the program's own folders.
QDir prepareFolder(const QString& root) {
    const QDir dir(root);
    for (const char* sub : {"service", "config", "data", "cache", "runtime"}) {
        QDir().mkpath(dir.filePath(QString::fromLatin1(sub)));
    }
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

// What the program shows on the desktop is printed.
void printNotifications(test::NotificationServer& notifications) {
    QObject::connect(&notifications, &test::NotificationServer::notified, &notifications, [&notifications] {
        const auto& shown = notifications.received().last();
        say(QStringLiteral("notification: ") + shown.summary + QStringLiteral(" — ") + shown.body +
            (shown.actions.isEmpty() ? QString() : QStringLiteral(" [") + shown.actions.join(u' ') + u']'));
    });
}

// Starts the program in the sandbox and waits for its end; the sandbox goes with it.
int runSandboxed(QCoreApplication& app, const Arguments& args, const QDir& dir, const QString& v2ray,
                 QSocketNotifier& signalNotifier, std::unique_ptr<sandbox::Sandbox>& stand) {
    const QString dataDir = dir.filePath(QStringLiteral("data/Torrelin"));
    // The program's core: v2ray behind the adapter, where the program looks for it.
    const QString program = QFileInfo(args.program.first()).absoluteFilePath();
    const QString coreDir = QFileInfo(program).dir().filePath(QStringLiteral("core"));
    if (const QString failed = test::installV2rayCore(coreDir, v2ray); !failed.isEmpty()) {
        std::fprintf(stderr, "sandbox: %s\n", qPrintable(failed));
        return 1;
    }

    QProcessEnvironment env = programEnvironment(dir, *stand);

    // A private session bus with the sandbox's folders: the services it starts (dconf's writer
    // above all) inherit them, so the desktop's own settings are never written.
    QProcess bus;
    const QByteArray address = startPrivateBus(bus, env);
    if (address.isEmpty()) {
        std::fprintf(stderr, "sandbox: dbus-daemon did not start (Debian package dbus)\n");
        return 1;
    }
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));

    // The desktop's notifications on that bus: what the program shows is printed.
    test::NotificationServer notifications(
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("sandbox-notifications")));
    if (!notifications.ok()) {
        std::fprintf(stderr, "sandbox: cannot serve notifications on the sandbox's bus\n");
        return 1;
    }
    printNotifications(notifications);

    if (!args.userProxy.isEmpty() && !setDesktopProxy(env, args.userProxy)) {
        return 1;
    }

    const int exitCode = runProgram(app, signalNotifier, program, args.program.mid(1), env);

    // A core still running from the sandbox's data folder was left behind by the program.
    for (const qint64 pid : processesUsing(dataDir)) {
        say(QStringLiteral("a core was left behind (pid %1); stopping it").arg(pid));
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    bus.kill();
    bus.waitForFinished(5000);
    stand.reset();
    say(QStringLiteral("stopped"));
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == u"control") {
        return control(app.arguments().mid(2));
    }
    const auto args = parse(app.arguments());
    if (!args) {
        std::fprintf(stderr, "usage: sandbox [--dir DIR] [--sign-in] [--info FILE] [--profiles N] "
                             "[--user-proxy HOST:PORT] [--network normal|jammed|captive|offline] "
                             "[--route NAME=down|slow]... (--serve | PROGRAM [ARGS...])\n"
                             "       sandbox control DIR COMMAND...\n");
        return 2;
    }
    const auto v2ray = test::findV2ray();
    if (!v2ray) {
        std::fprintf(stderr,
                     "sandbox: v2ray is not installed (Debian package v2ray; scripts/setup installs it)\n");
        return 2;
    }

    QTemporaryDir temporary(QDir::temp().filePath(QStringLiteral("torrelin-sandbox-XXXXXX")));
    const QString root = args->dir.isEmpty() ? temporary.path() : QDir(args->dir).absolutePath();
    const QDir dir = prepareFolder(root);

    std::unique_ptr<sandbox::Sandbox> stand = makeSandbox(*args, dir, *v2ray);
    if (!stand) {
        return 1;
    }
    for (const auto& [route, state] : args->routes) {
        if (!stand->setRoute(route, state)) {
            std::fprintf(stderr, "sandbox: no route %s\n", qPrintable(route));
            return 2;
        }
    }

    // The control socket: in the folder, open to the user alone.
    QLocalServer controlServer;
    if (!listenForControl(controlServer, dir.filePath(QLatin1String(kControlSocket)), *stand)) {
        return 1;
    }

    announce(*stand, root, args->network);

    const QString dataDir = dir.filePath(QStringLiteral("data/Torrelin"));
    if (!storeAccount(*args, *stand, dir, dataDir)) {
        return 1;
    }

    if (!catchSignals()) {
        return 1;
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);

    if (args->serve) {
        say(QStringLiteral("serving; Ctrl-C stops"));
        QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
            app.exit(0);
        });
        const int code = app.exec();
        stand.reset();
        return code;
    }

    return runSandboxed(app, *args, dir, *v2ray, signalNotifier, stand);
}
