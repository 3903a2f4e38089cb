// Watching a live connection: the watchdog, speed measurements, the search for a faster
// route, the return from bypass and to the chosen country.

#include "core/engine/watchduty.h"

#include "core/base/log.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"
#include "core/engine/wording.h"

#include <QCoroTimer>

namespace torrelin {

std::optional<QString> chosenCountry(const std::optional<QString>& setting,
                                     const std::optional<SubData>& sub) {
    const QString code = setting.value_or(QString()).trimmed().toUpper();
    if (code.isEmpty() || !sub) {
        return std::nullopt;
    }
    for (const Profile& p : sub->countries()) {
        if (p.country && p.country->toUpper() == code) {
            return code;
        }
    }
    return std::nullopt;
}

std::optional<Profile> likelyRoute(const std::optional<SubData>& sub, const std::optional<QString>& chosen,
                                   const Selector& selector, RouteMode mode) {
    if (!sub) {
        return std::nullopt;
    }
    const std::optional<QString> country = mode == RouteMode::europe ? chosen : std::nullopt;
    const QList<Profile> list = Selector::candidates(*sub, mode, country);
    if (const auto best = selector.cachedBest(mode, country, list)) {
        return sub->byRemarks(best->remarks);
    }
    if (!list.isEmpty()) {
        return list.first();
    }
    const QList<Profile> usable = sub->usable();
    return usable.isEmpty() ? std::nullopt : std::optional<Profile>(usable.first());
}

std::optional<SpeedResult> fasterRoute(const QList<SpeedResult>& results, std::optional<double> current) {
    std::optional<SpeedResult> best;
    for (const SpeedResult& r : results) {
        if (r.ms && r.mbps && (!best || *r.mbps > *best->mbps)) {
            best = r;
        }
    }
    const double cur = current.value_or(0.0);
    if (best && *best->mbps > 1.3 * cur && *best->mbps > cur + 1.0) {
        return best;
    }
    return std::nullopt;
}

bool measureDue(const std::optional<QDateTime>& last, const QDateTime& now, std::chrono::milliseconds after) {
    return !last || last->msecsTo(now) >= after.count();
}

WatchDuty::WatchDuty(const EngineTiming& timing, Probe& probe, Selector& selector, QObject* context,
                     Host host)
    : _timing(timing), _probe(probe), _selector(selector), _context(context), _host(std::move(host)) {}

std::function<QCoro::Task<HttpProbe>(quint16)> WatchDuty::_via204Test() const {
    const auto limit = _timing.tunnelProbe;
    const Probe* probe = &_probe;
    return [limit, probe](quint16 port) { return probe->via204(port, limit); };
}

void WatchDuty::watch(int epoch, RouteMode mode) {
    _startWatchdog(epoch);
    if (mode == RouteMode::bypass) {
        _startBypassRecheck(epoch);
    }
    launch(_afterConnect(epoch), QStringLiteral("after connect"));
}

void WatchDuty::forgetRoute() {
    _checks.lastMeasureAt.reset();
    _checks.countryFallback = false;
}

// ---- watchdog

void WatchDuty::_startWatchdog(int epoch) {
    if (_host.closing()) {
        return; // a listener of the state may have shut the engine down meanwhile
    }
    _checks.start(ConnectionWatch::Check::watchdog, _timing.watchdogPeriod, _context,
                  [this, epoch] { launch(_watchdogTick(epoch), QStringLiteral("watchdog")); });
    _checks.markStart(_host.now());
}

QCoro::Task<void> WatchDuty::_watchdogTick(int epoch) {
    const ConnectionWatch::Tick tick = _checks.tick(_host.now(), _timing.sleepGap);
    if (_checks.busy(ConnectionWatch::Check::watchdog) || _host.coreBusy() || _host.stale(epoch) ||
        !_host.connected()) {
        co_return;
    }
    const auto round = _checks.begin(ConnectionWatch::Check::watchdog, [this] { _host.roundDone(); });
    try {
        if (tick.slept) {
            log.w(logtag::watchdog, QStringLiteral("компьютер просыпался (тишина ") +
                                        QString::number(tick.gapMs / 1000) +
                                        QStringLiteral(" с) — проверяю туннель"));
            co_await QCoro::sleepFor(_timing.settleAfterSleep);
            if (!_valid(epoch)) {
                co_return;
            }
            const HttpProbe probe = co_await _probe.via204(_host.httpPort(), _timing.sleepProbe);
            if (!_valid(epoch)) {
                co_return;
            }
            if (!probe.ok) {
                _host.reconnect(QStringLiteral("после сна туннель не отвечает"));
                co_return;
            }
            log.i(logtag::watchdog,
                  QStringLiteral("после сна туннель жив (") + probe.text() + QStringLiteral(")"));
        }
        const auto instance = _host.mainCore();
        if (!instance || !instance->alive()) {
            log.e(logtag::watchdog, QStringLiteral("ядро не работает — переподключаемся"));
            _host.reconnect(QStringLiteral("ядро остановилось"));
            co_return;
        }
        const HttpProbe probe = co_await _probe.via204(_host.httpPort(), _timing.tunnelProbe);
        if (!_valid(epoch)) {
            co_return;
        }
        if (probe.ok) {
            remeasureIfStale(epoch);
            co_return;
        }
        log.w(logtag::watchdog, QStringLiteral("через туннель нет ответа: ") + probe.text() +
                                    QStringLiteral(" — перепроверяю"));
        if (_host.profile()) {
            co_await _host.logBrokenHop(*_host.profile(), instance, probe);
            if (!_valid(epoch)) {
                co_return;
            }
        }
        co_await QCoro::sleepFor(_timing.secondProbeDelay);
        if (!_valid(epoch)) {
            co_return;
        }
        const HttpProbe second = co_await _probe.via204(_host.httpPort(), _timing.secondProbe);
        if (!_valid(epoch)) {
            co_return;
        }
        if (second.ok) {
            log.i(logtag::watchdog,
                  QStringLiteral("со второй попытки ответ есть (") + second.text() + QStringLiteral(")"));
            co_return;
        }
        _host.reconnect(QStringLiteral("сторож: туннель не отвечает (2 проверки подряд)"));
    } catch (const std::exception& error) {
        log.w(logtag::watchdog, QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> WatchDuty::runCheck(ConnectionWatch::Check check, int epoch) {
    if (!_checks.running(check)) {
        co_return;
    }
    switch (check) {
    case ConnectionWatch::Check::watchdog:
        co_await _watchdogTick(epoch);
        break;
    case ConnectionWatch::Check::bypass:
        co_await _bypassRecheckTick(epoch);
        break;
    case ConnectionWatch::Check::country:
        co_await _countryRecheckTick(epoch);
        break;
    }
}

// ---- speed

QCoro::Task<std::optional<double>> WatchDuty::measure(int epoch, QString why) {
    // A measurement of this epoch in flight is shared; one of an older epoch is not this
    // connection's, so a new one starts beside it.
    const bool fresh = !_measuring.running() || _checks.measuringEpoch != epoch;
    if (fresh) {
        _checks.lastMeasureAt = _host.now();
        _checks.measuringEpoch = epoch;
    }
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    auto work = [this, epoch, why] { return _doMeasure(epoch, why); };
    auto shared = fresh ? _measuring.restart(work) : _measuring.run(work);
    if (_measuring.running()) {
        _host.publish(); // shows speedBusy
    }
    const auto mbps = co_await std::move(shared);
    if (!_measuring.running()) {
        _host.publish();
    }
    co_return mbps;
}

QCoro::Task<std::optional<double>> WatchDuty::_doMeasure(int epoch, QString why) {
    try {
        const auto mbps = co_await _probe.speedMbps(_host.httpPort());
        if (_host.stale(epoch) || !_host.connected()) {
            co_return std::nullopt;
        }
        if (mbps) {
            _host.setSpeed(mbps);
        }
        log.i(QStringLiteral("speed"),
              (_host.profile() ? _host.profile()->remarks : QString()) + QStringLiteral(": ") +
                  (mbps ? fmtMbps(*mbps) : QStringLiteral("не измерить")) +
                  (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QStringLiteral(")")));
        co_return mbps;
    } catch (const std::exception& error) {
        log.w(QStringLiteral("speed"), QStringLiteral("замер: ") + QString::fromUtf8(error.what()));
        co_return std::nullopt;
    }
}

QCoro::Task<void> WatchDuty::_afterConnect(int epoch) {
    try {
        co_await QCoro::sleepFor(_timing.firstMeasureDelay);
        if (!_wanted(epoch)) {
            co_return;
        }
        const auto mbps = co_await measure(epoch);
        if (!_wanted(epoch)) {
            co_return;
        }
        co_await _improve(epoch, mbps);
    } catch (...) {
        log.e(logtag::select, QStringLiteral("после подключения: ") + failureText(std::current_exception()));
    }
}

void WatchDuty::remeasureIfStale(int epoch) {
    if (!_host.onScreen() || _host.draft().phase != VpnPhase::protected_ || _host.coreBusy() ||
        _measuring.running() || _host.stale(epoch) || _host.closing()) {
        return;
    }
    if (!measureDue(_checks.lastMeasureAt, _host.now(), _timing.remeasureAfter)) {
        return;
    }
    launch(
        [](WatchDuty* self, int e) -> QCoro::Task<void> {
            co_await self->measure(e, QStringLiteral("перезамер"));
        }(this, epoch),
        QStringLiteral("speed"));
}

QCoro::Task<void> WatchDuty::_improve(int epoch, std::optional<double> current) {
    if (!_host.sub() || !_host.profile() || !_host.draft().mode) {
        co_return;
    }
    const RouteMode mode = *_host.draft().mode;
    std::optional<QString> country;
    if (mode == RouteMode::europe && !_checks.countryFallback) {
        country = _host.settings().country;
    }
    Profile live = *_host.profile();
    QList<Profile> others = Selector::candidates(*_host.sub(), mode, country);
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    others.removeIf([&](const Profile& p) { return p.remarks == live.remarks; });
    QList<SpeedResult> results;
    if (!others.isEmpty()) {
        const QList<Ranked> ranked = co_await _selector.tcpRank(others);
        if (!_wanted(epoch)) {
            co_return; // no probe core after a stop
        }
        QList<Profile> top;
        for (const Ranked& r : ranked) {
            if (r.ms && top.size() < 3) {
                top << r.profile;
            }
        }
        if (!top.isEmpty()) {
            results = co_await _selector.measure(top, _host.settings().directDomains);
            if (!_wanted(epoch)) {
                co_return;
            }
        }
    }
    if (const std::optional<SpeedResult> best = fasterRoute(results, current)) {
        log.i(logtag::select, QStringLiteral("нашёлся быстрее: ") + best->profile.remarks +
                                  QStringLiteral(" ") + fmtMbps(*best->mbps) + QStringLiteral(" против ") +
                                  (current ? fmtMbps(*current) : QStringLiteral("?")) +
                                  QStringLiteral(" — переключаемся"));
        const bool ok = co_await _host.switchMain(epoch, best->profile, std::nullopt);
        if (!ok || !_wanted(epoch)) {
            co_return;
        }
        _host.setSpeed(best->mbps);
        _host.publish();
        live = best->profile;
        current = best->mbps;
    }
    _selector.saveBest(mode, country, live, current);
}

// ---- bypass return

void WatchDuty::_startBypassRecheck(int epoch) {
    if (_host.closing()) {
        return;
    }
    _checks.start(ConnectionWatch::Check::bypass, _timing.bypassCheck, _context,
                  [this, epoch] { launch(_bypassRecheckTick(epoch), QStringLiteral("bypass")); });
    _checks.bypassStreak = 0;
}

QCoro::Task<void> WatchDuty::_bypassRecheckTick(int epoch) {
    if (_checks.busy(ConnectionWatch::Check::bypass) || _host.stale(epoch) ||
        _host.draft().mode != RouteMode::bypass || !_host.connected() || _host.coreBusy()) {
        co_return;
    }
    const auto round = _checks.begin(ConnectionWatch::Check::bypass, [this] { _host.roundDone(); });
    try {
        const auto alive = co_await _europeAlive(epoch);
        if (!_wanted(epoch) || _host.draft().mode != RouteMode::bypass) {
            co_return;
        }
        _checks.bypassStreak = alive ? _checks.bypassStreak + 1 : 0;
        log.i(logtag::bypass,
              QStringLiteral("Европа ") +
                  (alive ? QStringLiteral("снова доступна (") + alive->remarks + QStringLiteral(")")
                         : QStringLiteral("пока недоступна")) +
                  QStringLiteral(" (подряд ") + QString::number(_checks.bypassStreak) + QStringLiteral("/2") +
                  (_checks.europeFailed ? QStringLiteral(", в обходе из-за отказа Европы") : QString()) +
                  QStringLiteral(")"));
        if (!alive || _checks.bypassStreak < 2 || _host.coreBusy()) {
            co_return;
        }
        _checks.bypassStreak = 0;
        const bool ok = co_await _host.switchMain(epoch, *alive, RouteMode::europe);
        if (_host.stale(epoch)) {
            co_return;
        }
        if (ok && _host.draft().mode == RouteMode::europe) {
            _checks.stop(ConnectionWatch::Check::bypass);
            _checks.europeFailed = false;
            log.i(logtag::bypass,
                  QStringLiteral("глушение закончилось — вернулись в Европу: ") + alive->remarks);
            launch(_afterConnect(epoch), QStringLiteral("after connect"));
        }
    } catch (...) {
        log.w(logtag::bypass, QStringLiteral("проверка возврата: ") + failureText(std::current_exception()));
    }
}

QCoro::Task<std::optional<Profile>> WatchDuty::_europeAlive(int epoch) {
    if (!_host.sub() ||
        Selector::candidates(*_host.sub(), RouteMode::europe, _host.settings().country).isEmpty()) {
        co_return std::nullopt;
    }
    if (!co_await _probe.foreignDirectOk() || !_wanted(epoch)) {
        co_return std::nullopt;
    }
    QList<Profile> list;
    if (const auto guess = _host.likelyRoute(RouteMode::europe)) {
        list << *guess;
    }
    if (chosenCountry(_host.settings().country, _host.sub()) && _host.sub()) {
        if (const auto autoProfile = _host.sub()->autoProfile()) {
            if (list.isEmpty() || autoProfile->remarks != list.first().remarks) {
                list << *autoProfile;
            }
        }
    }
    for (const Profile& candidate : std::as_const(list)) {
        if (candidate.kind != ProfileKind::auto_ && candidate.kind != ProfileKind::country &&
            candidate.kind != ProfileKind::other) {
            continue;
        }
        const auto result =
            co_await _selector.withProbe<HttpProbe>(candidate, _via204Test(), _host.settings().directDomains);
        if (!_wanted(epoch)) {
            co_return std::nullopt;
        }
        if (result && result->ok) {
            co_return candidate;
        }
    }
    co_return std::nullopt;
}

// ---- chosen country

void WatchDuty::noteRoute(int epoch, const Profile& profile, RouteMode mode) {
    const auto chosen = chosenCountry(_host.settings().country, _host.sub());
    if (mode == RouteMode::europe && chosen && profile.country.value_or(QString()).toUpper() != *chosen) {
        _host.setNotice(countryFallbackNotice(*chosen, profile, _host.sub()));
        if (!_checks.countryFallback) {
            log.w(logtag::select, QStringLiteral("выбранная страна ") + *chosen +
                                      QStringLiteral(" не ответила — подключили ") + profile.remarks);
        }
        _checks.countryFallback = true;
        if (!_checks.running(ConnectionWatch::Check::country) && !_host.closing()) {
            _checks.start(ConnectionWatch::Check::country, _timing.countryCheck, _context,
                          [this, epoch] { launch(_countryRecheckTick(epoch), QStringLiteral("country")); });
            log.i(logtag::select,
                  QStringLiteral("буду проверять ") + *chosen + QStringLiteral(" раз в 5 мин"));
        }
        return;
    }
    if (_checks.countryFallback) {
        log.i(logtag::select, QStringLiteral("снова в выбранной стране (") + chosen.value_or(QString()) +
                                  QStringLiteral(") — подсказку убрал"));
    }
    _checks.countryFallback = false;
    _host.setNotice(std::nullopt);
    _checks.stop(ConnectionWatch::Check::country);
}

QCoro::Task<void> WatchDuty::_countryRecheckTick(int epoch) {
    const auto chosen = chosenCountry(_host.settings().country, _host.sub());
    if (_checks.busy(ConnectionWatch::Check::country) || _host.stale(epoch) || !_checks.countryFallback ||
        _host.draft().mode != RouteMode::europe || !_host.connected() || _host.coreBusy() || !chosen ||
        !_host.sub()) {
        co_return;
    }
    const auto round = _checks.begin(ConnectionWatch::Check::country, [this] { _host.roundDone(); });
    try {
        const QList<Ranked> ranked =
            co_await _selector.tcpRank(Selector::candidates(*_host.sub(), RouteMode::europe, chosen));
        if (!_wanted(epoch) || !_checks.countryFallback) {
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
                co_await _selector.withProbe<HttpProbe>(*r, _via204Test(), _host.settings().directDomains);
            ok = result && result->ok;
        }
        if (!_wanted(epoch) || !_checks.countryFallback) {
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
        const bool switched = co_await _host.switchMain(epoch, *r, std::nullopt);
        if (switched && !_host.stale(epoch)) {
            _host.setSpeed(std::nullopt);
            _host.publish();
            launch(_afterConnect(epoch), QStringLiteral("after connect"));
        }
    } catch (...) {
        log.w(logtag::select,
              QStringLiteral("проверка выбранной страны: ") + failureText(std::current_exception()));
    }
}

} // namespace torrelin
