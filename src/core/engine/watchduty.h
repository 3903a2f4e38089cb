#pragma once

#include "core/base/async.h"
#include "core/base/engineapi.h"
#include "core/engine/connectionwatch.h"
#include "core/engine/enginetiming.h"
#include "core/network/probe.h"
#include "core/network/selector.h"
#include "core/proxy/xrayrunner.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// The country the user chose, upper-case, when the subscription has a route in it.
std::optional<QString> chosenCountry(const std::optional<QString>& setting,
                                     const std::optional<SubData>& sub);
// The fastest measured route among `results`, when it beats `current` by enough to be worth a
// switch (a third faster and more than 1 Mbit/s more); an unmeasured current counts as 0.
std::optional<SpeedResult> fasterRoute(const QList<SpeedResult>& results, std::optional<double> current);
// The route a connect in `mode` would likely take, without measuring: the remembered fastest of
// the mode's candidates (in the `chosen` country for Europe), else the first candidate, else
// the first usable route.
std::optional<Profile> likelyRoute(const std::optional<SubData>& sub, const std::optional<QString>& chosen,
                                   const Selector& selector, RouteMode mode);
// Whether the last measurement (at `last`, if any) is older than `after` at `now`.
bool measureDue(const std::optional<QDateTime>& last, const QDateTime& now, std::chrono::milliseconds after);

// The work around a live connection: the watchdog (a dead core, a tunnel that stopped
// answering, a computer that slept), speed measurements and the search for a faster route, the
// return from bypass to Europe and the return to the chosen country with its notice. What it
// changes of the connection goes through the engine (`Host`); when a check may run is the
// ConnectionWatch's, which it owns.
class WatchDuty {
public:
    // What the duty reads of the engine and asks of it.
    struct Host {
        std::function<QDateTime()> now;
        std::function<bool(int epoch)> stale; // a newer connect, stop or failure came since `epoch`
        std::function<bool()> connected;      // the published phase is protected or bypass
        std::function<bool()> closing;
        std::function<bool()> coreBusy; // a route swap or restart holds the main core
        std::function<bool()> onScreen;
        std::function<const ConnState&()> draft;
        std::function<const std::optional<Profile>&()> profile;
        std::function<const std::optional<SubData>&()> sub;
        std::function<const AppSettings&()> settings;
        std::function<quint16()> httpPort;
        std::function<std::shared_ptr<XrayInstance>()> mainCore;
        std::function<std::optional<Profile>(RouteMode)> likelyRoute;

        std::function<void()> publish;
        std::function<void(std::optional<double>)> setSpeed;
        std::function<void(std::optional<QString>)> setNotice;
        // Moves the main core to `profile` (and the connection to `mode`); true when it answers.
        std::function<QCoro::Task<bool>(int epoch, Profile profile, std::optional<RouteMode> mode)>
            switchMain;
        std::function<void(QString reason)> reconnect; // started, not awaited
        std::function<QCoro::Task<void>(Profile, std::shared_ptr<XrayInstance>, HttpProbe)> logBrokenHop;
        std::function<void()> roundDone; // a round of a check ended
    };

    WatchDuty(const EngineTiming& timing, Probe& probe, Selector& selector, QObject* context, Host host);

    // The connection of `epoch` is up: the watchdog runs, in bypass also the look for Europe,
    // and a first measurement (with the search for a faster route) follows shortly.
    void watch(int epoch, RouteMode mode);
    // After a connect or a route swap: the notice and the check of the chosen country.
    void noteRoute(int epoch, const Profile& profile, RouteMode mode);
    // Every check stops; what they counted is forgotten.
    void stopAll() { _checks.stopAll(); }
    // The route is gone: no measurement and no country fallback to remember.
    void forgetRoute();
    void setEuropeFailed(bool failed) { _checks.europeFailed = failed; }

    bool anyRunning() const { return _checks.anyRunning(); }
    bool measuring() const { return _measuring.running(); }
    // One round of `check` for the connection of `epoch`, as its timer runs it; nothing unless
    // the check is armed.
    QCoro::Task<void> runCheck(ConnectionWatch::Check check, int epoch);
    // A measurement of `epoch`'s connection; one already running for it is shared.
    QCoro::Task<std::optional<double>> measure(int epoch, QString why = {});
    // A new measurement when the window shows a protected connection whose figure is old.
    void remeasureIfStale(int epoch);

private:
    bool _wanted(int epoch) const { return !_host.stale(epoch) && _host.connected() && !_host.closing(); }
    bool _valid(int epoch) const { return _wanted(epoch) && !_host.coreBusy(); }
    std::function<QCoro::Task<HttpProbe>(quint16)> _via204Test() const;

    void _startWatchdog(int epoch);
    QCoro::Task<void> _watchdogTick(int epoch);
    QCoro::Task<std::optional<double>> _doMeasure(int epoch, QString why);
    QCoro::Task<void> _afterConnect(int epoch);
    QCoro::Task<void> _improve(int epoch, std::optional<double> current);
    void _startBypassRecheck(int epoch);
    QCoro::Task<void> _bypassRecheckTick(int epoch);
    QCoro::Task<std::optional<Profile>> _europeAlive(int epoch);
    QCoro::Task<void> _countryRecheckTick(int epoch);

    const EngineTiming& _timing;
    Probe& _probe;
    Selector& _selector;
    QObject* _context;
    Host _host;
    ConnectionWatch _checks;
    SharedTask<std::optional<double>> _measuring;
};

} // namespace torrelin
