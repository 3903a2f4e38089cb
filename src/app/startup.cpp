#include "app/startup.h"

#include "app/controller.h"
#include "app/pushbridge.h"
#include "app/serviceadapters.h"
#include "app/shell.h"
#include "core/base/async.h"
#include "core/base/log.h"
#include "core/base/startclock.h"
#include "core/base/storage.h"
#include "core/base/text.h"
#include "core/engine/engine.h"
#include "core/network/probe.h"
#include "core/service/appapi.h"

#include <QCoreApplication>
#include <QCoroLocalSocket>
#include <QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QLocalSocket>
#include <QTimer>

#include <exception>

namespace torrelin {

// Order does not matter and unknown arguments are skipped. The first link wins; its scheme is
// compared without regard to case, but the link is kept as it was typed.
LaunchArgs LaunchArgs::parse(const QStringList& args) {
    LaunchArgs parsed;
    for (const QString& arg : args) {
        if (arg == u"--minimized") {
            parsed.minimized = true;
        } else if (arg == u"--updated") {
            parsed.updated = true;
        } else if (!parsed.link && arg.toLower().startsWith(u"torrelin:")) {
            parsed.link = arg;
        }
    }
    return parsed;
}

// A variable holding only blanks counts as not set.
bool demoRequested(const QString& value) {
    return !trimBlanks(value).isEmpty();
}

ProgramSetup ProgramSetup::system(platform::Platform& os, const BuildSettings& build) {
    ProgramSetup setup;
    setup.os = &os;
    setup.build = build.withSystem(QString::fromStdString(os.systemWord()));
    setup.dataDir = QString::fromStdU16String(os.dataDirectory().u16string());
    setup.env = [](const QString& name) { return qEnvironmentVariable(name.toUtf8().constData()); };
    // The directories are ensured before the log is attached to one of them, and the log is
    // attached before the device is examined, so that later steps can already write to it.
    Storage storage(setup.dataDir);
    storage.ensure();
    torrelin::log.attach(storage.logsDir());
    torrelin::log.i(QStringLiteral("app"), QStringLiteral("старт ") + setup.build.userAgent);
    setup.device = DeviceInfo::detect(os, setup.build.userAgent);
    setup.service = std::make_shared<AppApiService>(setup.device, AppApiSettings::fromBuild(setup.build));
    platform::Platform* layer = &os;
    const DeviceInfo device = setup.device;
    // The factory runs later, so it holds its own copies of the device and the build. The platform
    // is only pointed to and must outlive the setup.
    setup.createEngine = [layer, device, build = setup.build]() -> std::unique_ptr<VpnEngineApi> {
        EngineSetup engine = EngineSetup::defaults(*layer, build);
        engine.device = device;
        return torrelin::createEngine(std::move(engine));
    };
    return setup;
}

// Exactly one outcome comes back: a demo engine with its scenario, a real engine, or an error text
// with no engine. Exceptions derived from other types are caught too, so a failing factory leads
// to the fatal window instead of ending the program.
EngineChoice chooseEngine(const ProgramSetup& setup) {
    EngineChoice choice;
    const QString demo = setup.env ? setup.env(QStringLiteral("TORRELIN_DEMO")) : QString();
    if (demoRequested(demo)) {
        choice.demo = DemoScenario::parse(demo, setup.build);
        choice.engine = choice.demo->createEngine(setup.build);
        return choice;
    }
    try {
        if (!setup.createEngine) {
            // Thrown only to reach the handler below, so a missing factory is reported in the same
            // way as a failing one.
            throw std::runtime_error("no engine");
        }
        choice.engine = setup.createEngine();
    } catch (const std::exception& e) {
        choice.error = QString::fromUtf8(e.what());
    } catch (...) {
        choice.error = QStringLiteral("неизвестная ошибка");
    }
    if (choice.error) {
        // The stack is not available from a caught exception in portable C++; the text is.
        qDebug().noquote() << "createEngine failed: " + *choice.error;
        choice.engine.reset();
    }
    return choice;
}

namespace {

// A plain function rather than a coroutine lambda: its parameters are copied into the coroutine's
// frame, while a lambda's captures would have to outlive the wait.
QCoro::Task<void> waitOpen(Latch* latch, std::chrono::milliseconds bound) {
    co_await latch->wait(bound);
}

// Opens the latch after the watched window's first paint has been flushed (queued, so the
// work it lets go does not hold the frame back).
class FirstPaint : public QObject {
public:
    FirstPaint(Latch* latch, QObject* parent) : QObject(parent), _latch(latch) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            QMetaObject::invokeMethod(_latch, &Latch::open, Qt::QueuedConnection);
            // One paint is enough. The object is still inside its own handler, so it is deleted
            // later rather than at once.
            watched->removeEventFilter(this);
            deleteLater();
        }
        // The paint event is only observed and goes on to the window.
        return false;
    }

private:
    Latch* _latch;
};

