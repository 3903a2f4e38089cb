#pragma once

#include "app/controllerservice.h"
#include "app/demoengine.h"
#include "core/base/buildsettings.h"
#include "core/base/deviceinfo.h"
#include "core/base/engineapi.h"
#include "platform/platform.h"

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// What the command line asks for; the arguments are looked for anywhere in the list.
struct LaunchArgs {
    bool minimized = false;
    bool updated = false;
    std::optional<QString> link; // the first argument starting "torrelin:" in any case

    static LaunchArgs parse(const QStringList& args);
};

// Demo mode: TORRELIN_DEMO holds something other than blanks.
bool demoRequested(const QString& value);

// Everything start-up builds the program from. `system` fills it from the real machine (data
// directory made, log attached); tests fill it with fixtures.
struct ProgramSetup {
    platform::Platform* os = nullptr;
    BuildSettings build;
    QString dataDir;
    DeviceInfo device;
    // Reads an environment variable (TORRELIN_DEMO, CI, GITHUB_ACTIONS).
    std::function<QString(const QString&)> env;
    // The real engine; may throw, which leads to the fatal screen.
    std::function<std::unique_ptr<VpnEngineApi>()> createEngine;
    std::shared_ptr<ServiceClient> service;

    static ProgramSetup system(platform::Platform& os, const BuildSettings& build);
};

// The engine start-up runs: the demo engine of TORRELIN_DEMO's scenario or the real one.
struct EngineChoice {
    std::unique_ptr<VpnEngineApi> engine;
    std::optional<DemoScenario> demo; // set in demo mode
    std::optional<QString> error;     // the real engine could not be made
};
EngineChoice chooseEngine(const ProgramSetup& setup);

class AppController;
class DesktopShell;
class Latch;
class PushBridge;
class UiPrefs;

// One running copy per user: the first one listens, a later one hands its arguments over.
class InstanceGuard : public QObject {
    Q_OBJECT
public:
    // `serverIsOurs` tells, from a connected socket's descriptor, whether the server runs as
    // this user; arguments go to no other (absent: every server is taken as ours).
    using OwnerCheck = std::function<bool(qintptr descriptor)>;
    explicit InstanceGuard(QString name, OwnerCheck serverIsOurs = {}, QObject* parent = nullptr);
    ~InstanceGuard() override;

    // True when a running copy took the arguments; false when none answers.
    QCoro::Task<bool> handOver(QStringList args, std::chrono::milliseconds bound);
    // Starts listening; the reason when it cannot.
    std::optional<QString> listen();
    bool listening() const;

signals:
    void received(const QStringList& args);

private:
    void _accept();

    QString _name;
    OwnerCheck _serverIsOurs;
    QLocalServer _server;
};

struct StartupTiming {
    std::chrono::milliseconds initWait{1500};
    std::chrono::milliseconds hiddenInitWait{8000};
    std::chrono::milliseconds shutdownLimit{6000};
    std::chrono::milliseconds handOver{3000};
    // The service calls and the after-init steps wait for the window's first frame at most this
    // long.
    std::chrono::milliseconds firstFrameWait{2000};
};

// What only the program's entry can make: the screens (the UI sits above this layer) and the
// system's notifications, and how the process ends.
struct StartupHooks {
    std::function<QWidget*(AppController&)> makeRoot;
    // The fatal screen with the error; it ends the process through the given exit.
    std::function<QWidget*(const QString& error, std::function<void(int)> exit)> makeFatal;
    // Absent: no push bridge.
    std::function<std::unique_ptr<PushBridge>(UiPrefs&, std::function<void(const QString&)> open)> makePush;
    // Ends the process with a code (default: the event loop exits with it).
    std::function<void(int)> exit;
    std::optional<bool> trayAvailable; // absent: ask Qt
    QString instanceName;              // empty: the operating-system layer's name
    QString executable;                // empty: the running program
    bool crashHooks = true;
};

// The start sequence: demo or real engine, the single-instance guard, the controller, shell and
// push wiring, the window shown at once, after the init wait, or kept in the tray, the deep
// link and the steps that follow init.
class Startup : public QObject {
    Q_OBJECT
public:
    Startup(ProgramSetup setup, QStringList args, StartupHooks hooks, StartupTiming timing = {},
            QObject* parent = nullptr);
    ~Startup() override;

    QCoro::Task<void> run();
    // The orderly exit from outside (signals, session end).
    void exitApp();

    AppController* controller() const { return _controller.get(); }
    DesktopShell* shell() const { return _shell.get(); }
    QWidget* window() const { return _window; }
    VpnEngineApi* engine() const { return _engine.get(); }
    InstanceGuard* guard() const { return _guard.get(); }
    bool demo() const { return _demo; }
    bool fatal() const { return _fatal; }
    bool handedOver() const { return _handedOver; }
    bool startHidden() const { return _startHidden; }
    bool initFinished() const;
    bool secondLaunchShown() const { return _secondLaunchShown; }

    // A later launch's arguments reached this one.
    void onSecondLaunch(const QStringList& args);

signals:
    // The start sequence is over: the window shown or kept in the tray, or the fatal screen.
    void started();
    // The steps after init ran.
    void afterInitDone();
    // A later launch was handled.
    void secondLaunchHandled();

private:
    QCoro::Task<void> _fatalPath(QString error);
    QCoro::Task<bool> _takeInstance();
    std::unique_ptr<AppController> _makeController();
    QCoro::Task<void> _afterInit();
    void _installCrashHooks();
    void _exit(int code);

    ProgramSetup _setup;
    QStringList _args;
    StartupHooks _hooks;
    StartupTiming _timing;
    bool _demo = false;
    bool _fatal = false;
    bool _handedOver = false;
    bool _startHidden = false;
    bool _stayHidden = false;
    bool _secondLaunchShown = false;
    std::optional<QString> _link;
    std::unique_ptr<InstanceGuard> _guard;
    std::unique_ptr<VpnEngineApi> _engine;
    std::shared_ptr<UiPrefs> _prefs;
    std::unique_ptr<PushBridge> _push;
    std::unique_ptr<AppController> _controller;
    std::unique_ptr<DesktopShell> _shell;
    QPointer<QWidget> _window;
    std::unique_ptr<Latch> _initDone;
    // Open once the window has painted, or at once when it stays hidden or is absent.
    std::unique_ptr<Latch> _firstFrame;
};

} // namespace torrelin
