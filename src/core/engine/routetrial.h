#pragma once

#include "core/base/async.h"
#include "core/base/models.h"
#include "core/engine/accountduty.h"
#include "core/engine/connectclock.h"
#include "core/engine/corekeeper.h"
#include "core/engine/enginetiming.h"
#include "core/engine/stateboard.h"
#include "core/engine/watchduty.h"
#include "core/engine/wording.h"
#include "core/network/probe.h"
#include "core/network/selector.h"

#include <functional>
#include <optional>

namespace torrelin {

// The routes a connect tries once the network is up: the first mode, then the other, the
// chosen country before the rest of Europe, up to four servers each (the remembered or the
// "Авто" route first, then the best by TCP), and all of it once more when a refresh brings
// other servers. Each attempt is a step on the board.
class RouteTrial {
public:
    struct Host {
        std::function<bool(int epoch)> stale; // a newer connect, stop or failure came since `epoch`
        // A route answered through the tunnel: the connection takes it (or fails, when the
        // system proxy cannot be switched).
        std::function<QCoro::Task<void>(int epoch, Profile profile, RouteMode mode)> arrived;
    };

    struct Parts {
        const EngineTiming& timing;
        const AppSettings& settings;
        AccountDuty& account;
        StateBoard& board;
        CoreKeeper& cores;
        Selector& selector;
        const Probe& probe;
        WatchDuty& watch;
        ConnectClock& clock;
    };

    RouteTrial(Parts parts, Host host) : _p(parts), _host(std::move(host)) {}

    // True when a route was taken, false when none answered, nothing when the connect stopped
    // meanwhile.
    QCoro::Task<std::optional<bool>> run(int epoch, RouteMode first);
    // Why no route answered, from the attempts of the last run and the network check.
    Failure verdict(const NetCheck& check) const;

private:
    QCoro::Task<bool> _tryMode(int epoch, RouteMode mode, bool anyCountry = false);
    QCoro::Task<bool> _tryEurope(int epoch);
    QCoro::Task<bool> _attempt(int epoch, Profile profile, RouteMode mode, int n);
    bool _stale(int epoch) const { return _host.stale(epoch); }
    const std::optional<SubData>& _sub() const { return _p.account.sub(); }

    Parts _p;
    Host _host;
    int _attempts = 0; // server attempts of the current run
};

} // namespace torrelin
