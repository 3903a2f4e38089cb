#pragma once

#include "core/base/async.h"
#include "core/base/models.h"
#include "core/engine/enginetiming.h"
#include "core/engine/wording.h"
#include "core/network/probe.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// The failure a network check still shows while the engine waits for the network (none, or
// nothing any more to wait for: connect again).
std::optional<Failure> stillDown(const NetCheck& check);

// The way back from an error: the automatic retry after a lost or failed connection, counted
// so that the waits grow, and the wait for the network after "offline" or a Wi-Fi login page,
// which looks every few seconds and connects once the network is back.
class RecoveryDuty {
public:
    // What the duty asks of the engine.
    struct Host {
        // The error of `epoch` still stands: no newer connect or stop, not closing.
        std::function<bool(int epoch)> stillFailed;
        std::function<bool()> closing;
        std::function<ErrorKind()> errorKind;
        // The error's words and kind become those of `failure`; published.
        std::function<void(Failure failure)> show;
        std::function<QCoro::Task<NetCheck>()> checkNetwork;
        std::function<QCoro::Task<void>()> connect;
        std::function<void()> roundDone; // a retry or a look at the network ran
    };

    RecoveryDuty(const EngineTiming& timing, QObject* context, Host host);

    // Another automatic retry for the error of `epoch`, after a wait that grows with the count.
    void retryLater(int epoch);
    // Looks at the network every few seconds while the error of `epoch` stands.
    void waitNetwork(int epoch);
    // Neither a retry nor a look at the network is due any more.
    void cancel();
    // A connect made it, or the user stopped: the next failure waits the shortest again.
    void resetRetries() { _retries = 0; }

    int retries() const { return _retries; }
    bool retryPending() const { return _retryTimer != nullptr; }
    bool netWaitPending() const { return _netWaitTimer != nullptr; }

private:
    QCoro::Task<void> _netWaitTick(int epoch);

    const EngineTiming& _timing;
    QObject* _context;
    Host _host;
    int _retries = 0; // automatic reconnects after a lost connection
    std::unique_ptr<QTimer> _retryTimer;
    std::unique_ptr<QTimer> _netWaitTimer;
};

} // namespace torrelin
