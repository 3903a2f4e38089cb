#pragma once

#include "core/base/async.h"
#include "core/base/buildsettings.h"
#include "core/base/deviceinfo.h"
#include "core/base/engineapi.h"
#include "core/base/storage.h"
#include "core/engine/accountduty.h"
#include "core/engine/connectclock.h"
#include "core/engine/connectioncheck.h"
#include "core/engine/corekeeper.h"
#include "core/engine/diagnostics.h"
#include "core/engine/enginetiming.h"
#include "core/engine/instanceclaim.h"
#include "core/engine/mainroute.h"
#include "core/engine/proxyswitch.h"
#include "core/engine/recoveryduty.h"
#include "core/engine/routetrial.h"
#include "core/engine/stateboard.h"
#include "core/engine/updateduty.h"
#include "core/engine/watchduty.h"
#include "core/engine/wording.h"
#include "core/network/probe.h"
#include "core/network/selector.h"
#include "core/proxy/livemeter.h"
#include "core/proxy/xrayrunner.h"
#include "core/service/updater.h"
#include "core/subscription/subclient.h"
#include "core/subscription/subparser.h"
#include "core/system/sysproxy.h"
#include "platform/platform.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace torrelin {

// Everything the engine is built from. `main` fills it from the real system; tests point it
// at fixtures.
struct EngineSetup {
    QString baseDir;
    QString corePath;
    platform::Platform* os = nullptr; // required: the start-up wiring or a test hands it in
    BuildSettings build;
    SubClientSettings subClient;
    std::optional<ProbeSettings> probe; // set: replaces the probe endpoints and limits taken from `build`
    XrayRunner::Timing coreTiming;
    EngineTiming timing;
    std::function<QDateTime()> clock; // wall clock; absent: the system's
    QList<PortPair> portPairs;
    std::optional<DeviceInfo> device;       // absent: detected on first use
    std::optional<UpdaterSettings> updater; // absent: the service's hosts from `build`

    static QList<PortPair> defaultPortPairs();
    // The shipped program's setup over the real operating-system layer.
    static EngineSetup defaults(platform::Platform& os, const BuildSettings& build);
};

class VpnEngine;
std::unique_ptr<VpnEngine> createEngine(EngineSetup setup);

// The real engine: one connection over the proxy core, the system proxy and the account.
// It is the outward face (the contract above) and the connect sequence, the spine; the rest
// are owned parts, each reaching the engine through a narrow host or narrow references: the
// published state (StateBoard), the account (AccountDuty), the route search of a connect
// (RouteTrial), the main core's starts and stops (CoreKeeper) and the operations on its route
// (MainRoute), the system proxy (ProxySwitch), the checks of a live connection (WatchDuty), the
// way back from an error (RecoveryDuty), the user's connection check (ConnectionCheck), the
// updates (UpdateDuty) and the instance lock (InstanceClaim).
// Files: engine.cpp (lifecycle, publishing, the account's host), connect.cpp (the connect
// sequence), maincore.cpp (the hosts of the watch duty and the main route), report.cpp (the
// support report), maintenance.cpp (the hosts of the update duty and the connection check).
class VpnEngine : public VpnEngineApi {
    Q_OBJECT
public:
    explicit VpnEngine(EngineSetup setup, QObject* parent = nullptr);
    ~VpnEngine() override;

    ConnState state() const override { return _board.state(); }
    AppSettings settings() const override { return _settings; }
    bool hasAccount() const override { return _account->signedIn(); }
    std::optional<LiveSpeed> liveSpeed() const override;
    QString logDir() const override;
    QList<CountryOption> countries() const override;
    std::optional<QString> subUrl() const override { return _account->url(); }
    std::optional<quint16> tunnelPort() const override { return _tunnelPort(); }

    QCoro::Task<void> init() override;
    QCoro::Task<void> connect() override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> toggle() override;
    QCoro::Task<std::optional<QString>> login(QString input) override;
    QCoro::Task<void> logout() override;
    QCoro::Task<void> refresh() override;
    QCoro::Task<void> measureSpeed() override;
    QCoro::Task<void> updateSettings(AppSettings settings) override;
    QCoro::Task<std::optional<UpdateInfo>> checkUpdate() override;
    QCoro::Task<std::optional<QString>> installUpdate() override;
    QCoro::Task<QList<DiagStep>> diagnose() override;
    QString reportText() override;
    void setOnScreen(bool onScreen) override;
    void clearLeftovers() override;
    QCoro::Task<void> shutdown() override;

