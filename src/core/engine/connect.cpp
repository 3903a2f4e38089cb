// The connect sequence: from a press of the button to a verified tunnel with the system
// proxy on, or to an error with an explanation and an automatic retry. Every step that
// resumes after a wait first checks that its epoch is still current (`_stale`).

#include "core/base/log.h"
#include "core/engine/brokenhop.h"
#include "core/engine/engine.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"

namespace torrelin {

// The subscription is loaded and has servers to try; false when the connect ended here (its
// failure or the server's notice already published).
QCoro::Task<bool> VpnEngine::_haveServers(int epoch) {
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
        if (check.status == NetStatus::offline || check.status == NetStatus::captive) {
            co_await _fail(stillDown(check).value_or(Failure::offline));
        } else {
            co_await _fail(Failure::noServerList, true);
        }
        co_return false;
    }
    if (_sub()->notice) {
        co_await _stopAll(QStringLiteral("заглушка сервера"));
        _clearRoute();
        _resetPhase();
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> VpnEngine::_runConnect(int epoch, QString reason) {
    _connectClock.start();
    _draft.phase = VpnPhase::connecting;
    _clearRoute();
    _clearError();
    _publish();
    log.i(logtag::connect, QStringLiteral("— подключение (") + reason + QStringLiteral(") —"));

    if (!_xray->exists()) {
        log.e(logtag::connect, QStringLiteral("нет файла ядра: ") + _setup.corePath);
        co_await _fail(Failure::coreMissing);
        co_return;
    }

    if (!co_await _haveServers(epoch)) {
        co_return;
    }

    _step(steps::checkingNetwork(), StepState::running);
    const NetCheck check = co_await _connectClock.counted(_probe->checkNetwork());
    if (_stale(epoch)) {
        co_return;
    }
    _draft.network = detectNetworkLabel();
    if (check.status == NetStatus::offline || check.status == NetStatus::captive) {
        const bool captive = check.status == NetStatus::captive;
        _stepDone(StepState::failed, steps::noNetwork(captive));
        if (captive) {
            log.w(logtag::connect, QStringLiteral("Wi-Fi со страницей входа — системный прокси не включаем"));
        }
        co_await _fail(stillDown(check).value_or(Failure::offline));
        co_return;
    }
    _stepDone(StepState::ok, steps::networkUp(), fmtSeconds(check.elapsed));
    const bool jammed = check.status == NetStatus::jammed;
    const RouteMode first = jammed ? RouteMode::bypass : RouteMode::europe;
    _step(steps::firstMode(jammed), StepState::ok);
    log.i(logtag::connect, QStringLiteral("режим: ") + name(first) + QStringLiteral(" (") + check.detail +
                               QStringLiteral(")"));
    _watch->setEuropeFailed(false);
    _attempts = 0;
    _cores->resetFailures();

    const std::optional<bool> ok = co_await _tryRoutes(epoch, first);
    if (!ok || _stale(epoch) || !(_connected() || _draft.phase == VpnPhase::connecting)) {
        co_return;
    }
    const qint64 ms = _connectClock.elapsed();
    if (*ok) {
        _recovery->resetRetries();
        log.i(logtag::connect, QStringLiteral("подключено за ") + QString::number(ms) +
                                   QStringLiteral(" мс: ") + (_profile ? _profile->remarks : QString()) +
                                   QStringLiteral(" (") + (_draft.mode ? name(*_draft.mode) : QString()) +
                                   QStringLiteral(")") +
                                   (_draft.notice ? QStringLiteral(" · ") + *_draft.notice : QString()));
        co_return;
    }
    log.e(logtag::connect,
          QStringLiteral("все маршруты недоступны за ") + QString::number(ms) + QStringLiteral(" мс"));
    co_await _failAllRoutes(check);
}

// The first mode, then the other, then both again once more when the subscription changed;
// nothing when the connect stopped meanwhile.
QCoro::Task<std::optional<bool>> VpnEngine::_tryRoutes(int epoch, RouteMode first) {
    bool ok =
        first == RouteMode::europe ? co_await _tryEurope(epoch) : co_await _tryMode(epoch, RouteMode::bypass);
    if (_stale(epoch)) {
        co_return std::nullopt;
    }
    const auto bypassCount = [this] { return _sub() ? _sub()->bypass().size() : 0; };
    if (!ok && first == RouteMode::europe && bypassCount() > 0) {
        _step(steps::europeSilent(), StepState::ok);
        log.w(logtag::connect, QStringLiteral("все европейские маршруты не ответили — пробуем обход"));
        _watch->setEuropeFailed(true);
        ok = co_await _tryMode(epoch, RouteMode::bypass);
    } else if (!ok && first == RouteMode::bypass) {
        _step(steps::bypassSilent(bypassCount()), StepState::ok);
        log.w(logtag::connect, QStringLiteral("обход не сработал (в подписке ") +
                                   QString::number(bypassCount()) + QStringLiteral(") — пробуем Европу"));
        ok = co_await _tryEurope(epoch);
    }
    if (_stale(epoch)) {
        co_return std::nullopt;
    }

    if (!ok) {
        const bool changed = co_await _account->refreshChanged();
        if (_stale(epoch) || _draft.phase != VpnPhase::connecting) {
            co_return std::nullopt;
        }
        if (changed) {
            _step(steps::serversRenewed(), StepState::ok);
            ok = first == RouteMode::europe ? co_await _tryEurope(epoch)
                                            : co_await _tryMode(epoch, RouteMode::bypass);
            if (_stale(epoch)) {
                co_return std::nullopt;
            }
            if (!ok) {
                if (first == RouteMode::bypass) {
                    ok = co_await _tryEurope(epoch);
                } else if (bypassCount() > 0) {
                    ok = co_await _tryMode(epoch, RouteMode::bypass);
                }
            }
        }
    }

    co_return ok;
}

// Every route failed: the likeliest cause, from what the network check saw and what was tried.
QCoro::Task<void> VpnEngine::_failAllRoutes(NetCheck check) {
    SilentRoutes silent;
    silent.everyCoreFailed = _attempts > 0 && _attempts == _cores->failures();
    silent.portalWithoutAbroad = check.portalSeen && !check.foreignOk;
    silent.jammed = check.status == NetStatus::jammed;
    silent.bypassRoutes = _sub() ? _sub()->bypass().size() : 0;
    silent.bypassUsedUp = _sub() && _sub()->bypassLimitReached();
    const Failure failure = failureOf(silent);
    if (failure == Failure::captive) {
        log.w(logtag::connect,
              QStringLiteral("была страница входа в Wi-Fi и ни один маршрут не ответил — считаем, что "
                             "сеть просит войти"));
    }
    co_await _fail(failure, true);
}

QCoro::Task<bool> VpnEngine::_tryEurope(int epoch) {
    const bool ok = co_await _tryMode(epoch, RouteMode::europe);
    if (ok || _stale(epoch)) {
        co_return ok;
    }
    const auto chosen = chosenCountry(_settings.country, _sub());
    if (!chosen) {
        co_return false;
    }
    _step(steps::chosenCountrySilent(*chosen, _sub()), StepState::ok);
    log.w(logtag::connect, QStringLiteral("выбранная страна ") + *chosen +
                               QStringLiteral(" не ответила — пробуем остальную Европу"));
    co_return co_await _tryMode(epoch, RouteMode::europe, true);
}

QCoro::Task<bool> VpnEngine::_tryMode(int epoch, RouteMode mode, bool anyCountry) {
    if (!_sub()) {
        co_return false;
    }
    const SubData sub = *_sub();
    std::optional<QString> country;
    if (mode == RouteMode::europe && !anyCountry) {
        country = _settings.country;
    }
    QList<Profile> list = Selector::candidates(sub, mode, country);
    const auto chosen = chosenCountry(_settings.country, _sub());
    if (anyCountry && chosen) {
        // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
        // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
        list.removeIf([&](const Profile& p) { return p.country && p.country->toUpper() == *chosen; });
    }
    if (list.isEmpty()) {
        log.w(logtag::select, QStringLiteral("режим ") + name(mode) +
                                  (anyCountry && chosen ? QStringLiteral(" без ") + *chosen : QString()) +
                                  QStringLiteral(": кандидатов нет"));
        co_return false;
    }

    std::optional<Profile> route;
    if (const auto best = _selector->cachedBest(mode, country, list)) {
        route = sub.byRemarks(best->remarks);
        if (route) {
            log.i(logtag::select, QStringLiteral("из кэша (") +
                                      best->at.toLocalTime().toString(QStringLiteral("HH:mm")) +
                                      QStringLiteral("): ") + route->remarks);
        }
    }
    if (!route && mode == RouteMode::europe && country.value_or(QString()).isEmpty()) {
        route = sub.autoProfile();
        if (route) {
            log.i(logtag::select, QStringLiteral("старт с «Авто»"));
        }
    }

    // The ranking runs while the first route is tried.
    auto ranking = _connectClock.counted(_selector->tcpRank(list));
    std::optional<QList<Ranked>> ranked;
    if (!route) {
        ranked = co_await std::move(ranking);
        if (_stale(epoch)) {
            co_return false;
        }
        if (ranked->isEmpty()) {
            co_return false;
        }
        const Ranked& top = ranked->first();
        route = top.profile;
        log.i(logtag::select,
              QStringLiteral("старт с лучшего по TCP: ") + top.profile.remarks + QStringLiteral(" (") +
                  (top.ms ? QString::number(*top.ms) : QStringLiteral("✗")) + QStringLiteral(" мс)"));
    }

    QStringList tried;
    for (int n = 1; n <= 4 && route; ++n) {
        tried << route->remarks;
        if (co_await _attempt(epoch, *route, mode, n)) {
            co_return true;
        }
        if (_stale(epoch)) {
            co_return false;
        }
        if (!ranked) {
            // Awaited once: the other await sits behind the same test and fills `ranked`.
            ranked = co_await std::move(ranking); // NOLINT(bugprone-use-after-move)
            if (_stale(epoch)) {
                co_return false;
            }
        }
        route.reset();
        for (const Ranked& r : std::as_const(*ranked)) {
            if (r.ms && !tried.contains(r.profile.remarks)) {
                route = r.profile;
                break;
            }
        }
        if (!route) {
            log.w(logtag::select, QStringLiteral("режим ") + name(mode) +
                                      QStringLiteral(": больше нет доступных по TCP маршрутов"));
        }
    }
    co_return false;
}

QCoro::Task<bool> VpnEngine::_attempt(int epoch, Profile profile, RouteMode mode, int n) {
    _step(steps::connecting(profile, _sub()), StepState::running);
    const auto primary = profile.primary();
    log.i(logtag::connect, QStringLiteral("попытка ") + QString::number(n) + QStringLiteral(": ") +
                               profile.remarks + QStringLiteral(" → ") +
                               (primary ? primary->toString() : QStringLiteral("?")));
    _attempts += 1;
    const auto instance = co_await _connectClock.counted(_cores->startMain(epoch, profile));
    if (_stale(epoch)) {
        co_return false;
    }
    if (!instance) {
        _stepDone(StepState::failed, std::nullopt, steps::coreDidNotStart());
        co_return false;
    }
    const HttpProbe probe =
        co_await _connectClock.counted(_probe->via204(_cores->httpPort(), _setup.timing.tunnelProbe));
    if (_stale(epoch)) {
        co_return false;
    }
    if (probe.ok) {
        log.i(QStringLiteral("verify"), profile.remarks + QStringLiteral(": через туннель ") + probe.text());
        _stepDone(StepState::ok, std::nullopt, steps::answeredIn(probe.ms));
        // Whoever reads the published step may have stopped or restarted the connection.
        if (_stale(epoch)) {
            co_return false;
        }
        if (!_onConnected(epoch, profile, mode)) {
            // Without a saved copy of the user's settings the proxy is not switched at all.
            co_await _fail(_switch->lastEnableUnsaved() ? Failure::proxyUnsaved : Failure::proxyRefused);
        }
        co_return true;
    }
    log.w(QStringLiteral("verify"),
          profile.remarks + QStringLiteral(": через туннель нет ответа — ") + probe.text());
    launch(logBrokenHop(_probe.get(), profile, instance, probe), QStringLiteral("hop"));
    _stepDone(StepState::failed, std::nullopt, steps::noAnswer());
    co_await _cores->stop(logtag::main);
    co_return false;
}

bool VpnEngine::_onConnected(int epoch, const Profile& profile, RouteMode mode) {
    if (!_switch->switchOn(_cores->ports(), _settings.startWithWindows)) {
        return false;
    }
    _profile = profile;
    _draft.mode = mode;
    _draft.phase = mode == RouteMode::europe ? VpnPhase::protected_ : VpnPhase::bypass;
    _draft.route = routeNameFor(profile, _sub());
    _draft.countryCode = profile.kind == ProfileKind::country ? profile.country : std::nullopt;
    _draft.since = _now();
    _draft.errorText.reset();
    _draft.errorTitle.reset();
    _draft.errorKind = ErrorKind::generic;
    _watch->noteRoute(epoch, profile, mode);
    _publish();
    _connectClock.connected();
    _watch->watch(epoch, mode);
    return true;
}

QCoro::Task<void> VpnEngine::_fail(Failure failure, bool retry) {
    const FailureWords words = failureWords(failure);
    const ErrorKind kind = words.kind;
    _epoch += 1;
    const int epoch = _epoch;
    _cancelConnTimers();
    _switch->giveBack();
    co_await _cores->stop();
    // A disconnect (or a new connect) pressed while the cores stopped wins: its state stays,
    // and no retry is armed that would switch the VPN back on later.
    if (_stale(epoch)) {
        co_return;
    }
    _draft.phase = VpnPhase::error;
    _draft.errorTitle = words.title;
    _draft.errorText = words.text;
    _draft.errorKind = kind;
    _noticeError = false;
    auto steps = _draft.steps;
    _clearRoute();
    _draft.steps = steps;
    _publish();
    log.w(logtag::connect, QStringLiteral("ошибка [") + name(kind) + QStringLiteral("]: ") + words.title +
                               QStringLiteral(" — ") + words.text);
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
    host.stillFailed = [this](int epoch) {
        return !_stale(epoch) && _draft.phase == VpnPhase::error && !_closing;
    };
    host.closing = [this] { return _closing; };
    host.errorKind = [this] { return _draft.errorKind; };
    host.show = [this](Failure failure) {
        const FailureWords words = failureWords(failure);
        _draft.errorKind = words.kind;
        _draft.errorTitle = words.title;
        _draft.errorText = words.text;
        _publish();
    };
    host.checkNetwork = [this] { return _probe->checkNetwork(true); };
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

QCoro::Task<void> VpnEngine::_stopAll(QString reason) {
    _epoch += 1;
    _cancelConnTimers();
    _recovery->resetRetries();
    const bool active = _switch->on() || (*_xray)[logtag::main] != nullptr;
    _switch->giveBack();
    co_await _cores->stop();
    if (active) {
        log.i(logtag::connect, QStringLiteral("отключено (") + reason + QStringLiteral(")"));
    }
}

void VpnEngine::_cancelConnTimers() {
    _watch->stopAll();
    _recovery->cancel();
}

} // namespace torrelin
