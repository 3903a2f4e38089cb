#pragma once

#include "core/base/async.h"
#include "core/base/models.h"
#include "core/base/storage.h"
#include "core/base/updateinfo.h"
#include "core/engine/updateschedule.h"
#include "core/service/updater.h"

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// Whether the VPN counts as on for an install: connected, connecting, or failed and about to
// try again by itself (a notice from the service is no connection the user left on).
bool vpnInUse(VpnPhase phase, bool noticeError, bool retryArmed);
// Whether a fresh look changed the offer the state shows: another version, or another file.
bool offerChanged(const std::optional<UpdateInfo>& shown, const std::optional<UpdateInfo>& fresh);
// The answer to an install when the look found nothing to install: the launch failure when the
// only update was refused here, else the look's own failure, else "up to date".
QString nothingToInstall(bool refusedAny, const std::optional<QString>& lookFailure,
                         const QString& launchFailure);

// The engine's updates: the looks on their schedule, the offer in the published state, the
// install with the VPN off around it (and back on when the installer did not start), and the
// mark that switches the VPN on again in the next start after an update.
class UpdateDuty {
public:
    // What the duty asks of the engine.
    struct Host {
        std::function<QDateTime()> now;
        std::function<bool()> closing;
        // True while an installer starts: nothing reconnects, retries or checks meanwhile.
        std::function<void(bool)> holdStill;
        std::function<bool()> vpnInUse;
        std::function<QCoro::Task<void>()> disconnect;
        std::function<void()> reconnect; // started, not awaited
        // The offer as the state shows it, and its replacement (published when `publish`).
        std::function<std::optional<UpdateInfo>()> offered;
        std::function<void(std::optional<UpdateInfo>, bool publish)> offer;
        // The download's share done, or absent once the install ended; published.
        std::function<void(std::optional<double>)> progress;
    };

    UpdateDuty(std::unique_ptr<Updater> updater, const Storage& storage, Host host);

    Updater& updater() { return *_updater; }
    bool installing() const { return _schedule.installing; }

    // Looks a while after start, then every `period`, until `stop`.
    void schedule(std::chrono::milliseconds first, std::chrono::milliseconds period, QObject* context);
    void stop() { _schedule.stop(); }
    // A second caller while a look runs gets the same answer.
    QCoro::Task<std::optional<UpdateInfo>> check();
    // Absent once the installer runs (the application exits), else the user's message.
    QCoro::Task<std::optional<QString>> install();
    // Whether the previous run asked to connect after its update; the mark is used up.
    bool takeResume();

private:
    QCoro::Task<std::optional<UpdateInfo>> _look();
    QCoro::Task<std::optional<QString>> _install(bool* markWritten, bool* wasInUse);
    // No more offers of `version` until the next start: its installer did not start.
    void _forget(const QString& version);

    std::unique_ptr<Updater> _updater;
    const Storage& _storage;
    Host _host;
    UpdateSchedule _schedule;
    SharedTask<std::optional<UpdateInfo>> _looking;
    bool _progressShown = false;
};

} // namespace torrelin
