#pragma once

#include "core/base/async.h"
#include "core/base/log.h"
#include "core/base/models.h"
#include "core/base/storage.h"
#include "core/network/probe.h"
#include "core/proxy/xrayrunner.h"
#include "core/subscription/profile.h"
#include "core/subscription/subparser.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace torrelin {

struct Ranked {
    Profile profile;
    std::optional<qint64> ms; // best TCP connect time over the profile's endpoints
};

struct SpeedResult {
    Profile profile;
    std::optional<double> mbps;
    std::optional<qint64> ms; // the "/generate_204" check through the profile; absent: failed
    QString error;
};

struct BestEntry {
    QString remarks;
    QDateTime at;

    bool operator==(const BestEntry&) const = default;
};

// Chooses among the subscription's profiles: candidates per mode, a TCP ranking, thorough
// measurements through short-lived probe cores on spare local ports, and a 30-minute memory
// of the last good choice ("best.json").
class Selector {
public:
    static constexpr int kSlots = 16;
    static constexpr auto kBestLife = std::chrono::minutes(30);

    // `probe` asks the network questions; it outlives the selector.
    Selector(Storage storage, XrayRunner& runner, const Probe& probe);

    // First of the two ports of a probe slot: SOCKS there, HTTP one above.
    static quint16 probeBase(int slot);

    static QList<Profile> candidates(const SubData& sub, RouteMode mode,
                                     const std::optional<QString>& country);
    QCoro::Task<QList<Ranked>> tcpRank(QList<Profile> profiles) const;

    QCoro::Task<QList<SpeedResult>> measure(QList<Profile> profiles, QStringList directDomains);

    // Runs `action` with the HTTP port of a probe core running `profile`; absent when no core
    // could be started. An exception of the action passes through after the core is stopped.
    template <typename T>
    QCoro::Task<std::optional<T>> withProbe(Profile profile, std::function<QCoro::Task<T>(quint16)> action,
                                            QStringList directDomains);

    QCoro::Task<std::optional<int>> reserveProbe();
    void releaseProbe(int slot) { _inUse.remove(slot); }
    const QSet<int>& inUse() const { return _inUse; }
    const QSet<int>& badSlots() const { return _badSlots; }

    std::optional<BestEntry> cachedBest(RouteMode mode, const std::optional<QString>& country,
                                        const QList<Profile>& candidates) const;
    void saveBest(RouteMode mode, const std::optional<QString>& country, const Profile& profile,
                  std::optional<double> mbps);
    void clearBest();

    // The clock of the cache; tests move it.
    void setClock(std::function<QDateTime()> now) { _now = std::move(now); }
    // The tunnel check of a measurement (5 s in the program).
    void setCheckTimeout(std::chrono::milliseconds timeout) { _checkTimeout = timeout; }

private:
    QCoro::Task<SpeedResult> _measureOne(Profile profile, QStringList directDomains);
    QCoro::Task<SpeedResult> _checkAndSpeed(Profile profile, quint16 port);

    Storage _storage;
    XrayRunner& _runner;
    const Probe& _probe;
    QSet<int> _inUse;
    QSet<int> _badSlots;
    // Speed tests one at a time, so tunnels never compete for bandwidth.
    SerialQueue _speedQueue;
    std::function<QDateTime()> _now = [] { return QDateTime::currentDateTimeUtc(); };
    std::chrono::milliseconds _checkTimeout{5000};
};

template <typename T>
QCoro::Task<std::optional<T>> Selector::withProbe(Profile profile,
                                                  std::function<QCoro::Task<T>(quint16)> action,
                                                  QStringList directDomains) {
    const QString tag = QStringLiteral("probe");
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<int> slot = co_await reserveProbe();
        if (!slot) {
            log.w(tag, QStringLiteral("нет свободных портов для пробного ядра"));
            co_return std::nullopt;
        }
        const quint16 base = probeBase(*slot);
        const QString name = QStringLiteral("probe-") + QString::number(*slot);
        std::optional<QString> startError;
        bool portBusy = false;
        try {
            co_await _runner.start(profile, directDomains, static_cast<quint16>(base + 1), base, name);
        } catch (const XrayException& error) {
            startError = error.message();
            portBusy = error.kind() == XrayErrorKind::portBusy;
        }
        if (startError) {
            log.w(tag, profile.remarks + QStringLiteral(": ") + *startError);
            co_await _runner.stop(name);
            releaseProbe(*slot);
            if (portBusy) {
                // Another program holds these ports; not worth a second look while we run.
                _badSlots.insert(*slot);
                continue;
            }
            co_return std::nullopt;
        }
        std::optional<T> result;
        std::exception_ptr failure;
        try {
            result.emplace(co_await action(static_cast<quint16>(base + 1)));
        } catch (...) {
            failure = std::current_exception();
        }
        co_await _runner.stop(name);
        releaseProbe(*slot);
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return result;
    }
    co_return std::nullopt;
}

} // namespace torrelin