// A later launch's argument list is small; anything larger is not ours.
constexpr qint64 kMaxHandOver = qint64{64} * 1024;

QByteArray encodeArgs(const QStringList& args) {
    Json list = Json::array();
    for (const QString& arg : args) {
        list.push_back(arg.toStdString());
    }
    return QByteArray::fromStdString(list.dump());
}

std::optional<QStringList> decodeArgs(const QByteArray& bytes) {
    // With exceptions switched off, malformed text gives a discarded value, which is not an array
    // and is refused by the next check.
    const Json list = Json::parse(bytes.toStdString(), nullptr, false);
    if (!list.is_array()) {
        return std::nullopt;
    }
    QStringList args;
    for (const Json& item : list) {
        if (!item.is_string()) {
            // One item that is not a string refuses the whole list, so a partly read command line
            // is never acted on.
            return std::nullopt;
        }
        args << QString::fromStdString(item.get<std::string>());
    }
    return args;
}

// The crash hook's one controller; the message handler is process-wide.
QPointer<AppController> crashController;
// The handler that was in place before ours: messages are still passed to it, and the destructor
// of Startup puts it back.
QtMessageHandler previousHandler = nullptr;
bool reportingCrash = false;

void crashHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The message is passed on first, so it is printed even if making the report goes wrong.
    if (previousHandler) {
        previousHandler(type, context, message);
    } else {
        QTextStream(stderr) << qFormatLogMessage(type, context, message) << "\n";
    }
    // A report that itself complains must not report again.
    if (type == QtCriticalMsg && crashController && !reportingCrash) {
        reportingCrash = true;
        // The place is known only when the message carries a file name, for example "main.cpp:12";
        // otherwise it stays empty.
        const QString where =
            context.file ? QString::fromUtf8(context.file) + u':' + QString::number(context.line) : QString();
        crashController->reports().crash(message, where);
        reportingCrash = false;
    }
}

} // namespace

InstanceGuard::InstanceGuard(QString name, OwnerCheck serverIsOurs, QObject* parent)
    : QObject(parent), _name(std::move(name)), _serverIsOurs(std::move(serverIsOurs)) {
    // Limits access to the local server to the user who runs the program.
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&_server, &QLocalServer::newConnection, this, &InstanceGuard::_accept);
}

InstanceGuard::~InstanceGuard() {
    _server.close();
}

bool InstanceGuard::listening() const {
    return _server.isListening();
}