    // The owned parts, for tests that look inside; the program goes through the contract above.
    struct Parts {
        XrayRunner& xray;
        Updater& updater;
        const Storage& storage;
        const CoreKeeper& cores; // the main core's ports
        const RecoveryDuty& recovery;
        const WatchDuty& watch; // the checks of a live connection
    };
    Parts parts() const { return {*_xray, _updates->updater(), _storage, *_cores, *_recovery, *_watch}; }
    int epoch() const { return _epoch; }
    // One round of `check` now, as its timer would run it: nothing unless the check is armed.
    // Lets a test decide when the checks run instead of their periods on the wall clock.
    QCoro::Task<void> runCheck(ConnectionWatch::Check check);

    // Monotonic marks of the last connect (ms since its press): when it reached `protected`
    // or `bypass`, and how long of that went to waiting for the core and the probes.
    using ConnectTimes = ConnectClock::Times;
    std::optional<ConnectTimes> lastConnectTimes() const { return _connectClock.last(); }

signals:
    // A retry or a network wait fired, a watchdog tick ran: for tests that wait on them.
    void tickDone();

private:
    // ---- engine.cpp
    const DeviceInfo& _device();
    QDateTime _now() const { return _setup.clock ? _setup.clock() : QDateTime::currentDateTime(); }
    bool _stale(int epoch) const { return epoch != _epoch; }
    bool _connected() const { return isConnected(_board.state().phase); }
    StateBoard::Host _boardHost();
    // The board forgets the route, and so do the live checks.
    void _clearRoute();
    std::optional<quint16> _tunnelPort() const;
    void _setLiveRunning();
    QCoro::Task<void> _runInit();
    QCoro::Task<void> _refreshThenConnect(bool autoConnect, QString reason, int epoch);
    const std::optional<SubData>& _sub() const { return _account->sub(); }
    // The phase becomes the account's (ready, no account or the notice's), with no error; published.
    void _resetPhase();
    AccountDuty::Host _accountHost();

    // ---- connect.cpp
    QCoro::Task<void> _runConnect(int epoch, QString reason);
    QCoro::Task<bool> _haveServers(int epoch);
    RouteTrial::Host _routeHost();
    bool _onConnected(int epoch, const Profile& profile, RouteMode mode);
    QCoro::Task<void> _fail(Failure failure, bool retry = false);
    RecoveryDuty::Host _recoveryHost();
    QCoro::Task<void> _reconnect(QString reason);
    QCoro::Task<void> _stopAll(QString reason);
    void _cancelConnTimers();

    // ---- maincore.cpp
    WatchDuty::Host _watchHost();
    MainRoute::Host _mainHost();

    // ---- maintenance.cpp
    UpdateDuty::Host _updateHost();
    ConnectionCheck::Host _checkHost();

    // Owned components.
    EngineSetup _setup; // the device is filled in on first use when the setup had none
    Storage _storage;
    platform::Platform& _os;
    std::unique_ptr<Probe> _probe;
    std::unique_ptr<XrayRunner> _xray;
    std::unique_ptr<CoreKeeper> _cores;
    std::unique_ptr<SysProxy> _proxy;
    std::unique_ptr<Selector> _selector;

    AppSettings _settings;
    bool _initialized = false;

    StateBoard _board{_boardHost()};

    // Connection bookkeeping.
    int _epoch = 0;
    bool _onScreen = true;
    bool _closing = false;
    std::unique_ptr<InstanceClaim> _instance;
    std::unique_ptr<ProxySwitch> _switch;

    // The owned parts, built in the constructor over the components above.
    std::unique_ptr<AccountDuty> _account;
    std::unique_ptr<WatchDuty> _watch;
    std::unique_ptr<RecoveryDuty> _recovery;
    std::unique_ptr<ConnectionCheck> _check;
    std::unique_ptr<UpdateDuty> _updates;
    std::unique_ptr<RouteTrial> _routes;
    std::unique_ptr<MainRoute> _main;

    ConnectClock _connectClock; // the current connect's time, and how much of it went to waiting
};

// "Ethernet", "Wi-Fi" or "Сеть" from the machine's network interfaces.
QString detectNetworkLabel();
// One network interface as the label sees it.
struct InterfaceFacts {
    QString name;
    bool usable = false; // has an address that is neither loopback nor link-local
    bool wifi = false;   // the system reports it as Wi-Fi (Linux names like "wlp2s0" say nothing)
};
QString networkLabelFor(const QList<InterfaceFacts>& interfaces);

} // namespace torrelin
