#include "app/controller.h"

#include "app/controllerutil.h"
#include "core/base/async.h"
#include "core/base/text.h"

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

namespace {

AppController::Options withDefaults(AppController::Options o) {
    if (!o.prefs) {
        o.prefs = std::make_shared<UiPrefs>();
    }
    if (!o.env) {
        o.env = [](const QString& name) { return qEnvironmentVariable(name.toUtf8().constData()); };
    }
    return o;
}

} // namespace

AppController::AppController(VpnEngineApi& engine, Options options)
    : _engine(engine), _o(withDefaults(std::move(options))),
      _nav([this] { emit changed(); },
           [this](AppPage page) {
               if (page == AppPage::diag) {
                   launch(_diag.start(), QStringLiteral("diag"));
               }
           }),
      _account(*this),
      _edits(engine, {_o.prefs, _o.demo, _o.setAutostart, [this] { return _initDone && !_engineError; },
                      [this] { return _initDone; }, [this] { emit changed(); }}),
      _support(_o.prefs, _o.timing.supportPoll,
               {[this] { return _account.api(); }, [this](QString text) { _toast = std::move(text); },
                [this] { emit changed(); }}),
      _notifications({_o.push, _o.prefs, _o.build, _o.device, _o.demo, _o.env,
                      [this] { return _engine.subUrl(); }, [this] { emit changed(); }}),
      _diag(
          engine, [this] { return now(); }, [this] { emit changed(); }),
      _updates(*this), _reports(*this), _links(*this), _closing(*this), _connection(*this),
      _addresses(*this) {}

AppController::~AppController() = default;

QDateTime AppController::now() const {
    return _o.now ? _o.now() : QDateTime::currentDateTime();
}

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

QCoro::Task<void> AppController::init() {
    try {
        co_await _engine.init();
    } catch (...) {
        _engineError = errorText(std::current_exception());
        debugLine(QStringLiteral("engine.init failed: ") + *_engineError);
    }
    _initDone = true;
    try {
        _state = _engine.state();
        QObject::connect(&_engine, &VpnEngineApi::changed, this, &AppController::_onEngineState,
                         Qt::QueuedConnection);
    } catch (...) {
        debugLine(QStringLiteral("engine state unavailable: ") + errorText(std::current_exception()));
    }
    if (!_o.demo) {
        _reports.startFreezeDetector();
        _support.startPolling();
        _updates.startTimer();
        launch(_serviceCalls(), QStringLiteral("service"));
        updateOnScreen();
    }
    emit changed();
}

QCoro::Task<void> AppController::_serviceCalls() {
    if (_o.beforeServiceCalls) {
        co_await _o.beforeServiceCalls();
    }
    launch(_support.check(), QStringLiteral("support"));
    _notifications.configure();
    co_await _notifications.refreshState();
}

void AppController::_onEngineState(const ConnState& state) {
    const ConnState old = std::exchange(_state, state);
    _reports.stateChanged(old, _state);
    if (_state.phase == VpnPhase::noAccount && old.phase != VpnPhase::noAccount) {
        _nav.reset();
    }
    emit changed();
}

// --- getters ---

bool AppController::hasAccount() const {
    return _initDone && _engine.hasAccount();
}

QList<CountryOption> AppController::countries() const {
    return _initDone ? _engine.countries() : QList<CountryOption>{};
}

std::optional<LiveSpeed> AppController::liveSpeed() const {
    return _initDone ? _engine.liveSpeed() : std::nullopt;
}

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
    return CountryOption{*setting, setting->size() == 2 ? std::optional<QString>(*setting) : std::nullopt};
}

std::optional<QString> AppController::announce() const {
    if (!_state.info || !_state.info->announce) {
        return std::nullopt;
    }
    const QString text = trimBlanks(*_state.info->announce);
    if (text.isEmpty() || text == _dismissedAnnounce) {
        return std::nullopt;
    }
    return text;
}

void AppController::dismissAnnounce() {
    if (const auto shown = announce()) {
        _dismissedAnnounce = shown;
        emit changed();
    }
}

void AppController::setToast(std::optional<QString> text) {
    _toast = std::move(text);
    emit changed();
}

std::optional<QString> AppController::takeToast() {
    return std::exchange(_toast, std::nullopt);
}

// --- engine actions ---

QCoro::Task<void> AppController::logout() {
    try {
        co_await _engine.logout();
    } catch (...) {
        debugLine(QStringLiteral("logout failed: ") + errorText(std::current_exception()));
    }
    _nav.reset();
    _edits.dropPending();
    co_await _notifications.reset();
    _notifications.configure();
    emit changed();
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
    const bool on = !(_desktop && (_desktop->applicationHidden() || _desktop->windowHidden()));
    if (_onScreen == on) {
        return;
    }
    _onScreen = on;
    try {
        _engine.setOnScreen(on);
    } catch (...) {
        debugLine(QStringLiteral("setOnScreen: ") + errorText(std::current_exception()));
    }
}

} // namespace torrelin