// True means that a copy of the program was reached and the arguments were written to it. `bound`
// applies to connecting and to closing separately, so the call can take up to twice that time.
QCoro::Task<bool> InstanceGuard::handOver(QStringList args, std::chrono::milliseconds bound) {
    auto socket = std::make_unique<QLocalSocket>();
    // Connected or refused, whichever comes first: a missing name is refused at once.
    Latch settled;
    QObject::connect(socket.get(), &QLocalSocket::connected, &settled, &Latch::open);
    QObject::connect(socket.get(), &QLocalSocket::errorOccurred, &settled, &Latch::open);
    socket->connectToServer(_name);
    // A local connection can succeed or fail inside the call itself, so the wait is needed only
    // while it is still in progress.
    if (socket->state() == QLocalSocket::ConnectingState) {
        co_await settled.wait(bound);
    }
    if (socket->state() != QLocalSocket::ConnectedState) {
        co_return false;
    }
    // Another user can take the name first; an import link among the arguments holds the key.
    if (_serverIsOurs && !_serverIsOurs(socket->socketDescriptor())) {
        qDebug().noquote() << QStringLiteral("single instance: the server on the name is not ours");
        socket->abort();
        co_return false;
    }
    socket->write(encodeArgs(args));
    socket->disconnectFromServer();
    // Disconnecting lets the written bytes drain first. Without this wait the process could end
    // with the arguments still in the buffer.
    if (socket->state() != QLocalSocket::UnconnectedState) {
        co_await qCoro(socket.get()).waitForDisconnected(bound);
    }
    co_return true;
}

// Call it only after `handOver` has found nobody: the name is removed below when it is in use,
// which would cut off a copy that is still alive. Returns nothing on success, else the error text.
std::optional<QString> InstanceGuard::listen() {
    if (_server.listen(_name)) {
        return std::nullopt;
    }
    // Nobody answered on the name: what is left of it belongs to a copy that died.
    if (_server.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(_name);
        if (_server.listen(_name)) {
            return std::nullopt;
        }
    }
    return _server.errorString();
}

void InstanceGuard::_accept() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        // Shared by the two handlers below and freed with their connections.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaxHandOver) {
                // Above 65536 bytes the text is dropped before the abort. The disconnect handler
                // then finds an empty buffer, which does not decode, so nothing is announced.
                buffer->clear();
                socket->abort();
            }
        });
        QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            // Picks up bytes that arrived together with the close. Decoding waits until now
            // because the list may come in several pieces, and only the closed connection marks
            // its end.
            buffer->append(socket->readAll());
            socket->deleteLater();
            if (const auto args = decodeArgs(*buffer)) {
                emit received(*args);
            }
        });
    }
}

Startup::Startup(ProgramSetup setup, QStringList args, StartupHooks hooks, StartupTiming timing,
                 QObject* parent)
    : QObject(parent), _setup(std::move(setup)), _args(std::move(args)), _hooks(std::move(hooks)),
      _timing(timing), _initDone(std::make_unique<Latch>()), _firstFrame(std::make_unique<Latch>()) {
    // Hooks left empty get working defaults here, so the code below can call the exit hook without
    // checking it.
    if (!_hooks.exit) {
        _hooks.exit = [](int code) { QCoreApplication::exit(code); };
    }
    if (_hooks.instanceName.isEmpty()) {
        _hooks.instanceName = _setup.os ? QString::fromStdString(_setup.os->instanceName())
                                        : QStringLiteral("torrelin_desktop");
    }
    if (_hooks.executable.isEmpty()) {
        _hooks.executable = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    }
}

Startup::~Startup() {
    // The message handler goes first, since it reaches into the controller that is about to be
    // deleted.
    if (crashController == _controller.get()) {
        crashController = nullptr;
        qInstallMessageHandler(previousHandler);
        previousHandler = nullptr;
    }
    // The window's screens and the shell hold the controller, which holds the engine.
    delete _window.data();
    _shell.reset();
    _controller.reset();
    // The bridge outlives the controller, whose push channel only refers to it.
    _push.reset();
    _engine.reset();
}

bool Startup::initFinished() const {
    return _initDone->isOpen();
}

void Startup::_exit(int code) {
    _hooks.exit(code);
}

// Before the shell exists there is nothing to wind down, and the process ends directly with code
// 0.
void Startup::exitApp() {
    if (_shell) {
        _shell->exitApp();
    } else {
        _exit(0);
    }
}

