/*
 * Holds what the screens draw (a tab with a stack of pages over it, busy flags, a copy of the
 * engine's state) and turns user actions into engine calls. init() comes first: it starts the
 * engine, copies its state, subscribes to later ones and, outside demo mode, starts three timers
 * and the service calls. Most actions are coroutines on one path: raise a flag or a pending value,
 * notify, await the engine, log a caught exception, lower the flag and notify again. The raised
 * flag also turns away a second start of the same action.
 */
#include "app/controller.h"

#include "app/controllerutil.h"
#include "core/base/async.h"
#include "core/base/text.h"

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

// The timers get their intervals and slots here but stay stopped until init() starts them, so in
// demo mode they don't run.
AppController::AppController(VpnEngineApi& engine, Options options)
    : _engine(engine), _o(std::move(options)) {
    // prefs() dereferences this pointer without a check, so it has to be set from here on.
    if (!_o.prefs) {
        _o.prefs = std::make_shared<UiPrefs>();
    }
    if (!_o.env) {
        _o.env = [](const QString& name) { return qEnvironmentVariable(name.toUtf8().constData()); };
    }
    _lastFreezeTick = _freezeClock();
    _freezeTimer.setInterval(_o.timing.freezeTick);
    _supportTimer.setInterval(_o.timing.supportPoll);
    _updateTimer.setInterval(_o.timing.autoUpdateTick);
    QObject::connect(&_freezeTimer, &QTimer::timeout, this, [this] { freezeTick(); });
    QObject::connect(&_supportTimer, &QTimer::timeout, this,
                     [this] { launch(checkSupport(), QStringLiteral("support")); });
    QObject::connect(&_updateTimer, &QTimer::timeout, this,
                     [this] { launch(autoUpdateTick(), QStringLiteral("update")); });
}

AppController::~AppController() = default;

// Options::now replaces the system clock, so the toggle gap, the diagnostics time and the freeze
// clock all follow one injected source.
QDateTime AppController::_now() const {
    return _o.now ? _o.now() : QDateTime::currentDateTime();
}

