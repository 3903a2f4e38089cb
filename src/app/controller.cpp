/*
 * Builds the parts, joins them through callbacks and feeds them the engine's state. init() must
 * run for that state to flow: it publishes the current one, subscribes to changes and, outside
 * demo mode, starts the timers and the service calls. Each later state passes through the status,
 * then the reports, then navigation, and ends in one changed() for the screens.
 */
#include "app/controller.h"

#include "app/controllerutil.h"
#include "core/base/async.h"

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

namespace {

AppController::Options withDefaults(AppController::Options o) {
    // prefs() dereferences this pointer with no check, so it has to be filled before any part is
    // built.
    if (!o.prefs) {
        o.prefs = std::make_shared<UiPrefs>();
    }
    if (!o.env) {
        o.env = [](const QString& name) { return qEnvironmentVariable(name.toUtf8().constData()); };
    }
    return o;
}

// Whether anyone can see the window: without a desktop to ask, it counts as seen.
bool onScreen(const Desktop* desktop) {
    return !(desktop && (desktop->applicationHidden() || desktop->windowHidden()));
}

} // namespace

// Some callbacks reach parts built later, as the navigator's does with _diag. A part may store its
// callback while it is being constructed but must not call it yet.
AppController::AppController(VpnEngineApi& engine, Options options)
    : _engine(engine), _o(withDefaults(std::move(options))), _status(engine),
      _nav([this] { emit changed(); },
           [this](AppPage page) {
               if (page == AppPage::diag) {
                   launch(_diag.start(), QStringLiteral("diag"));
               }
           }),
      _account(*this),
      _edits(engine, _status, {_o.prefs, _o.demo, _o.setAutostart, [this] { emit changed(); }}),
      _support(_o.prefs, _o.timing.supportPoll,
               {[this] { return _account.api(); },
                [this](QString text) { _notices.holdToast(std::move(text)); }, [this] { emit changed(); }}),
      _notifications({_o.push, _o.prefs, _o.build, _o.device, _o.demo, _o.env,
                      [this] { return _engine.subUrl(); }, [this] { emit changed(); }}),
      _notices(
          [this] {
              const ConnState& state = _status.state();
              return state.info ? state.info->announce : std::nullopt;
          },
          [this] { emit changed(); }),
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
        // Drops the old desktop's connection, so its visibility changes no longer reach the status
        // after a swap.
        QObject::disconnect(_desktop, nullptr, this, nullptr);
    }
    _desktop = desktop;
    if (_desktop) {
        QObject::connect(_desktop, &Desktop::visibilityChanged, this, [this] {
            // Changes before the status is ready are ignored; init() reads the visibility itself
            // once it gets there.
            if (_status.initDone() && !_o.demo) {
                _status.setOnScreen(onScreen(_desktop));
            }
        });
    }
}

QCoro::Task<void> AppController::init() {
    co_await _status.init();
    try {
        // Published before subscribing, so the screens have a state without waiting for the first
        // change. The queued connection then runs the handler from the event loop and not inside
        // the engine's emit.
        _status.publish(_engine.state());
        QObject::connect(&_engine, &VpnEngineApi::changed, this, &AppController::_onEngineState,
                         Qt::QueuedConnection);
    } catch (...) {
        debugLine(QStringLiteral("engine state unavailable: ") + errorText(std::current_exception()));
    }
    if (!_o.demo) {
        _reports.startFreezeDetector();
        _support.startPolling();
        _updates.startTimer();
        // Launched and not awaited, so init() can finish while beforeServiceCalls is still
        // waiting.
        launch(_serviceCalls(), QStringLiteral("service"));
        _status.setOnScreen(onScreen(_desktop));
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
    // publish() hands back the state it replaced, which is what the comparisons below need.
    const ConnState old = _status.publish(state);
    _reports.stateChanged(old, state);
    // Only the step into noAccount closes the pages; a repeated noAccount state leaves open what
    // the user has opened since.
    if (state.phase == VpnPhase::noAccount && old.phase != VpnPhase::noAccount) {
        _nav.reset();
    }
    emit changed();
}

} // namespace torrelin