// The single-instance guard: true when a running copy took the arguments and this one ends.
QCoro::Task<bool> Startup::_takeInstance() {
    InstanceGuard::OwnerCheck ours;
    // Without a platform the check stays empty, and `handOver` then skips it.
    if (platform::Platform* os = _setup.os) {
        ours = [os](qintptr descriptor) { return os->peerIsThisUser(descriptor); };
    }
    _guard = std::make_unique<InstanceGuard>(_hooks.instanceName, ours);
    if (co_await _guard->handOver(_args, _timing.handOver)) {
        _handedOver = true;
        _exit(0);
        co_return true;
    }
    // Failing to listen does not stop the start: the program runs on, but later launches cannot
    // reach it.
    if (const auto error = _guard->listen()) {
        qDebug().noquote() << "single instance check failed: " + *error;
    } else {
        QObject::connect(_guard.get(), &InstanceGuard::received, this, &Startup::onSecondLaunch);
    }
    startclock::mark("instance guard");
    co_return false;
}

std::unique_ptr<AppController> Startup::_makeController() {
    AppController::Options o;
    o.demo = _demo;
    // In demo mode the callback stays empty, so trying the switches leaves the real logon entry
    // alone.
    if (!_demo && _setup.os) {
        platform::Platform* os = _setup.os;
        const QString executable = _hooks.executable;
        o.setAutostart = [os, executable](bool enable, bool minimized) {
            return setAutostart(*os, executable, enable, minimized);
        };
    }
    // A demo gets fresh preferences and never reads the user's stored ones.
    _prefs = _demo ? std::make_shared<UiPrefs>()
                   : std::make_shared<UiPrefs>(UiPrefs::load(UiPrefs::defaultPath(_setup.dataDir)));
    o.prefs = _prefs;
    if (!_demo) {
        o.service = _setup.service;
        if (_hooks.makePush) {
            // A click on a notification brings the window up, then follows its link.
            _push = _hooks.makePush(*_prefs, [this](const QString& link) {
                if (_shell) {
                    _shell->showWindow();
                }
                if (_controller) {
                    launch(_controller->links().handle(link), QStringLiteral("push link"));
                }
            });
            if (_push) {
                // The channel does not own the bridge; `_push` does.
                o.push = std::make_shared<PushBridgeChannel>(*_push);
            }
        }
    }
    o.device = _setup.device;
    o.build = _setup.build;
    o.env = _setup.env;
    if (!_demo) {
        Latch* frame = _firstFrame.get();
        const auto bound = _timing.firstFrameWait;
        // Calls to the service wait for the first frame, but no longer than the bound, so a window
        // that never paints cannot block them for good.
        o.beforeServiceCalls = [frame, bound] { return waitOpen(frame, bound); };
    }
    return std::make_unique<AppController>(*_engine, std::move(o));
}

