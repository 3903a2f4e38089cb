#pragma once

// The real engine over fixtures: the fake core, the fake service serving the subscription,
// the probe servers and the in-memory operating-system layer. Timings are shortened so a
// 30 s watchdog is a few hundred milliseconds; ports come from the free range.

#include "core/base/log.h"
#include "core/engine/engine.h"
#include "support/fakeplatform.h"
#include "support/fakeservice.h"
#include "support/fakeupdates.h"
#include "support/probeservers.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>

namespace torrelin::test {

class EngineHarness {
public:
    EngineHarness();
    ~EngineHarness();

    QTemporaryDir dir;
    FakeService service;
    FakeUpdates updates; // the update hosts; the engine's updater knows only these
    ProbeServers probes;
    platform::FakePlatform os;
    QTcpServer reach; // the address every healthy route's server "is" (TCP ranking)
    EngineSetup setup;
    std::unique_ptr<VpnEngine> engine;
    QList<ConnState> states;
    platform::ConnectionProxy userLan; // the user's own LAN settings before anything ran

    // Subscription entries. The fake core reads the behaviour from the server address.
    Json route(const QString& remarks, const QString& behaviour = {}, int behaviourPort = 443) const;
    // Serves `entries` under the key and, with `store`, signs in with that link (account file
    // and cache, as a previous run would have left them).
    void serve(const QString& key, const QList<Json>& entries,
               QList<std::pair<QString, QString>> headers = {});
    void storeAccount(const QString& key, bool withCache = true);
    QString link(const QString& key) const { return service.subUrl(key); }

    // Builds the engine and runs its init.
    VpnEngine& start();
    void stopEngine();

    // Spins the event loop until `condition` holds; false after `bound`.
    static bool waitFor(const std::function<bool()>& condition, int boundMs = 30000);
    bool waitPhase(VpnPhase phase, int boundMs = 30000);
    bool connected() const;
    // Runs a task of the engine to its end (spinning the loop).
    void run(QCoro::Task<void> task, int boundMs = 60000);

    // Network conditions as the probe endpoints show them.
    void setNetwork(NetStatus status);
    // The direct foreign checks fail while the ones through the tunnel pass.
    void jam();

    // The system proxy points at `of`'s ports (the harness's engine by default).
    bool proxyIsOurs(const VpnEngine* of = nullptr) const;
    bool proxyRestored() const { return os.lan == userLan; }
    // Lines of this engine's log file that contain `text`.
    int logCount(const QString& text) const;
    QStringList logSince() const;
    QList<VpnPhase> phases() const;

    std::atomic<int> foreignDirectFailures{0};

private:
    ProbeSettings _probe() const;
};

} // namespace torrelin::test