qint64 AppController::_freezeClock() const {
    // The detector ticks all the time, hidden too: the plain clock spares it a time-zone lookup.
    return _o.now ? _o.now().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

// Null detaches. The old desktop is disconnected first, or its visibility signals would go on
// arriving here. Signals that come before _initDone are dropped, since init() calls
// updateOnScreen() itself.
void AppController::setDesktop(Desktop* desktop) {
    if (_desktop) {
        QObject::disconnect(_desktop, nullptr, this, nullptr);
    }
    _desktop = desktop;
    if (_desktop) {
        QObject::connect(_desktop, &Desktop::visibilityChanged, this, [this] {
            if (_initDone && !_o.demo) {
                updateOnScreen();
            }
        });
    }
}

// A failed engine start doesn't end init(): the error text is kept for engineError() and the
// remaining steps still run, so the screens get their changed() and can show it.
QCoro::Task<void> AppController::init() {
    try {
        co_await _engine.init();
    } catch (...) {
        _engineError = errorText(std::current_exception());
        debugLine(QStringLiteral("engine.init failed: ") + *_engineError);
    }
    _initDone = true;
    try {
        // The signal brings later states, so the present one is copied first. The queued
        // connection runs _onEngineState() from the event loop, not inside the engine's own emit.
        _state = _engine.state();
        QObject::connect(&_engine, &VpnEngineApi::changed, this, &AppController::_onEngineState,
                         Qt::QueuedConnection);
    } catch (...) {
        debugLine(QStringLiteral("engine state unavailable: ") + errorText(std::current_exception()));
    }
    if (!_o.demo) {
        _startTimers();
        // Launched, not awaited: init() goes on to its last _notify() while beforeServiceCalls is
        // still pending.
        launch(_serviceCalls(), QStringLiteral("service"));
        updateOnScreen();
    }
    _notify();
}

QCoro::Task<void> AppController::_serviceCalls() {
    if (_o.beforeServiceCalls) {
        co_await _o.beforeServiceCalls();
    }
    // The support timer first fires a full interval after its start, ten minutes with the default
    // 600'000 ms, so the first check is made by hand.
    launch(checkSupport(), QStringLiteral("support"));
    configurePush();
    co_await refreshNotifState();
}

void AppController::_startTimers() {
    // The detector measures from its own start: a slow engine start is no frozen window.
    _lastFreezeTick = _freezeClock();
    _freezeTimer.start();
    _supportTimer.start();
    _updateTimer.start();
}

void AppController::_onEngineState(const ConnState& state) {
    // The old state is kept because both the reports and the account check below compare the two.
    const ConnState old = std::exchange(_state, state);
    _automaticReports(old, _state);
    // Acts on the change into noAccount, not on the phase itself. Repeated noAccount states leave
    // the navigation alone, so a page opened while signed out stays open.
    if (_state.phase == VpnPhase::noAccount && old.phase != VpnPhase::noAccount) {
        _tab = AppTab::home;
        _pages.clear();
    }
    _notify();
}

// --- getters ---

AppSettings AppController::settings() const {
    // The pending value wins while the engine is still storing it, so a switch shows its new
    // position at once, and a change built on settings() in the meantime keeps the unsaved one.
    if (_pendingSettings) {
        return *_pendingSettings;
    }
    return _initDone ? _engine.settings() : AppSettings{};
}

std::optional<AppPage> AppController::page() const {
    if (_pages.isEmpty()) {
        return std::nullopt;
    }
    return _pages.last();
}

// This getter and the two below give an empty answer until _initDone, without touching the engine.
bool AppController::hasAccount() const {
    return _initDone && _engine.hasAccount();
}

QList<CountryOption> AppController::countries() const {
    return _initDone ? _engine.countries() : QList<CountryOption>{};
}

std::optional<LiveSpeed> AppController::liveSpeed() const {
    return _initDone ? _engine.liveSpeed() : std::nullopt;
}

// Empty when no country is set. A set country that is missing from the engine's list still gives
// an option, so the choice doesn't vanish from the screen.
std::optional<CountryOption> AppController::selectedCountry() const {
    const auto setting = settings().country;
    if (!setting) {
        return std::nullopt;
    }
    for (const auto& option : countries()) {
        if (option.matches(setting)) {
            return option;
        }
    }
    // A two-character setting serves as both name and code: "DE" gives name "DE" and code "DE",
    // while "Germany" gives the name with no code.
    return CountryOption{*setting, setting->size() == 2 ? std::optional<QString>(*setting) : std::nullopt};
}

std::optional<QString> AppController::announce() const {
    if (!_state.info || !_state.info->announce) {
        return std::nullopt;
    }
    const QString text = trimBlanks(*_state.info->announce);
    // The dismissal is tied to the text: the same announcement stays hidden, a reworded one shows
    // again.
    if (text.isEmpty() || text == _dismissedAnnounce) {
        return std::nullopt;
    }
    return text;
}

void AppController::dismissAnnounce() {
    if (const auto shown = announce()) {
        _dismissedAnnounce = shown;
        _notify();
    }
}

void AppController::setToast(std::optional<QString> text) {
    _toast = std::move(text);
    _notify();
}

// Hands the toast over and clears it in one step, so a second call gets nothing. It sends no
// changed(), unlike setToast().
std::optional<QString> AppController::takeToast() {
    return std::exchange(_toast, std::nullopt);
}

// --- navigation ---

void AppController::selectTab(AppTab tab) {
    // Choosing the current tab still closes the pages opened over it; only with none open is there
    // nothing to do.
    if (tab == _tab && _pages.isEmpty()) {
        return;
    }
    _tab = tab;
    _pages.clear();
    _notify();
}

void AppController::openPage(AppPage page) {
    // Only the top page is compared, so a double tap adds nothing, yet the same page may lie
    // deeper in the stack.
    if (!_pages.isEmpty() && _pages.last() == page) {
        return;
    }
    _pages.append(page);
    _notify();
    if (page == AppPage::diag) {
        launch(runDiagnostics(), QStringLiteral("diag"));
    }
}

// False means no page was open, which leaves the back action to the caller.
bool AppController::back() {
    if (_pages.isEmpty()) {
        return false;
    }
    _pages.removeLast();
    _notify();
    return true;
}

void AppController::showDemo(QList<AppPage> pages, AppTab tab) {
    _tab = tab;
    _pages = std::move(pages);
    if (_pages.contains(AppPage::diag)) {
        launch(runDiagnostics(), QStringLiteral("diag"));
    }
    _notify();
}

// --- engine actions ---

QCoro::Task<void> AppController::connect() {
    try {
        co_await _engine.connect();
    } catch (...) {
        debugLine(QStringLiteral("connect failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> AppController::toggle() {
    const QDateTime now = _now();
    // A clock set back counts as a long gap rather than blocking the button.
    if (_lastToggle) {
        // With the default 350 ms, a click 200 ms after the accepted one is dropped. It doesn't
        // move _lastToggle, so a third click at 400 ms goes through.
        const qint64 gap = _lastToggle->msecsTo(now);
        if (gap >= 0 && gap < _o.timing.doubleClick.count()) {
            co_return;
        }
    }
    _lastToggle = now;
    // In these phases the button asks for fresh account data instead of switching the tunnel.
    if (isAccountStop(_state.phase)) {
        co_await refresh();
        co_return;
    }
    try {
        co_await _engine.toggle();
    } catch (...) {
        debugLine(QStringLiteral("toggle failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> AppController::measureSpeed() {
    try {
        co_await _engine.measureSpeed();
    } catch (...) {
        debugLine(QStringLiteral("measureSpeed: ") + errorText(std::current_exception()));
    }
}

// False stands both for a failed refresh and for one already running.
QCoro::Task<bool> AppController::refresh() {
    if (_refreshing) {
        co_return false;
    }
    _refreshing = true;
    _notify();
    bool ok = true;
    try {
        co_await _engine.refresh();
    } catch (...) {
        ok = false;
        debugLine(QStringLiteral("refresh failed: ") + errorText(std::current_exception()));
    }
    _refreshing = false;
    _notify();
    co_return ok;
}

// Local clean-up goes on even if the engine call fails. The push channel is reset before
// configurePush() sets it up again for the signed-out state.
QCoro::Task<void> AppController::logout() {
    try {
        co_await _engine.logout();
    } catch (...) {
        debugLine(QStringLiteral("logout failed: ") + errorText(std::current_exception()));
    }
    _tab = AppTab::home;
    _pages.clear();
    _pendingSettings.reset();
    if (_o.push) {
        try {
            co_await _o.push->reset();
        } catch (...) {
            debugLine(QStringLiteral("push reset failed: ") + errorText(std::current_exception()));
        }
    }
    configurePush();
    _notify();
}

QCoro::Task<void> AppController::updateSettings(AppSettings settings) {
    _pendingSettings = settings;
    _notify();
    try {
        co_await _engine.updateSettings(settings);
    } catch (...) {
        debugLine(QStringLiteral("updateSettings failed: ") + errorText(std::current_exception()));
    }
    // Calls may overlap. If B was requested while A was being stored, the end of A finds B pending
    // and leaves it, so the screen doesn't jump back.
    if (_pendingSettings == settings) {
        _pendingSettings.reset();
    }
    _notify();
}

// An empty result covers three cases: no update, a failed check, and a check already running.
QCoro::Task<std::optional<UpdateInfo>> AppController::checkUpdate() {
    if (_checkingUpdate) {
        co_return std::nullopt;
    }
    _checkingUpdate = true;
    _notify();
    std::optional<UpdateInfo> found;
    try {
        found = co_await _engine.checkUpdate();
    } catch (...) {
        debugLine(QStringLiteral("checkUpdate failed: ") + errorText(std::current_exception()));
    }
    _checkingUpdate = false;
    _notify();
    co_return found;
}

QCoro::Task<std::optional<QString>> AppController::installUpdate() {
    if (_installing) {
        co_return std::nullopt;
    }
    _installing = true;
    _notify();
    std::optional<QString> message;
    try {
        message = co_await _engine.installUpdate();
    } catch (...) {
        message = QStringLiteral("Не получилось обновить: ") + errorText(std::current_exception());
    }
    // No message means the installer started. Without a desktop there is nothing to close, so the
    // flag is lowered below.
    if (!message && _desktop) {
        // The installer runs and replaces the program; the flag stays up until the end.
        _desktop->exitApp();
        co_return std::nullopt;
    }
    _installing = false;
    _notify();
    co_return message;
}

QCoro::Task<void> AppController::runDiagnostics() {
    if (_diagRunning) {
        co_return;
    }
    const int run = ++_diagRun;
    _diagRunning = true;
    _diagResult.reset();
    _notify();
    const QDateTime started = _now();
    QList<DiagStep> result;
    try {
        result = co_await _engine.diagnose();
    } catch (...) {
        // A thrown error becomes a single failed step, so the screen has a result to draw instead
        // of an empty list.
        result = {DiagStep{QStringLiteral("Проверка"), false,
                           QStringLiteral("не удалось выполнить: ") + errorText(std::current_exception())}};
    }
    if (run == _diagRun) {
        const QDateTime finished = _now();
        _diagResult = result;
        _diagAt = finished;
        _diagTook = std::chrono::milliseconds(started.msecsTo(finished));
    }
    _diagRunning = false;
    _notify();
}

void AppController::openLogDir() {
    if (_o.demo) {
        return;
    }
    try {
        if (!_desktop || !_desktop->openFolder(_engine.logDir())) {
            debugLine(QStringLiteral("openLogDir failed: не открылась папка"));
        }
    } catch (...) {
        debugLine(QStringLiteral("openLogDir failed: ") + errorText(std::current_exception()));
    }
}

QString AppController::reportText() {
    try {
        return _engine.reportText();
    } catch (...) {
        return QStringLiteral("Torrelin ") + _o.build.appVersion + QStringLiteral(" — отчёт недоступен: ") +
               errorText(std::current_exception());
    }
}

void AppController::updateOnScreen() {
    // Without a desktop the window counts as visible. _onScreen starts empty, so the first call
    // reaches the engine whichever value it has.
    const bool on = !(_desktop && (_desktop->applicationHidden() || _desktop->windowHidden()));
    if (_onScreen == on) {
        return;
    }
    // Stored before the call: if the engine throws, the same value isn't sent again until
    // visibility changes.
    _onScreen = on;
    try {
        _engine.setOnScreen(on);
    } catch (...) {
        debugLine(QStringLiteral("setOnScreen: ") + errorText(std::current_exception()));
    }
}

} // namespace torrelin
