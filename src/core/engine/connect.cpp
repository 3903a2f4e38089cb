// The connect sequence: from a press of the button to a verified tunnel with the system
// proxy on, or to an error with an explanation and an automatic retry. Every step that
// resumes after a wait first checks that its epoch is still current (`_stale`).

#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"

namespace torrelin {

// The subscription is loaded and has servers to try; false when the connect ended here (its
// failure or the server's notice already published).
QCoro::Task<bool> VpnEngine::_haveServers(int epoch) {
    // A cached subscription with usable servers and no notice lets the connect go on without a
    // request. Anything else costs a refresh first, and the checks below then judge what it
    // brought.
    if (_sub() && !_sub()->usable().isEmpty() && !_sub()->notice) {
        co_return true;
    }
    co_await _account->refresh();
    if (_stale(epoch)) {
        co_return false;
    }
    if (!_sub()) {
        const NetCheck check = co_await _probe->checkNetwork();
        if (_stale(epoch)) {
            co_return false;
        }
        // Without a list the cause is looked for in the network. Offline and captive pass no retry
        // flag, because `_fail` starts a network wait for those kinds by itself; with the network
        // up, the timed retry is asked for instead.
        if (check.status == NetStatus::offline || check.status == NetStatus::captive) {
            co_await _fail(stillDown(check).value_or(Failure::offline));
        } else {
            co_await _fail(Failure::noServerList, true);
        }
        co_return false;
    }
    if (_sub()->notice) {
        // The stop opens a newer epoch, so the attempt that called this is stale from here on and
        // must end; false tells it so.
        co_await _stopAll(QStringLiteral("заглушка сервера"));
        _clearRoute();
        _resetPhase();
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> VpnEngine::_runConnect(int epoch, QString reason) {
    _connectClock.start();
    _board.draft.phase = VpnPhase::connecting;
    _clearRoute();
    _board.clearError();
    _board.publish();
    log.i(logtag::connect, QStringLiteral("— подключение (") + reason + QStringLiteral(") —"));

    if (!_xray->exists()) {
        log.e(logtag::connect, QStringLiteral("нет файла ядра: ") + _setup.corePath);
        co_await _fail(Failure::coreMissing);
        co_return;
    }

    if (!co_await _haveServers(epoch)) {
        co_return;
    }

    _board.step(steps::checkingNetwork(), StepState::running);
    // `counted` books the time of this check as waiting, which keeps it apart from the engine's
    // own share in the connect's marks.
    const NetCheck check = co_await _connectClock.counted(_probe->checkNetwork());
    if (_stale(epoch)) {
        co_return;
    }
    _board.draft.network = detectNetworkLabel();
    if (check.status == NetStatus::offline || check.status == NetStatus::captive) {
        const bool captive = check.status == NetStatus::captive;
        _board.stepDone(StepState::failed, steps::noNetwork(captive));
        if (captive) {
            log.w(logtag::connect, QStringLiteral("Wi-Fi со страницей входа — системный прокси не включаем"));
        }
        co_await _fail(stillDown(check).value_or(Failure::offline));
        co_return;
    }
    _board.stepDone(StepState::ok, steps::networkUp(), fmtSeconds(check.elapsed));
    const bool jammed = check.status == NetStatus::jammed;
    // The check's status picks where the trial starts: a jammed network begins with bypass, any
    // other status that got this far begins with Europe.
    const RouteMode first = jammed ? RouteMode::bypass : RouteMode::europe;
    _board.step(steps::firstMode(jammed), StepState::ok);
    log.i(logtag::connect, QStringLiteral("режим: ") + name(first) + QStringLiteral(" (") + check.detail +
                               QStringLiteral(")"));

    const std::optional<bool> ok = co_await _routes->run(epoch, first);
    // An empty result, a newer epoch or a phase that is neither connected nor connecting means the
    // attempt was ended elsewhere, for example by `_fail` inside `arrived`. Its state is already
    // published, so nothing is reported here.
    if (!ok || _stale(epoch) || !(_connected() || _board.draft.phase == VpnPhase::connecting)) {
        co_return;
    }
    const qint64 ms = _connectClock.elapsed();
    if (*ok) {
        _recovery->resetRetries();
        log.i(logtag::connect,
              QStringLiteral("подключено за ") + QString::number(ms) + QStringLiteral(" мс: ") +
                  (_board.profile ? _board.profile->remarks : QString()) + QStringLiteral(" (") +
                  (_board.draft.mode ? name(*_board.draft.mode) : QString()) + QStringLiteral(")") +
                  (_board.draft.notice ? QStringLiteral(" · ") + *_board.draft.notice : QString()));
        co_return;
    }
    log.e(logtag::connect,
          QStringLiteral("все маршруты недоступны за ") + QString::number(ms) + QStringLiteral(" мс"));
    // The verdict combines what the trial saw with the network check made before it, and a timed
    // retry follows.
    co_await _fail(_routes->verdict(check), true);
}

RouteTrial::Host VpnEngine::_routeHost() {
    RouteTrial::Host host;
    host.stale = [this](int epoch) { return _stale(epoch); };
    host.arrived = [this](int epoch, Profile profile, RouteMode mode) -> QCoro::Task<void> {
        // `_onConnected` changes nothing on the board when the proxy is refused, so the failure is
        // published from here. `_fail` raises the epoch, and `_runConnect` then sees itself stale.
        if (!_onConnected(epoch, profile, mode)) {
            // Without a saved copy of the user's settings the proxy is not switched at all.
            co_await _fail(_switch->lastEnableUnsaved() ? Failure::proxyUnsaved : Failure::proxyRefused);
        }
    };
    return host;
}

bool VpnEngine::_onConnected(int epoch, const Profile& profile, RouteMode mode) {
    // The proxy goes first because it is the step that can be refused: on false the board, the
    // watch and the clock are still untouched.
    if (!_switch->switchOn(_cores->ports(), _settings.startWithWindows)) {
        return false;
    }
    _board.takeRoute(profile, _sub());
    _board.draft.mode = mode;
    _board.draft.phase = mode == RouteMode::europe ? VpnPhase::protected_ : VpnPhase::bypass;
    _board.draft.since = _now();
    _board.clearError();
    _watch->noteRoute(epoch, profile, mode);
    // Route, mode, phase and start time are all in the draft by now, so listeners receive them in
    // one state.
    _board.publish();
    _connectClock.connected();
    _watch->watch(epoch, mode);
    return true;
}

// Ends the current attempt or connection with an error. The new epoch comes before the first wait,
// so steps of the old attempt that resume meanwhile find themselves stale and leave the state
// alone.
QCoro::Task<void> VpnEngine::_fail(Failure failure, bool retry) {
    const FailureWords words = failureWords(failure);
    const ErrorKind kind = words.kind;
    _epoch += 1;
    const int epoch = _epoch;
    _cancelConnTimers();
    // The system proxy is given back before the cores stop; in the other order applications would
    // be sent to a port where nothing listens any more.
    _switch->giveBack();
    co_await _cores->stop();
    // A disconnect (or a new connect) pressed while the cores stopped wins: its state stays,
    // and no retry is armed that would switch the VPN back on later.
    if (_stale(epoch)) {
        co_return;
    }
    _board.draft.phase = VpnPhase::error;
    _board.showFailure(words);
    _board.noticeError = false;
    // The steps are carried over `_clearRoute`, so the error is published together with the steps
    // the attempt went through.
    auto steps = _board.draft.steps;
    _clearRoute();
    _board.draft.steps = steps;
    _board.publish();
    log.w(logtag::connect, QStringLiteral("ошибка [") + name(kind) + QStringLiteral("]: ") + words.title +
                               QStringLiteral(" — ") + words.text);
    // The two waits depend on the kind alone, while `retry` arms a timed retry on top of that.
    // Both get the epoch opened above, so a later connect or stop makes them stale.
    if (kind == ErrorKind::offline) {
        log.i(logtag::connect, QStringLiteral("ждём сеть (проверка раз в 5 с)"));
        _recovery->waitNetwork(epoch);
    } else if (kind == ErrorKind::captive) {
        log.i(logtag::connect,
              QStringLiteral(
                  "системный прокси выключен, ядро остановлено — ждём вход в Wi-Fi (проверка раз в 5 с)"));
        _recovery->waitNetwork(epoch);
    }
    if (retry && !_closing) {
        _recovery->retryLater(epoch);
    }
}

RecoveryDuty::Host VpnEngine::_recoveryHost() {
    RecoveryDuty::Host host;
    // A retry or a network wait may act only while the failure that armed it still stands: the
    // same epoch, the error phase and an engine that is not closing.
    host.stillFailed = [this](int epoch) {
        return !_stale(epoch) && _board.draft.phase == VpnPhase::error && !_closing;
    };
    host.closing = [this] { return _closing; };
    host.errorKind = [this] { return _board.draft.errorKind; };
    host.show = [this](Failure failure) {
        _board.showFailure(failureWords(failure));
        _board.publish();
    };
    host.checkNetwork = [this] { return _probe->checkNetwork(true); };
    // The retry takes the public way in, so sign-in and the claim against another copy are checked
    // again and a new epoch opens.
    host.connect = [this] { return connect(); };
    host.roundDone = [this] { emit tickDone(); };
    return host;
}

QCoro::Task<void> VpnEngine::_reconnect(QString reason) {
    if (_closing) {
        co_return;
    }
    _epoch += 1;
    const int epoch = _epoch;
    _cancelConnTimers();
    log.w(logtag::connect, QStringLiteral("переподключение: ") + reason);
    // C++ allows no `co_await` inside a catch handler, so the handler sets this flag and the
    // failing is done after it.
    bool failed = false;
    try {
        co_await _runConnect(epoch, reason);
    } catch (...) {
        log.e(logtag::connect, QStringLiteral("переподключение: ") + failureText(std::current_exception()));
        failed = true;
    }
    if (failed && !_stale(epoch)) {
        co_await _fail(Failure::unexpected, true);
    }
}

// Takes down the timers, the proxy and the cores but leaves the board alone: clearing the route
// and choosing the next phase is up to the caller.
QCoro::Task<void> VpnEngine::_stopAll(QString reason) {
    _epoch += 1;
    _cancelConnTimers();
    _recovery->resetRetries();
    // Read before the proxy and the cores go down; afterwards both would look inactive and the log
    // line would be lost.
    const bool active = _switch->on() || (*_xray)[logtag::main] != nullptr;
    _switch->giveBack();
    co_await _cores->stop();
    if (active) {
        log.i(logtag::connect, QStringLiteral("отключено (") + reason + QStringLiteral(")"));
    }
}

// Each place that raises the epoch calls this right after, so the checks and retries of the
// previous epoch end with it.
void VpnEngine::_cancelConnTimers() {
    _watch->stopAll();
    _recovery->cancel();
}

} // namespace torrelin