QCoro::Task<void> Startup::run() {
    // The event loop's first turn comes before this (on Linux Qt connects its accessibility
    // bridge to the session bus there): a part of its own, so the guard's line is the guard's.
    startclock::mark("event loop started");
    const LaunchArgs launchArgs = LaunchArgs::parse(_args);
    _link = launchArgs.link;
    _demo = demoRequested(_setup.env ? _setup.env(QStringLiteral("TORRELIN_DEMO")) : QString());

    // A demo skips the guard, so it can run beside a normal copy without handing its arguments
    // over.
    if (!_demo && co_await _takeInstance()) {
        co_return; // the running copy has the arguments
    }

    EngineChoice choice = chooseEngine(_setup);
    if (!choice.engine) {
        co_await _fatalPath(choice.error.value_or(QString()));
        co_return;
    }
    _engine = std::move(choice.engine);
    // What a crashed earlier copy left does not change the first picture: cleared right after it.
    QObject::connect(
        _firstFrame.get(), &Latch::opened, _engine.get(),
        [engine = _engine.get()] { engine->clearLeftovers(); }, Qt::QueuedConnection);

    // The order is fixed: the controller needs the engine, the shell needs both, and only then can
    // the controller be told which desktop it has.
    _controller = _makeController();
    DesktopShell::Options shellOptions;
    shellOptions.shutdownLimit = _timing.shutdownLimit;
    shellOptions.quit = [this] { _exit(0); };
    shellOptions.trayAvailable = _hooks.trayAvailable;
    _shell = std::make_unique<DesktopShell>(*_controller, *_engine, *_setup.os, shellOptions);
    _controller->setDesktop(_shell.get());
    if (!_demo && _hooks.crashHooks) {
        _installCrashHooks();
    }

    bool quiet = false;
    if (launchArgs.updated) {
        // A quiet update shows no toast and, further down, keeps the window hidden.
        quiet = _controller->updates().takeQuiet();
        if (!quiet) {
            _controller->notices().setToast(QStringLiteral("Обновлено до ") + _setup.build.appVersion);
        }
    }

    startclock::mark("controller and shell");
    if (_hooks.makeRoot) {
        _window = _hooks.makeRoot(*_controller);
        if (_window) {
            _shell->initWindow(_window);
            // The filter is a child of the window, so it goes with the window if no paint ever
            // comes.
            _window->installEventFilter(new FirstPaint(_firstFrame.get(), _window));
        }
    }
    // No window means no paint, so the latch is opened by hand. Otherwise everything behind it
    // would wait out its full bound.
    if (!_window) {
        _firstFrame->open();
    }
    startclock::mark("window built");

    // The pointers are passed as parameters and not captured, because parameters live in the
    // coroutine's frame while captures would end with the lambda object.
    auto init = [](AppController* controller, Latch* done) -> QCoro::Task<void> {
        co_await controller->init();
        done->open();
    };
    launch(init(_controller.get(), _initDone.get()), QStringLiteral("init"));

    // "--minimized" alone starts hidden. With "--updated" only the quiet flag decides, so both
    // arguments together after an ordinary update still show the window.
    _startHidden = (launchArgs.minimized && !launchArgs.updated) || (launchArgs.updated && quiet);
    // Only the wait is bounded: when time runs out init goes on in the background, and
    // `_afterInit` waits for the rest of it.
    co_await _initDone->wait(_startHidden || _demo ? _timing.hiddenInitWait : _timing.initWait);
    startclock::mark("engine start waited for");

    if (_demo) {
        if (choice.demo) {
            choice.demo->openScreen(*_controller);
        }
        // A demo shows its window even when started with "--minimized".
        _shell->showWindow();
        startclock::mark("first layout");
        _shell->initTray();
        // A link given at start is followed as one handed over later would be.
        if (_link && !_link->isEmpty()) {
            co_await _controller->links().handle(*_link);
        }
        emit started();
        co_return;
    }

    const bool tray = _shell->initTray();
    // The answer counts only once init is done. Until then a missing account is not assumed, and
    // `_afterInit` asks again.
    const bool knownNoAccount = initFinished() && !_engine->hasAccount();
    // Staying hidden needs a tray, or the user could not reach the window. A second launch that
    // arrived during the wait for init has already asked for the window and cancels it too.
    _stayHidden = _startHidden && tray && !knownNoAccount && !_secondLaunchShown;
    if (!_stayHidden) {
        _shell->showWindow();
        startclock::mark("first layout");
    } else {
        // A hidden window does not paint, so the work waiting for the first frame is released
        // here.
        _firstFrame->open();
    }
    emit started();
    launch(_afterInit(), QStringLiteral("after init"));
}

