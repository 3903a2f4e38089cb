#pragma once

#include "core/base/async.h"
#include "core/engine/connectioncheck.h"
#include "core/engine/corekeeper.h"
#include "core/engine/enginetiming.h"
#include "core/engine/stateboard.h"
#include "core/engine/watchduty.h"
#include "core/network/probe.h"
#include "core/proxy/livemeter.h"

#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// The route on the running main core: swapped for another one, restarted with new settings
// (each an operation that holds the core, verified through the tunnel, and a full reconnect
// when the way back fails too), and the live counters read from it while they are shown.
class MainRoute {
public:
    struct Host {
        std::function<bool(int epoch)> stale; // a newer connect, stop or failure came since `epoch`
        std::function<bool()> connected;
        std::function<QDateTime()> now;
        std::function<const std::optional<SubData>&()> sub;
        std::function<std::optional<quint16>()> tunnelPort; // while the main core is live
        std::function<void(QString reason)> reconnect;
    };

    struct Parts {
        const EngineTiming& timing;
        QString metricsHost;
        CoreKeeper& cores;
        const Probe& probe;
        StateBoard& board;
        WatchDuty& watch;
        const ConnectionCheck& check;
    };

    MainRoute(Parts parts, Host host) : _p(std::move(parts)), _host(std::move(host)) {}

    // The main core on `next` (and the connection in `mode`); true when it answers. No move
    // while the user's connection check runs: false, the route stays.
    QCoro::Task<bool> moveTo(int epoch, Profile next, std::optional<RouteMode> mode = std::nullopt);
    // The same route again, with the settings as they are now.
    QCoro::Task<void> restart(int epoch);

    // The counters are read while `on`.
    void countLive(bool on);
    std::optional<LiveSpeed> liveSpeed() const;

private:
    // The main core on `profile` and a look through it; nothing when it did not start or the
    // epoch went stale meanwhile.
    QCoro::Task<std::optional<HttpProbe>> _startAndLook(int epoch, Profile profile);
    QCoro::Task<std::optional<TrafficTotals>> _readLive();

    Parts _p;
    Host _host;
    std::unique_ptr<LiveMeter> _live; // made when first shown
};

} // namespace torrelin
