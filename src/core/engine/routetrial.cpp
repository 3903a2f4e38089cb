// The route search of a connect. Every step that resumes after a wait first checks that its
// epoch is still current (`_stale`).

#include "core/engine/routetrial.h"

#include "core/base/log.h"
#include "core/engine/brokenhop.h"
#include "core/engine/logtags.h"

namespace torrelin {

QCoro::Task<std::optional<bool>> RouteTrial::run(int epoch, RouteMode first) {
    _p.watch.setEuropeFailed(false);
    _attempts = 0;
    _p.cores.resetFailures();
    bool ok =
        first == RouteMode::europe ? co_await _tryEurope(epoch) : co_await _tryMode(epoch, RouteMode::bypass);
    if (_stale(epoch)) {
        co_return std::nullopt;
    }
    const auto bypassCount = [this] { return _sub() ? _sub()->bypass().size() : 0; };
    if (!ok && first == RouteMode::europe && bypassCount() > 0) {
        _p.board.step(steps::europeSilent(), StepState::ok);
        log.w(logtag::connect, QStringLiteral("все европейские маршруты не ответили — пробуем обход"));
        _p.watch.setEuropeFailed(true);
        ok = co_await _tryMode(epoch, RouteMode::bypass);
    } else if (!ok && first == RouteMode::bypass) {
        _p.board.step(steps::bypassSilent(bypassCount()), StepState::ok);
        log.w(logtag::connect, QStringLiteral("обход не сработал (в подписке ") +
                                   QString::number(bypassCount()) + QStringLiteral(") — пробуем Европу"));
        ok = co_await _tryEurope(epoch);
    }
    if (_stale(epoch)) {
        co_return std::nullopt;
    }

    if (!ok) {
        const bool changed = co_await _p.account.refreshChanged();
        if (_stale(epoch) || _p.board.draft.phase != VpnPhase::connecting) {
            co_return std::nullopt;
        }
        if (changed) {
            _p.board.step(steps::serversRenewed(), StepState::ok);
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

Failure RouteTrial::verdict(const NetCheck& check) const {
    SilentRoutes silent;
    silent.everyCoreFailed = _attempts > 0 && _attempts == _p.cores.failures();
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
    return failure;
}

QCoro::Task<bool> RouteTrial::_tryEurope(int epoch) {
    const bool ok = co_await _tryMode(epoch, RouteMode::europe);
    if (ok || _stale(epoch)) {
        co_return ok;
    }
    const auto chosen = chosenCountry(_p.settings.country, _sub());
    if (!chosen) {
        co_return false;
    }
    _p.board.step(steps::chosenCountrySilent(*chosen, _sub()), StepState::ok);
    log.w(logtag::connect, QStringLiteral("выбранная страна ") + *chosen +
                               QStringLiteral(" не ответила — пробуем остальную Европу"));
    co_return co_await _tryMode(epoch, RouteMode::europe, true);
}

QCoro::Task<bool> RouteTrial::_tryMode(int epoch, RouteMode mode, bool anyCountry) {
    if (!_sub()) {
        co_return false;
    }
    const SubData sub = *_sub();
    std::optional<QString> country;
    if (mode == RouteMode::europe && !anyCountry) {
        country = _p.settings.country;
    }
    QList<Profile> list = Selector::candidates(sub, mode, country);
    const auto chosen = chosenCountry(_p.settings.country, _sub());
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
    if (const auto best = _p.selector.cachedBest(mode, country, list)) {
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
    auto ranking = _p.clock.counted(_p.selector.tcpRank(list));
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

QCoro::Task<bool> RouteTrial::_attempt(int epoch, Profile profile, RouteMode mode, int n) {
    _p.board.step(steps::connecting(profile, _sub()), StepState::running);
    const auto primary = profile.primary();
    log.i(logtag::connect, QStringLiteral("попытка ") + QString::number(n) + QStringLiteral(": ") +
                               profile.remarks + QStringLiteral(" → ") +
                               (primary ? primary->toString() : QStringLiteral("?")));
    _attempts += 1;
    const auto instance = co_await _p.clock.counted(_p.cores.startMain(epoch, profile));
    if (_stale(epoch)) {
        co_return false;
    }
    if (!instance) {
        _p.board.stepDone(StepState::failed, std::nullopt, steps::coreDidNotStart());
        co_return false;
    }
    const HttpProbe probe =
        co_await _p.clock.counted(_p.probe.via204(_p.cores.httpPort(), _p.timing.tunnelProbe));
    if (_stale(epoch)) {
        co_return false;
    }
    if (probe.ok) {
        log.i(QStringLiteral("verify"), profile.remarks + QStringLiteral(": через туннель ") + probe.text());
        _p.board.stepDone(StepState::ok, std::nullopt, steps::answeredIn(probe.ms));
        // Whoever reads the published step may have stopped or restarted the connection.
        if (_stale(epoch)) {
            co_return false;
        }
        co_await _host.arrived(epoch, profile, mode);
        co_return true;
    }
    log.w(QStringLiteral("verify"),
          profile.remarks + QStringLiteral(": через туннель нет ответа — ") + probe.text());
    launch(logBrokenHop(&_p.probe, profile, instance, probe), QStringLiteral("hop"));
    _p.board.stepDone(StepState::failed, std::nullopt, steps::noAnswer());
    co_await _p.cores.stop(logtag::main);
    co_return false;
}

} // namespace torrelin