QCoro::Task<void> Startup::_afterInit() {
    // Unlike the wait in `run` this one has no limit, because the steps below read the engine's
    // real settings and account.
    if (!initFinished()) {
        co_await qCoro(_initDone.get(), &Latch::opened);
    }
    // None of these steps changes the first picture, and the first of them writes the
    // preferences through a synced write, which a busy disk can hold for tens of milliseconds:
    // they wait for the first frame (open at once for a start that stays hidden).
    co_await _firstFrame->wait(_timing.firstFrameWait);
    // Each step has its own handler, so a failure here does not keep the next ones from running.
    try {
        co_await _controller->edits().migrateStartMinimized();
    } catch (const std::exception& e) {
        qDebug().noquote() << "migrateStartMinimized failed:" << e.what();
    }
    try {
        const AppSettings settings = _engine->settings();
        // The stored command must name the program as it is now (it may have moved or updated).
        if (settings.startWithWindows && _setup.os) {
            // Runs after the migration above, so the entry gets the minimized choice that step may
            // have changed.
            setAutostart(*_setup.os, _hooks.executable, true, settings.startMinimized);
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "autostart rewrite failed:" << e.what();
    }
    // A start that stayed hidden turns out to have no account: the window opens, because the user
    // has to sign in.
    if (_stayHidden && !(initFinished() && _engine->hasAccount())) {
        _shell->showWindow();
    }
    if (_link && !_link->isEmpty()) {
        co_await _controller->links().handle(*_link);
    }
    emit afterInitDone();
}

// Runs in the copy that was already there, with the arguments another launch handed over. It may
// come before `run` has built the shell or the window, hence the checks on each pointer.
void Startup::onSecondLaunch(const QStringList& args) {
    const LaunchArgs later = LaunchArgs::parse(args);
    // The arguments may carry a subscription link: only their number is printed.
    qDebug().noquote() << QStringLiteral("second launch handled (%1 arguments)").arg(args.size());
    // In the log too, for a support report of a link that "did nothing" (and a Windows GUI
    // program's debug lines go nowhere a user can see).
    torrelin::log.i(QStringLiteral("app"),
                    QStringLiteral("второй запуск: аргументов %1, ссылка %2")
                        .arg(args.size())
                        .arg(later.link ? QStringLiteral("есть") : QStringLiteral("нет")));
    if (later.link && _controller) {
        launch(_controller->links().handle(*later.link), QStringLiteral("second launch link"));
    }
    if (!later.minimized) {
        // Recorded even when there is no shell yet, so that `run` sees it when it decides whether
        // to stay hidden.
        _secondLaunchShown = true;
        if (_shell) {
            _shell->showWindow();
            if (_window) {
                // Showing alone may leave the window behind others, so it is also raised and
                // activated.
                _window->raise();
                _window->activateWindow();
            }
        }
    }
    emit secondLaunchHandled();
}

// The demo engine stands in only because the controller and the shell cannot be built without one.
// Init is not run and no service, push or stored preferences are connected; the window just shows
// the error and offers the exit.
QCoro::Task<void> Startup::_fatalPath(QString error) {
    _fatal = true;
    DemoEngine::Options standIn;
    standIn.build = _setup.build;
    _engine = std::make_unique<DemoEngine>(false, standIn);
    AppController::Options o;
    o.build = _setup.build;
    _controller = std::make_unique<AppController>(*_engine, o);
    DesktopShell::Options shellOptions;
    shellOptions.quit = [this] { _exit(0); };
    // Without a tray, closing the fatal window ends the program instead of hiding it.
    shellOptions.trayAvailable = false;
    _shell = std::make_unique<DesktopShell>(*_controller, *_engine, *_setup.os, shellOptions);
    _controller->setDesktop(_shell.get());
    if (_hooks.makeFatal) {
        _window = _hooks.makeFatal(error, [this](int code) { _exit(code); });
        if (_window) {
            _shell->initWindow(_window);
            _shell->showWindow();
        }
    }
    emit started();
    co_return;
}

void Startup::_installCrashHooks() {
    // The controller is set before the handler is installed, so the first critical message already
    // finds it.
    crashController = _controller.get();
    previousHandler = qInstallMessageHandler(crashHandler);
}

} // namespace torrelin
