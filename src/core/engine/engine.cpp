/*
 * Builds the parts of the VPN engine, ties them together and carries out the user's commands. The
 * parts do not know the engine: each gets a host of callbacks that read its state or call back
 * into it. Commands that change the connection raise `_epoch`, and coroutines that resume with an
 * older one give way. State is written to the board's draft and reaches listeners when the board
 * publishes it. `init` comes first and `shutdown` last; once `_closing` is set, connects are
 * refused.
 */
#include "core/engine/engine.h"
#include "core/engine/logtags.h"

#include "core/base/async.h"
#include "core/base/log.h"
#include "core/base/startclock.h"
#include "core/engine/errors.h"

#include <QDir>
#include <QNetworkInterface>

namespace torrelin {

using namespace std::chrono_literals;

// Counts 1 and 2 wait the short delay, 3 to 5 the middle one, and 6 or more the long one.
EngineTiming::ms EngineTiming::retryDelay(int count) const {
    if (count <= 2) {
        return retryShort;
    }
    return count <= 5 ? retryMiddle : retryLong;
}

QList<PortPair> EngineSetup::defaultPortPairs() {
    // SOCKS port first, then HTTP. The SOCKS ports must differ from each other, since `portOrder`
    // tells pairs apart by them.
    return {{20808, 20809}, {20818, 20819}, {31808, 31809}, {42808, 42809}};
}

EngineSetup EngineSetup::defaults(platform::Platform& os, const BuildSettings& build) {
    EngineSetup setup;
    setup.baseDir = QString::fromStdU16String(os.dataDirectory().u16string());
    setup.corePath = XrayRunner::defaultXrayPath(QString::fromStdString(os.coreExecutableName()));
    // Kept as a plain pointer, and the engine later holds a reference to the same object, so the
    // platform must outlive both.
    setup.os = &os;
    setup.build = build;
    setup.subClient = SubClientSettings::fromBuild(setup.build);
    setup.portPairs = defaultPortPairs();
    return setup;
}

std::unique_ptr<VpnEngine> createEngine(EngineSetup setup) {
    return std::make_unique<VpnEngine>(std::move(setup));
}

// `setup.os` must not be null, as it is dereferenced in the initialiser list. The parts are
// created in order of dependence: each takes references to ones made above it, so moving a line up
// may dereference an empty pointer.
VpnEngine::VpnEngine(EngineSetup setup, QObject* parent)
    : VpnEngineApi(parent), _setup(std::move(setup)), _storage(_setup.baseDir), _os(*_setup.os) {
    // `CoreKeeper` takes the first pair without a check, so an empty list is replaced here.
    if (_setup.portPairs.isEmpty()) {
        _setup.portPairs = EngineSetup::defaultPortPairs();
    }
    _probe = std::make_unique<Probe>(_setup.probe.value_or(ProbeSettings::fromBuild(_setup.build)));
    _xray = std::make_unique<XrayRunner>(_setup.corePath, _storage, _os, _setup.build.metricsHost);
    _xray->setTiming(_setup.coreTiming);
    CoreKeeper::Host cores;
    cores.abandoned = [this](int epoch) { return _stale(epoch) || _closing; };
    cores.directDomains = [this] { return _settings.directDomains; };
    // The keeper's constructor calls none of these callbacks, so they may name `_switch`, which is
    // created further down.
    cores.moved = [this](PortPair ports) { _switch->follow(ports); };
    cores.mainLost = [this] {
        // A reconnect is started only from a live connection; in any other phase the loss of the
        // core starts nothing here.
        if (_connected()) {
            launch(_reconnect(QStringLiteral("ядро неожиданно завершилось")), QStringLiteral("reconnect"));
        }
    };
    _cores = std::make_unique<CoreKeeper>(*_xray, _setup.portPairs, std::move(cores));
    _proxy = std::make_unique<SysProxy>(_storage, _os, _os);
    _selector = std::make_unique<Selector>(_storage, *_xray, *_probe);
    if (_setup.clock) {
        _selector->setClock([clock = _setup.clock] { return clock().toUTC(); });
    }
    _instance = std::make_unique<InstanceClaim>(_storage, *_xray, *_proxy);
    _switch = std::make_unique<ProxySwitch>(*_proxy, *_instance);
    _account = std::make_unique<AccountDuty>(_setup.timing, _storage, this, _accountHost());
    _watch = std::make_unique<WatchDuty>(_setup.timing, *_probe, *_selector, this, _watchHost());
    _recovery = std::make_unique<RecoveryDuty>(_setup.timing, this, _recoveryHost());
    _check = std::make_unique<ConnectionCheck>(*_probe, *_selector, *_xray, _checkHost());
    _main = std::make_unique<MainRoute>(
        MainRoute::Parts{_setup.timing, _setup.build.metricsHost, *_cores, *_probe, _board, *_watch, *_check},
        _mainHost());
    _routes =
        std::make_unique<RouteTrial>(RouteTrial::Parts{_setup.timing, _settings, *_account, _board, *_cores,
                                                       *_selector, *_probe, *_watch, _connectClock},
                                     _routeHost());
    auto updater = std::make_unique<Updater>(
        _os, _setup.updater.value_or(UpdaterSettings::fromBuild(
                 _setup.build, QString::fromStdU16String(_os.updateDirectory().u16string()))));
    // Set before the updater is moved into its duty. The port is asked for through a callback
    // because it changes with the connection.
    updater->tunnelPort = [this] { return _tunnelPort(); };
    _updates = std::make_unique<UpdateDuty>(std::move(updater), _storage, _updateHost());
}

VpnEngine::~VpnEngine() {
    // No core's end reaches the parts as they go.
    _xray->setOnExit({});
}

// Detected on first use and then kept in `_setup`; a device supplied with the setup is used as it
// is.
const DeviceInfo& VpnEngine::_device() {
    if (!_setup.device) {
        _setup.device = DeviceInfo::detect(_os, _setup.build.userAgent);
    }
    return *_setup.device;
}

std::optional<LiveSpeed> VpnEngine::liveSpeed() const {
    return _connected() ? _main->liveSpeed() : std::nullopt;
}

QString VpnEngine::logDir() const {
    return _storage.logsDir();
}

std::optional<quint16> VpnEngine::_tunnelPort() const {
    if (!_connected()) {
        return std::nullopt;
    }
    // The phase may still say connected when the core has just died, so the process is asked as
    // well. An absent port tells callers that there is no tunnel to use.
    const auto main = (*_xray)[QStringLiteral("main")];
    if (!main || !main->alive()) {
        return std::nullopt;
    }
    return _cores->httpPort();
}

// ---- publishing

StateBoard::Host VpnEngine::_boardHost() {
    StateBoard::Host host;
    host.speedBusy = [this] { return _watch->measuring(); };
    host.info = [this] { return _sub() ? std::optional<SubInfo>(_sub()->info) : std::nullopt; };
    // Each publish ends here, so the live counting follows a change of phase without a call of its
    // own.
    host.published = [this](const ConnState& state) {
        emit changed(state);
        _setLiveRunning();
    };
    return host;
}

void VpnEngine::_resetPhase() {
    _board.draft.phase = VpnPhase::ready;
    _board.clearError();
    // The account is applied after the phase and the error are reset, so whatever it writes into
    // the draft stands.
    _account->applyTo(_board.draft, _board.noticeError);
    _board.publish();
}

void VpnEngine::_clearRoute() {
    _board.clearRoute();
    _watch->forgetRoute();
}

void VpnEngine::_setLiveRunning() {
    // Live counting needs all three: the window on screen, a connection and an engine that is not
    // closing. Call this after a change to any of them.
    _main->countLive(_onScreen && _connected() && !_closing);
}

// ---- start-up

QCoro::Task<void> VpnEngine::init() {
    if (_initialized) {
        co_return;
    }
    // Set before the first wait, so a second call returns at once, even while the first is still
    // running or after it failed.
    _initialized = true;
    try {
        co_await _runInit();
    } catch (...) {
        log.e(logtag::app, QStringLiteral("init: ") + failureText(std::current_exception()));
        // The interface still gets a state to show when start-up broke off before its first
        // publish.
        _board.publish();
    }
}

QCoro::Task<void> VpnEngine::_runInit() {
    _storage.ensure();
    // The log is attached once the storage is prepared and before the first line is written, so
    // that line lands in the file.
    log.attach(_storage.logsDir());
    const DeviceInfo& dev = _device();
    log.i(logtag::app,
          QStringLiteral("Torrelin ") + _setup.build.appVersion + QStringLiteral(" · ") + dev.os +
              QStringLiteral(" · ") + DeviceInfo::asciiModel(dev.model) + QStringLiteral(" · устройство ") +
              dev.shortHwid() + QStringLiteral(" · ядро ") +
              (_xray->exists() ? QStringLiteral("есть")
                               : QStringLiteral("НЕ НАЙДЕНО (") + _setup.corePath + QStringLiteral(")")));
    _settings = _storage.loadSettings();
    _account->load();
    startclock::mark("settings and account read");

    const bool locked = _instance->take();
    if (!locked) {
        _instance->standAside();
        log.w(logtag::app, QStringLiteral("работает другая копия приложения — её ядро и прокси не трогаю"));
    }
    // Without the claim `takeResume` is not called at all, which leaves the resume mark to the
    // copy that holds the claim.
    const bool resume = locked && _updates->takeResume();
    _updates->schedule(_setup.timing.updateFirst, _setup.timing.updatePeriod, this);
    startclock::mark("resume mark and update schedule");

    _account->loadCache();
    _board.draft.network = detectNetworkLabel();
    startclock::mark("subscription cache and network name");
    // Without an account start-up ends here: no periodic refreshes and no automatic connect,
    // though update checks are already scheduled.
    if (!_account->signedIn()) {
        _board.draft.phase = VpnPhase::noAccount;
        _board.publish();
        co_return;
    }
    _resetPhase();
    _account->startRefreshes();

    // A resume after an update connects even when the automatic connect is turned off in the
    // settings.
    const bool autoConnect = _settings.autoConnect || resume;
    const QString reason =
        resume ? QStringLiteral("после обновления приложения") : QStringLiteral("при запуске");
    // Servers from the cache are enough to connect at once, and the refresh runs beside the
    // connect. Without them the refresh has to come first.
    if (autoConnect && _board.draft.phase == VpnPhase::ready && _sub() && !_sub()->usable().isEmpty()) {
        log.i(logtag::app, QStringLiteral("автоподключение ") + reason);
        launch(connect(), QStringLiteral("connect"));
        // The account is passed as a parameter because the lambda is a temporary: a capture would
        // be gone once the coroutine resumed after its first wait, while parameters are kept in
        // its frame.
        launch([](AccountDuty* account) -> QCoro::Task<void> { co_await account->refresh(); }(_account.get()),
               QStringLiteral("refresh"));
        co_return;
    }
    // The epoch is taken now, before the refresh, so that any connect or stop during it can be
    // noticed afterwards.
    launch(_refreshThenConnect(autoConnect, reason, _epoch), QStringLiteral("refresh"));
}

QCoro::Task<void> VpnEngine::_refreshThenConnect(bool autoConnect, QString reason, int epoch) {
    try {
        co_await _account->refresh();
    } catch (...) {
        // Whatever the refresh ended with, the automatic connect still gets its turn.
    }
    // A press of the button (or any other connect or stop) meanwhile was the user's word.
    if (autoConnect && _board.draft.phase == VpnPhase::ready && !_closing && !_stale(epoch)) {
        log.i(logtag::app,
              QStringLiteral("автоподключение ") + reason + QStringLiteral(" (после обновления подписки)"));
        co_await connect();
    }
}

// ---- the account

AccountDuty::Host VpnEngine::_accountHost() {
    AccountDuty::Host host;
    host.now = [this] { return _now(); };
    host.client = [this] { return SubscriptionClient(_device(), _setup.subClient); };
    host.busy = [this] { return _connected() || _board.draft.phase == VpnPhase::connecting; };
    host.tunnelPort = [this] { return _tunnelPort(); };
    // Clears the route but leaves the phase as it is; the account sets it through `resetPhase` or
    // `keyReset`.
    host.stop = [this](QString reason) -> QCoro::Task<void> {
        co_await _stopAll(std::move(reason));
        _clearRoute();
    };
    host.apply = [this] {
        _account->applyTo(_board.draft, _board.noticeError);
        _board.publish();
    };
    host.resetPhase = [this] { _resetPhase(); };
    host.keyReset = [this](std::optional<QString> bot) {
        _board.draft.phase = VpnPhase::keyReset;
        _board.clearError();
        // Written after `clearError`, which would otherwise wipe the text.
        _board.draft.errorText = std::move(bot);
        _board.publish();
    };
    host.publish = [this] { _board.publish(); };
    host.checkNetwork = [this] { return _probe->checkNetwork(false, false); };
    host.forgetBest = [this] { _selector->clearBest(); };
    return host;
}

QCoro::Task<std::optional<QString>> VpnEngine::login(QString input) {
    return _account->login(std::move(input));
}

QCoro::Task<void> VpnEngine::logout() {
    return _account->logout();
}

// Errors end in the log, so the caller cannot tell a failed refresh from a good one by an
// exception.
QCoro::Task<void> VpnEngine::refresh() {
    try {
        co_await _account->refresh(true);
    } catch (...) {
        log.e(logtag::sub, QStringLiteral("refresh: ") + failureText(std::current_exception()));
    }
}

// ---- connect, disconnect, toggle

void VpnEngine::clearLeftovers() {
    if (!_closing) {
        _instance->clearLeftovers();
    }
}

QCoro::Task<void> VpnEngine::connect() {
    if (_closing) {
        co_return;
    }
    if (!_account->signedIn()) {
        _board.draft.phase = VpnPhase::noAccount;
        _board.publish();
        co_return;
    }
    // A copy that does not hold the claim tries to take it again on each connect, since the other
    // one may have closed since start-up.
    if (!_instance->sole() && !_instance->take()) {
        // The other copy owns the cores, the pid file and the system proxy.
        log.w(QStringLiteral("connect"), QStringLiteral("подключение держит другая копия — не подключаюсь"));
        co_await _fail(Failure::otherCopy);
        co_return;
    }
    clearLeftovers();
    // The new epoch makes an earlier connect stale, so of two quick presses only the later one
    // goes on to set the state.
    _epoch += 1;
    const int epoch = _epoch;
    _cancelConnTimers();
    bool failed = false;
    try {
        co_await _runConnect(epoch, QStringLiteral("включение"));
    } catch (...) {
        log.e(QStringLiteral("connect"), failureText(std::current_exception()));
        failed = true;
    }
    // A stop or another connect meanwhile owns the state now; failing would undo it.
    if (failed && !_stale(epoch) && !_closing) {
        co_await _fail(Failure::unexpected, true);
    }
}

QCoro::Task<void> VpnEngine::disconnect() {
    try {
        // `_stopAll` opens its epoch before its first wait; a connect pressed while the cores
        // stop opens a newer one and keeps its own state.
        auto stop = _stopAll(QStringLiteral("выключение"));
        // Read after the call and before the await: the task has already run up to its first wait,
        // so this is the epoch it opened.
        const int epoch = _epoch;
        co_await std::move(stop);
        if (_stale(epoch)) {
            co_return;
        }
        _clearRoute();
        _resetPhase();
    } catch (...) {
        log.e(QStringLiteral("connect"),
              QStringLiteral("disconnect: ") + failureText(std::current_exception()));
    }
}

// A press while connecting cancels the attempt. The ready, error and key reset phases fall under
// the default and connect.
QCoro::Task<void> VpnEngine::toggle() {
    switch (_board.draft.phase) {
    case VpnPhase::noAccount:
        co_return;
    case VpnPhase::connecting:
    case VpnPhase::protected_:
    case VpnPhase::bypass:
        co_await disconnect();
        co_return;
    default:
        co_await connect();
        co_return;
    }
}

// ---- settings and visibility

QCoro::Task<void> VpnEngine::updateSettings(AppSettings next) {
    try {
        const AppSettings old = _settings;
        // The settings are replaced before any reconnect or restart below, because a core start
        // reads the direct domains from `_settings`.
        _settings = next;
        _storage.saveSettings(next);
        // An absent country and an empty one count as the same choice, so going from one to the
        // other does not reconnect.
        const bool countryChanged = old.country.value_or(QString()) != next.country.value_or(QString());
        // The joined lists are compared, so order counts too: a, b turned into b, a restarts the
        // core.
        const bool directChanged =
            old.directDomains.join(QLatin1Char('\n')) != next.directDomains.join(QLatin1Char('\n'));
        log.i(QStringLiteral("settings"),
              QStringLiteral("сохранены: автоподключение ") +
                  (next.autoConnect ? QStringLiteral("true") : QStringLiteral("false")) +
                  QStringLiteral(", страна ") + next.country.value_or(QStringLiteral("авто")) +
                  QStringLiteral(", мимо VPN ") + QString::number(next.directDomains.size()));
        if (old.startWithWindows != next.startWithWindows) {
            _switch->renewGuard(next.startWithWindows);
        }
        // The country goes first because a full connect starts the core anew and picks up a
        // changed direct list on the way; a restart after it would be wasted. The list alone needs
        // no new route, so the core is restarted in the current epoch.
        if (countryChanged && (_connected() || _board.draft.phase == VpnPhase::connecting)) {
            log.i(QStringLiteral("settings"), QStringLiteral("страна изменилась — переподключаемся"));
            co_await connect();
        } else if (directChanged && _connected()) {
            log.i(QStringLiteral("settings"),
                  QStringLiteral("список «Мимо VPN» изменился — перезапускаем ядро"));
            co_await _main->restart(_epoch);
        }
    } catch (...) {
        log.e(QStringLiteral("settings"), failureText(std::current_exception()));
    }
}

void VpnEngine::setOnScreen(bool onScreen) {
    // A repeated report of the same visibility must not trigger another measurement.
    if (onScreen == _onScreen) {
        return;
    }
    _onScreen = onScreen;
    _setLiveRunning();
    if (onScreen) {
        _watch->remeasureIfStale(_epoch);
    }
}

QCoro::Task<void> VpnEngine::measureSpeed() {
    // While an operation holds the core the tunnel may be going down or coming up, so a press is
    // dropped and not queued.
    if (!_connected() || _cores->busy() || _closing) {
        co_return;
    }
    try {
        co_await _watch->measure(_epoch, QStringLiteral("по нажатию"));
    } catch (...) {
        log.e(QStringLiteral("speed"), QStringLiteral("замер: ") + failureText(std::current_exception()));
    }
}

// ---- shutdown

QCoro::Task<void> VpnEngine::shutdown() {
    // Set before everything else: from here on connects and reconnects return at once, `_fail`
    // arms no timed retry and the keeper treats starts as abandoned.
    _closing = true;
    // Checks still on their way (a probe of a faster route, a return to Europe) start no core.
    _xray->beginShutdown();
    try {
        _account->stopRefreshes();
        _updates->stop();
        _main->countLive(false);
        co_await _stopAll(QStringLiteral("закрытие приложения"));
        // The bound for stops is the core's own grace period plus two seconds, so a core that uses
        // all of its grace is still waited for.
        co_await _cores->stopEverything(_setup.timing.shutdownStartWait,
                                        _setup.coreTiming.stopGrace + std::chrono::seconds(2));
        // Other coroutines could run during the waits above, so the proxy is given back once more
        // after them.
        _switch->giveBack();
        // An error that comes from a notice is left on the board; a connection, an attempt or any
        // other error is replaced by the resting phase.
        const bool wasLive = _connected() || _board.draft.phase == VpnPhase::connecting ||
                             (_board.draft.phase == VpnPhase::error && !_board.noticeError);
        _clearRoute();
        if (wasLive) {
            _board.draft.phase = _account->signedIn() ? VpnPhase::ready : VpnPhase::noAccount;
            _board.clearError();
            _board.publish();
        }
        // The claim is released after the cores and the proxy are dealt with, so another copy does
        // not take over while this one still uses them.
        _instance->release();
        log.i(logtag::app, QStringLiteral("приложение закрыто"));
    } catch (...) {
        log.e(logtag::app, QStringLiteral("shutdown: ") + failureText(std::current_exception()));
    }
}

// ---- countries and names

QList<CountryOption> VpnEngine::countries() const {
    QList<CountryOption> out;
    if (!_sub()) {
        return out;
    }
    QStringList seen;
    for (const Profile& p : _sub()->countries()) {
        // The first profile of a country stands for it, and later ones with the same code are
        // skipped. Codes are compared as written, so their letter case matters.
        if (!p.country || p.country->isEmpty() || seen.contains(*p.country)) {
            continue;
        }
        seen << *p.country;
        // The code is put in upper case for the name lookup alone. A country without a known name
        // shows the profile's own title, less its leading symbols.
        const auto ru = countryNameRu(p.country->toUpper());
        out << CountryOption{ru.value_or(stripLeadingSymbols(p.remarks)), *p.country};
    }
    return out;
}

// Reduces the adapters to one word. Wired wins over Wi-Fi when both are in use, and with neither
// recognised a neutral word is returned.
QString networkLabelFor(const QList<InterfaceFacts>& interfaces) {
    static const QStringList virtualMarkers = {
        "vethernet", "virtual", "vmware", "vbox",   "virtualbox", "hyper-v",  "loopback",
        "bluetooth", "tap",     "tun",    "wintun", "tailscale",  "zerotier", "radmin",
        "hamachi",   "wsl",     "docker", "npcap",  "teredo",     "isatap",   "wireguard",
        "outline",   "vpn",     "veth",   "br-",    "virbr"};
    bool wired = false;
    bool wireless = false;
    for (const InterfaceFacts& iface : interfaces) {
        const QString n = iface.name.toLower();
        // Virtual adapters are dropped before the names are matched, because many look real:
        // "vEthernet (WSL)" contains "ethernet" and would count as wired. The markers are in lower
        // case, hence the lowered name.
        if (!iface.usable || std::any_of(virtualMarkers.begin(), virtualMarkers.end(),
                                         [&](const QString& m) { return n.contains(m); })) {
            continue;
        }
        // Wi-Fi is tested before wired. A wireless adapter named en0 is recognised by its type
        // here, while the "en" prefix below would call it wired.
        if (iface.wifi || n.contains("wi-fi") || n.contains("wifi") || n.contains("wlan") ||
            n.contains("wireless") || n.contains(QStringLiteral("беспровод"))) {
            wireless = true;
        } else if (n.contains("ethernet") || n.contains(QStringLiteral("локальн")) ||
                   n.contains("local area") || n.startsWith("eth") || n.startsWith("en")) {
            wired = true;
        }
    }
    if (wired) {
        return QStringLiteral("Ethernet");
    }
    return wireless ? QStringLiteral("Wi-Fi") : QStringLiteral("Сеть");
}

QString detectNetworkLabel() {
    QList<InterfaceFacts> list;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        bool usable = false;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // An adapter counts once it has one address that is neither loopback nor in 169.254,
            // the range a computer assigns itself when no address was given to it. An adapter
            // without addresses stays unusable.
            if (!ip.isLoopback() && !ip.toString().startsWith(QStringLiteral("169.254."))) {
                usable = true;
            }
        }
        list.append({iface.humanReadableName(), usable, iface.type() == QNetworkInterface::Wifi});
    }
    return networkLabelFor(list);
}

} // namespace torrelin
