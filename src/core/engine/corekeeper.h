#pragma once

#include "core/base/async.h"
#include "core/proxy/xrayrunner.h"
#include "core/subscription/profile.h"

#include <QList>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace torrelin {

// (SOCKS port, HTTP port) of the main core.
using PortPair = std::pair<quint16, quint16>;

// The pairs a start of the main core tries in turn: the current pair, then the others in their
// order (a pair is known by its SOCKS port).
QList<PortPair> portOrder(PortPair current, const QList<PortPair>& pairs);

// The main core's instances: a start on the current ports or the next free pair, the stops
// counted so that shutdown can wait for the ones still ending, and the operations on the running
// core (a route swap, a restart) one at a time. Two starts never overlap, whoever asks.
class CoreKeeper {
public:
    // What the keeper asks of the engine.
    struct Host {
        // A newer connect, stop or failure came since `epoch`, or the engine closes.
        std::function<bool(int epoch)> abandoned;
        std::function<QStringList()> directDomains;
        // The main core now listens on other ports.
        std::function<void(PortPair ports)> moved;
        // The main core ended by itself while no operation held it.
        std::function<void()> mainLost;
    };

    // `pairs` is not empty; the first is where the main core starts.
    CoreKeeper(XrayRunner& xray, QList<PortPair> pairs, Host host);
    ~CoreKeeper();
    CoreKeeper(const CoreKeeper&) = delete;
    CoreKeeper& operator=(const CoreKeeper&) = delete;

    PortPair ports() const { return _ports; }
    quint16 httpPort() const { return _ports.second; }
    // An operation holds the main core: its end is no loss.
    bool busy() const { return _busy; }
    // Starts that failed because the core itself could not run, since `resetFailures`.
    int failures() const { return _failures; }
    void resetFailures() { _failures = 0; }

    // The main core on `profile`; null when it did not start or `epoch` was abandoned meanwhile.
    QCoro::Task<std::shared_ptr<XrayInstance>> startMain(int epoch, Profile profile);
    // Stops one core instance, or all of them.
    QCoro::Task<void> stop(std::optional<QString> name = std::nullopt);
    // Runs `job` with the main core held, after the operations before it; false when it threw.
    QCoro::Task<bool> hold(std::function<QCoro::Task<bool>()> job);
    // An operation in progress ends first; false when it outlasted `bound`.
    QCoro::Task<bool> settle(std::chrono::milliseconds bound);
    // At shutdown: a start on its way ends (at most `startWait`), every core stops, and so do
    // the stops begun earlier (at most `stopWait`): no core outlives the engine.
    QCoro::Task<void> stopEverything(std::chrono::milliseconds startWait, std::chrono::milliseconds stopWait);

private:
    QCoro::Task<std::shared_ptr<XrayInstance>> _start(int epoch, Profile profile);

    XrayRunner& _xray;
    QList<PortPair> _pairs;
    Host _host;
    PortPair _ports;
    bool _busy = false;
    int _failures = 0;
    SerialQueue _startChain;
    SerialQueue _opChain;
    struct {
        int inFlight = 0;
        std::shared_ptr<Latch> done; // opened when the last stop in flight ends
    } _stops;
};

} // namespace torrelin
