// Watching a live connection: the watchdog, speed measurements, the search for a faster
// route, the return from bypass and to the chosen country, and the serialised operations on
// the running main core.

#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"

#include <QCoroTimer>

namespace torrelin {

namespace {

// Runs `job` on `queue` with `busy` set, the result of `fallback` on an exception.
template <typename T>
QCoro::Task<T> onQueue(SerialQueue* queue, bool* busy, std::function<QCoro::Task<T>()> job, T fallback) {
    // The flag is raised only once the turn has come, so a job still waiting in line does not mark
    // the core as busy.
    auto turn = co_await queue->acquire();
    *busy = true;
    T result = fallback;
    try {
        result = co_await job();
    } catch (...) {
        log.e(QStringLiteral("xray"),
              QStringLiteral("операция с ядром: ") + failureText(std::current_exception()));
        result = fallback;
    }
    *busy = false;
    co_return result;
}

} // namespace

// The returned function holds the raw probe pointer, so it must not be called after _probe is
// gone.
std::function<QCoro::Task<HttpProbe>(quint16)> VpnEngine::_via204Test() const {
    const auto limit = _setup.timing.tunnelProbe;
    const Probe* probe = _probe.get();
    return [limit, probe](quint16 port) { return probe->via204(port, limit); };
}

// ---- watchdog

void VpnEngine::_startWatchdog(int epoch) {
    if (_closing) {
        return; // a listener of the state may have shut the engine down meanwhile
    }
    _watch.start(ConnectionWatch::Check::watchdog, _setup.timing.watchdogPeriod, this,
                 [this, epoch] { launch(_watchdogTick(epoch), QStringLiteral("watchdog")); });
    _watch.markStart(_now());
}

// One round: a check after sleep if there was one, then whether the core lives, then a request
// through the tunnel, repeated once before a reconnect. The epoch is tested again after the waits,
// because the connection may have been stopped or replaced meanwhile. Reconnects are launched, not
// awaited, so the round can end at once.
QCoro::Task<void> VpnEngine::_watchdogTick(int epoch) {
    // Taken before the guards, so a skipped round still reports its time to _watch.
    const ConnectionWatch::Tick tick = _watch.tick(_now(), _setup.timing.sleepGap);
    // While _coreBusy is set the main core may be between two routes, and a failed request would
    // say nothing about the tunnel.
    if (_watch.busy(ConnectionWatch::Check::watchdog) || _coreBusy || _stale(epoch) || !_connected()) {
        co_return;
    }
    // Must stay a named local: it then lives until the coroutine ends, whichever co_return is
    // taken.
    const auto round = _watch.begin(ConnectionWatch::Check::watchdog, [this] { emit tickDone(); });
    try {
        // After sleep there is a pause before the request, and one failure is enough to reconnect,
        // unlike the two needed below. If the tunnel answers, the round goes on with the usual
        // checks.
        if (tick.slept) {
            log.w(logtag::watchdog, QStringLiteral("компьютер просыпался (тишина ") +
                                        QString::number(tick.gapMs / 1000) +
                                        QStringLiteral(" с) — проверяю туннель"));
            co_await QCoro::sleepFor(_setup.timing.settleAfterSleep);
            if (!_stillValid(epoch)) {
                co_return;
            }
            const HttpProbe probe = co_await _probe->via204(_httpPort, _setup.timing.sleepProbe);
            if (!_stillValid(epoch)) {
                co_return;
            }
            if (!probe.ok) {
                launch(_reconnect(QStringLiteral("после сна туннель не отвечает")),
                       QStringLiteral("reconnect"));
                co_return;
            }
            log.i(logtag::watchdog,
                  QStringLiteral("после сна туннель жив (") + probe.text() + QStringLiteral(")"));
        }
        const auto instance = (*_xray)[logtag::main];
        if (!instance || !instance->alive()) {
            log.e(logtag::watchdog, QStringLiteral("ядро не работает — переподключаемся"));
            launch(_reconnect(QStringLiteral("ядро остановилось")), QStringLiteral("reconnect"));
            co_return;
        }
        const HttpProbe probe = co_await _probe->via204(_httpPort, _setup.timing.tunnelProbe);
        if (!_stillValid(epoch)) {
            co_return;
        }
        if (probe.ok) {
            // A healthy tunnel is the moment to refresh an old speed figure; the callee decides
            // whether one is due.
            _remeasureIfStale(epoch);
            co_return;
        }
        log.w(logtag::watchdog, QStringLiteral("через туннель нет ответа: ") + probe.text() +
                                    QStringLiteral(" — перепроверяю"));
        if (_profile) {
            co_await _logBrokenHop(*_profile, instance, probe);
            if (!_stillValid(epoch)) {
                co_return;
            }
        }
        co_await QCoro::sleepFor(_setup.timing.secondProbeDelay);
        if (!_stillValid(epoch)) {
            co_return;
        }
        const HttpProbe second = co_await _probe->via204(_httpPort, _setup.timing.secondProbe);
        if (!_stillValid(epoch)) {
            co_return;
        }
        if (second.ok) {
            log.i(logtag::watchdog,
                  QStringLiteral("со второй попытки ответ есть (") + second.text() + QStringLiteral(")"));
            co_return;
        }
        launch(_reconnect(QStringLiteral("сторож: туннель не отвечает (2 проверки подряд)")),
               QStringLiteral("reconnect"));
    } catch (const std::exception& error) {
        log.w(logtag::watchdog, QString::fromUtf8(error.what()));
    }
}

// Runs one round of a check outside its timer and waits for it. A check that is not running is
// left alone, and the tick's own guards still apply, so the call may return without having probed
// anything.
QCoro::Task<void> VpnEngine::runCheck(ConnectionWatch::Check check) {
    if (!_watch.running(check)) {
        co_return;
    }
    switch (check) {
    case ConnectionWatch::Check::watchdog:
        co_await _watchdogTick(_epoch);
        break;
    case ConnectionWatch::Check::bypass:
        co_await _bypassRecheckTick(_epoch);
        break;
    case ConnectionWatch::Check::country:
        co_await _countryRecheckTick(_epoch);
        break;
    }
}

// ---- speed

QCoro::Task<std::optional<double>> VpnEngine::_measure(int epoch, QString why) {
    // A measurement of this epoch in flight is shared; one of an older epoch is not this
    // connection's, so a new one starts beside it.
    const bool fresh = !_measuring.running() || _watch.measuringEpoch != epoch;
    if (fresh) {
        // This is the time of the start, so a measurement that fails counts too, and
        // _remeasureIfStale waits out the full interval before it tries again. The epoch is stored
        // with it, so that the next caller of the same epoch joins this run.
        _watch.lastMeasureAt = _now();
        _watch.measuringEpoch = epoch;
    }
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    auto work = [this, epoch, why] { return _doMeasure(epoch, why); };
    // A fresh run takes over the shared slot. An older one beside it drops its figure when
    // _doMeasure finds its epoch stale.
    auto shared = fresh ? _measuring.restart(work) : _measuring.run(work);
    if (_measuring.running()) {
        _publish(); // shows speedBusy
    }
    const auto mbps = co_await std::move(shared);
    // If another measurement is still running, publishing is left to it, so the busy mark does not
    // go out early.
    if (!_measuring.running()) {
        _publish();
    }
    co_return mbps;
}

// A figure that arrives after its connection has ended is thrown away. When the speed cannot be
// measured the result is empty and the earlier figure stays in the draft. Publishing is left to
// _measure.
QCoro::Task<std::optional<double>> VpnEngine::_doMeasure(int epoch, QString why) {
    try {
        const auto mbps = co_await _probe->speedMbps(_httpPort);
        if (_stale(epoch) || !_connected()) {
            co_return std::nullopt;
        }
        if (mbps) {
            _setSpeed(mbps);
        }
        log.i(QStringLiteral("speed"),
              (_profile ? _profile->remarks : QString()) + QStringLiteral(": ") +
                  (mbps ? fmtMbps(*mbps) : QStringLiteral("не измерить")) +
                  (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QStringLiteral(")")));
        co_return mbps;
    } catch (const std::exception& error) {
        log.w(QStringLiteral("speed"), QStringLiteral("замер: ") + QString::fromUtf8(error.what()));
        co_return std::nullopt;
    }
}

// Keeps the figure and its time together: clearing one clears the other. It does not publish, so a
// caller that wants the change shown must.
void VpnEngine::_setSpeed(std::optional<double> mbps) {
    _draft.downMbps = mbps;
    _draft.speedAt = mbps ? std::optional<QDateTime>(_now()) : std::nullopt;
}

// Used again after a return from bypass or to the chosen country. It lets the connection settle,
// measures the live route and passes the figure to _improve, empty if the measurement failed.
QCoro::Task<void> VpnEngine::_afterConnect(int epoch) {
    try {
        co_await QCoro::sleepFor(_setup.timing.firstMeasureDelay);
        if (!_stillWanted(epoch)) {
            co_return;
        }
        const auto mbps = co_await _measure(epoch);
        if (!_stillWanted(epoch)) {
            co_return;
        }
        co_await _improve(epoch, mbps);
    } catch (...) {
        log.e(logtag::select, QStringLiteral("после подключения: ") + failureText(std::current_exception()));
    }
}

void VpnEngine::_remeasureIfStale(int epoch) {
    // Only the protected_ phase qualifies, so a figure taken in bypass is not refreshed here.
    if (!_onScreen || _draft.phase != VpnPhase::protected_ || _coreBusy || _measuring.running() ||
        _stale(epoch) || _closing) {
        return;
    }
    // With no earlier measurement there is no age to test, and one starts right away.
    if (_watch.lastMeasureAt &&
        _watch.lastMeasureAt->msecsTo(_now()) < _setup.timing.remeasureAfter.count()) {
        return;
    }
    // The engine and the epoch are passed as parameters, not captured. Parameters are copied into
    // the coroutine frame, while captures would die with the temporary lambda at the end of this
    // statement, before the coroutine is done.
    launch(
        [](VpnEngine* self, int e) -> QCoro::Task<void> {
            co_await self->_measure(e, QStringLiteral("перезамер"));
        }(this, epoch),
        QStringLiteral("speed"));
}

// Looks for a faster route in the current mode: ranks the other candidates over TCP, measures the
// best few, switches if the gain is large enough and saves the route that ends up in use. `live`
// and `current` follow the switch, so the saved pair belongs together.
QCoro::Task<void> VpnEngine::_improve(int epoch, std::optional<double> current) {
    if (!_sub || !_profile || !_draft.mode) {
        co_return;
    }
    const RouteMode mode = *_draft.mode;
    // After a country fallback this stays empty, so the result is not saved as the best route of a
    // country that did not answer.
    std::optional<QString> country;
    if (mode == RouteMode::europe && !_watch.countryFallback) {
        country = _settings.country;
    }
    // A copy, because _profile can change during the waits below.
    Profile live = *_profile;
    QList<Profile> others = Selector::candidates(*_sub, mode, country);
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    others.removeIf([&](const Profile& p) { return p.remarks == live.remarks; });
    QList<SpeedResult> results;
    if (!others.isEmpty()) {
        const QList<Ranked> ranked = co_await _selector->tcpRank(others);
        if (!_stillWanted(epoch)) {
            co_return; // no probe core after a stop
        }
        QList<Profile> top;
        // Takes the first three that answered, in rank order. Entries without a time did not
        // answer and are skipped, so there may be fewer than three, or none.
        for (const Ranked& r : ranked) {
            if (r.ms && top.size() < 3) {
                top << r.profile;
            }
        }
        if (!top.isEmpty()) {
            results = co_await _selector->measure(top, _settings.directDomains);
            if (!_stillWanted(epoch)) {
                co_return;
            }
        }
    }
    std::optional<SpeedResult> best;
    for (const SpeedResult& r : std::as_const(results)) {
        if (r.ms && r.mbps && (!best || *r.mbps > *best->mbps)) {
            best = r;
        }
    }
    double cur = current.value_or(0.0);
    // Both margins must be beaten, so that small differences do not cause a switch. At 2 Mbps the
    // new route needs more than 3.0, where the fixed step decides; at 10 it needs more than 13.0,
    // where the 30 percent decides. With no current figure cur is 0, and anything above 1 wins.
    if (best && *best->mbps > 1.3 * cur && *best->mbps > cur + 1.0) {
        log.i(logtag::select, QStringLiteral("нашёлся быстрее: ") + best->profile.remarks +
                                  QStringLiteral(" ") + fmtMbps(*best->mbps) + QStringLiteral(" против ") +
                                  (current ? fmtMbps(*current) : QStringLiteral("?")) +
                                  QStringLiteral(" — переключаемся"));
        const bool ok = co_await _switchMain(epoch, best->profile);
        // After a failed switch nothing is saved, since the faster route did not prove itself on
        // the main core.
        if (!ok || !_stillWanted(epoch)) {
            co_return;
        }
        // The figure from the comparison is taken over as it is; the route is not measured again
        // after the switch.
        _setSpeed(best->mbps);
        _publish();
        live = best->profile;
        cur = *best->mbps;
        current = cur;
    }
    // Also reached when nothing faster was found or there was nothing to compare with. The live
    // route is then saved as the best, possibly without a speed.
    _selector->saveBest(mode, country, live, current);
}

// ---- bypass return

void VpnEngine::_startBypassRecheck(int epoch) {
    if (_closing) {
        return;
    }
    _watch.start(ConnectionWatch::Check::bypass, _setup.timing.bypassCheck, this,
                 [this, epoch] { launch(_bypassRecheckTick(epoch), QStringLiteral("bypass")); });
    // Each start of the recheck has to earn its two good rounds anew.
    _watch.bypassStreak = 0;
}

// Leaves bypass once a europe route has answered in two rounds in a row. A miss sets the count
// back to 0, while a skipped round leaves it as it was: yes, no, yes, yes gives 1, 0, 1, 2 and
// switches on the fourth round.
QCoro::Task<void> VpnEngine::_bypassRecheckTick(int epoch) {
    if (_watch.busy(ConnectionWatch::Check::bypass) || _stale(epoch) || _draft.mode != RouteMode::bypass ||
        !_connected() || _coreBusy) {
        co_return;
    }
    const auto round = _watch.begin(ConnectionWatch::Check::bypass, [this] { emit tickDone(); });
    try {
        const auto alive = co_await _europeAlive(epoch);
        if (!_stillWanted(epoch) || _draft.mode != RouteMode::bypass) {
            co_return;
        }
        _watch.bypassStreak = alive ? _watch.bypassStreak + 1 : 0;
        log.i(logtag::bypass,
              QStringLiteral("Европа ") +
                  (alive ? QStringLiteral("снова доступна (") + alive->remarks + QStringLiteral(")")
                         : QStringLiteral("пока недоступна")) +
                  QStringLiteral(" (подряд ") + QString::number(_watch.bypassStreak) + QStringLiteral("/2") +
                  (_watch.europeFailed ? QStringLiteral(", в обходе из-за отказа Европы") : QString()) +
                  QStringLiteral(")"));
        // _coreBusy is tested again because an operation may have begun during the search. The
        // count is kept in that case, so the next good round can switch.
        if (!alive || _watch.bypassStreak < 2 || _coreBusy) {
            co_return;
        }
        // Cleared before the attempt, so a failed switch needs two more good rounds instead of
        // being repeated on the very next one.
        _watch.bypassStreak = 0;
        const bool ok = co_await _switchMain(epoch, *alive, RouteMode::europe);
        if (_stale(epoch)) {
            co_return;
        }
        // The recheck stops only after a successful return; otherwise its timer goes on.
        if (ok && _draft.mode == RouteMode::europe) {
            _watch.stop(ConnectionWatch::Check::bypass);
            _watch.europeFailed = false;
            log.i(logtag::bypass,
                  QStringLiteral("глушение закончилось — вернулись в Европу: ") + alive->remarks);
            launch(_afterConnect(epoch), QStringLiteral("after connect"));
        }
    } catch (...) {
        log.w(logtag::bypass, QStringLiteral("проверка возврата: ") + failureText(std::current_exception()));
    }
}

// Gives the first europe profile that answers through a temporary core, or nothing. The cheaper
// tests come first: without candidates, or when the direct check fails, no core is started.
QCoro::Task<std::optional<Profile>> VpnEngine::_europeAlive(int epoch) {
    if (!_sub || Selector::candidates(*_sub, RouteMode::europe, _settings.country).isEmpty()) {
        co_return std::nullopt;
    }
    if (!co_await _probe->foreignDirectOk() || !_stillWanted(epoch)) {
        co_return std::nullopt;
    }
    QList<Profile> list;
    if (const auto guess = _guessProfile(RouteMode::europe)) {
        list << *guess;
    }
    // With a chosen country the automatic profile is tried as well, so that one country's dead
    // server does not by itself keep the user in bypass. It is left out if the guess already is
    // that profile.
    if (_chosenCountry() && _sub) {
        if (const auto autoProfile = _sub->autoProfile()) {
            if (list.isEmpty() || autoProfile->remarks != list.first().remarks) {
                list << *autoProfile;
            }
        }
    }
    for (const Profile& candidate : std::as_const(list)) {
        // _guessProfile can fall back to any usable profile. An answer through one of another kind
        // would not show that Europe is reachable, so it is skipped.
        if (candidate.kind != ProfileKind::auto_ && candidate.kind != ProfileKind::country &&
            candidate.kind != ProfileKind::other) {
            continue;
        }
        const auto result =
            co_await _selector->withProbe<HttpProbe>(candidate, _via204Test(), _settings.directDomains);
        if (!_stillWanted(epoch)) {
            co_return std::nullopt;
        }
        if (result && result->ok) {
            co_return candidate;
        }
    }
    co_return std::nullopt;
}

// ---- chosen country

std::optional<QString> VpnEngine::_chosenCountry() const {
    // The setting is trimmed and put in upper case, so " de " is returned as "DE". A country for
    // which the subscription has no profile gives the same result as no choice at all.
    const QString code = _settings.country.value_or(QString()).trimmed().toUpper();
    if (code.isEmpty() || !_sub) {
        return std::nullopt;
    }
    for (const Profile& p : _sub->countries()) {
        if (p.country && p.country->toUpper() == code) {
            return code;
        }
    }
    return std::nullopt;
}

// Brings the notice, the countryFallback flag and the country recheck into line with the given
// route. They are set while europe mode runs outside the chosen country and cleared in other
// cases. The caller publishes the change.
void VpnEngine::_updateCountryNotice(int epoch, const Profile& profile, RouteMode mode) {
    const auto chosen = _chosenCountry();
    // A profile without a country cannot equal the chosen code, so it counts as a fallback too.
    if (mode == RouteMode::europe && chosen && profile.country.value_or(QString()).toUpper() != *chosen) {
        _draft.notice = countryFallbackNotice(*chosen, profile, _sub);
        if (!_watch.countryFallback) {
            log.w(logtag::select, QStringLiteral("выбранная страна ") + *chosen +
                                      QStringLiteral(" не ответила — подключили ") + profile.remarks);
        }
        _watch.countryFallback = true;
        // A recheck that is already running is kept, with its timer undisturbed.
        if (!_watch.running(ConnectionWatch::Check::country) && !_closing) {
            _watch.start(ConnectionWatch::Check::country, _setup.timing.countryCheck, this,
                         [this, epoch] { launch(_countryRecheckTick(epoch), QStringLiteral("country")); });
            log.i(logtag::select,
                  QStringLiteral("буду проверять ") + *chosen + QStringLiteral(" раз в 5 мин"));
        }
        return;
    }
    if (_watch.countryFallback) {
        log.i(logtag::select, QStringLiteral("снова в выбранной стране (") + chosen.value_or(QString()) +
                                  QStringLiteral(") — подсказку убрал"));
    }
    _watch.countryFallback = false;
    _draft.notice.reset();
    _watch.stop(ConnectionWatch::Check::country);
}

// Goes back to the chosen country when one of its servers answers. Only the first server in rank
// order that answered over TCP is tried through a temporary core; if it fails there, the rest wait
// for a later round. One good answer is enough here, while the return from bypass needs two.
QCoro::Task<void> VpnEngine::_countryRecheckTick(int epoch) {
    const auto chosen = _chosenCountry();
    if (_watch.busy(ConnectionWatch::Check::country) || _stale(epoch) || !_watch.countryFallback ||
        _draft.mode != RouteMode::europe || !_connected() || _coreBusy || !chosen || !_sub) {
        co_return;
    }
    const auto round = _watch.begin(ConnectionWatch::Check::country, [this] { emit tickDone(); });
    try {
        const QList<Ranked> ranked =
            co_await _selector->tcpRank(Selector::candidates(*_sub, RouteMode::europe, chosen));
        if (!_stillWanted(epoch) || !_watch.countryFallback) {
            co_return;
        }
        std::optional<Profile> r;
        for (const Ranked& entry : ranked) {
            if (entry.ms) {
                r = entry.profile;
                break;
            }
        }
        bool ok = false;
        if (r) {
            const auto result =
                co_await _selector->withProbe<HttpProbe>(*r, _via204Test(), _settings.directDomains);
            ok = result && result->ok;
        }
        // The flag may have been cleared during the wait, and then there is no fallback left to
        // return from.
        if (!_stillWanted(epoch) || !_watch.countryFallback) {
            co_return;
        }
        if (!ok) {
            log.i(logtag::select, *chosen + QStringLiteral(" пока не отвечает") +
                                      (r ? QStringLiteral(" (") + r->remarks + QStringLiteral(")")
                                         : QStringLiteral(" (TCP)")));
            co_return;
        }
        log.i(logtag::select, *chosen + QStringLiteral(" снова отвечает (") + r->remarks +
                                  QStringLiteral(") — возвращаемся"));
        const bool switched = co_await _switchMain(epoch, *r);
        if (switched && !_stale(epoch)) {
            // The old figure belongs to the route just left. _switchMain clears it only on a
            // change of mode, which this is not, so it is cleared here and _afterConnect takes a
            // new one.
            _setSpeed(std::nullopt);
            _publish();
            launch(_afterConnect(epoch), QStringLiteral("after connect"));
        }
    } catch (...) {
        log.w(logtag::select,
              QStringLiteral("проверка выбранной страны: ") + failureText(std::current_exception()));
    }
}

// ---- operations on the running main core

QCoro::Task<bool> VpnEngine::_switchMain(int epoch, Profile next, std::optional<RouteMode> mode) {
    // Puts another route on the running main core and proves it with a request. If there is no
    // answer, the old route is started again, and if that stays silent too, a full reconnect
    // follows. True means the new route is in use and published; a refusal, a failure or an
    // exception gives false.
    std::function<QCoro::Task<bool>()> job = [this, epoch, next, mode]() -> QCoro::Task<bool> {
        // Tested inside the job, because the connection may have ended while the job waited for
        // its turn.
        if (!_profile || _stale(epoch) || !_connected()) {
            co_return false;
        }
        const Profile old = *_profile;
        // A diagnosis in progress keeps its route. Nothing is queued for later: the caller gets
        // false, and a later check has to ask again.
        if (_diagnosing) {
            log.i(logtag::select, QStringLiteral("идёт проверка соединения — замену ") + old.remarks +
                                      QStringLiteral(" → ") + next.remarks + QStringLiteral(" откладываю"));
            co_return false;
        }
        const auto instance = co_await _startMain(epoch, next);
        std::optional<HttpProbe> probe;
        if (!_stale(epoch) && instance) {
            probe = co_await _probe->via204(_httpPort, _setup.timing.tunnelProbe);
        }
        // An epoch that has ended no longer owns the connection, so the old route is not put back
        // either.
        if (_stale(epoch)) {
            co_return false;
        }
        if (probe && probe->ok) {
            // The state changes only after the new route has answered. Until then _profile and the
            // draft describe the old route, which is the one restored on failure.
            _profile = next;
            _draft.route = routeNameFor(next, _sub);
            _draft.countryCode = next.kind == ProfileKind::country ? next.country : std::nullopt;
            // The speed was measured in the other mode and no longer applies. On a swap within a
            // mode the figure is left to the caller.
            if (mode && mode != _draft.mode) {
                _draft.mode = mode;
                _draft.phase = *mode == RouteMode::europe ? VpnPhase::protected_ : VpnPhase::bypass;
                _setSpeed(std::nullopt);
            }
            // Must follow the change of mode above, because the notice depends on both the mode
            // and the route.
            if (_draft.mode) {
                _updateCountryNotice(epoch, next, *_draft.mode);
            }
            _publish();
            log.i(logtag::select, QStringLiteral("маршрут заменён: ") + old.remarks + QStringLiteral(" → ") +
                                      next.remarks + QStringLiteral(" (") + probe->text() +
                                      QStringLiteral(")"));
            co_return true;
        }
        log.w(logtag::select, QStringLiteral("новый маршрут ") + next.remarks +
                                  QStringLiteral(" не ответил — возвращаю ") + old.remarks);
        const auto back = co_await _startMain(epoch, old);
        std::optional<HttpProbe> again;
        if (!_stale(epoch) && back) {
            again = co_await _probe->via204(_httpPort, _setup.timing.tunnelProbe);
        }
        // If the old route answers again, nothing more is needed, as the state was never changed.
        if (!_stale(epoch) && !(again && again->ok)) {
            log.w(logtag::select, QStringLiteral("возврат не удался — полное переподключение"));
            launch(_reconnect(QStringLiteral("замена маршрута не удалась")), QStringLiteral("reconnect"));
        }
        co_return false;
    };
    // The job's captures live inside the std::function. onQueue takes it by value and keeps it in
    // its own frame, so they outlast the waits within the job.
    co_return co_await onQueue<bool>(&_opChain, &_coreBusy, std::move(job), false);
}

// Starts the main core again on the route it already has. There is no other route to go back to,
// so if the tunnel does not answer afterwards, a full reconnect is launched at once.
QCoro::Task<void> VpnEngine::_restartMain(int epoch) {
    std::function<QCoro::Task<bool>()> job = [this, epoch]() -> QCoro::Task<bool> {
        if (!_profile || _stale(epoch) || !_connected()) {
            co_return false;
        }
        const auto instance = co_await _startMain(epoch, *_profile);
        std::optional<HttpProbe> probe;
        if (!_stale(epoch) && instance) {
            probe = co_await _probe->via204(_httpPort, _setup.timing.tunnelProbe);
        }
        if (_stale(epoch)) {
            co_return false;
        }
        if (!(probe && probe->ok)) {
            launch(_reconnect(QStringLiteral("перезапуск ядра не удался")), QStringLiteral("reconnect"));
            co_return false;
        }
        log.i(QStringLiteral("xray"), QStringLiteral("ядро перезапущено с новыми настройками (") +
                                          probe->text() + QStringLiteral(")"));
        co_return true;
    };
    co_await onQueue<bool>(&_opChain, &_coreBusy, std::move(job), false);
}

// ---- live counters

QCoro::Task<std::optional<TrafficTotals>> VpnEngine::_readLive() {
    const auto port = _tunnelPort();
    // Not read while the core is being swapped, when the counters and _profile could belong to
    // different routes.
    if (!port || !_profile || _coreBusy) {
        co_return std::nullopt;
    }
    HttpOptions options(_setup.timing.metricsConnect + _setup.timing.metricsIdle);
    options.connectTimeout = _setup.timing.metricsConnect;
    options.idleTimeout = _setup.timing.metricsIdle;
    // Copied before the wait, so the tags match the route that was live when the counters were
    // asked for.
    const Json config = _profile->config();
    const auto body = co_await fetchXrayVars(options, *port, _setup.build.metricsHost);
    // A failed request gives no value instead of zeros, so it cannot be taken for a tunnel without
    // traffic.
    if (!body) {
        co_return std::nullopt;
    }
    co_return sumXrayTraffic(*body, liveTags(config));
}

} // namespace torrelin
