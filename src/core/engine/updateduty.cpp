#include "core/engine/updateduty.h"

#include "core/base/log.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"
#include "core/engine/wording.h"

namespace torrelin {

namespace {

const QString kResume = QStringLiteral("resume.json");

} // namespace

bool vpnInUse(VpnPhase phase, bool noticeError, bool retryArmed) {
    return isConnected(phase) || phase == VpnPhase::connecting ||
           (phase == VpnPhase::error && !noticeError && retryArmed);
}

bool offerChanged(const std::optional<UpdateInfo>& shown, const std::optional<UpdateInfo>& fresh) {
    if (shown.has_value() != fresh.has_value()) {
        return true;
    }
    return shown && (shown->version != fresh->version || shown->sha256 != fresh->sha256);
}

QString nothingToInstall(bool refusedAny, const std::optional<QString>& lookFailure,
                         const QString& launchFailure) {
    if (refusedAny && !lookFailure) {
        return launchFailure;
    }
    return lookFailure.value_or(updateAnswerText(UpdateAnswer::upToDate));
}

UpdateDuty::UpdateDuty(std::unique_ptr<Updater> updater, const Storage& storage, Host host)
    : _updater(std::move(updater)), _storage(storage), _host(std::move(host)) {
    _updater->onProgress = [this](double value) {
        _progressShown = true;
        _host.progress(value);
    };
}

void UpdateDuty::schedule(std::chrono::milliseconds first, std::chrono::milliseconds period,
                          QObject* context) {
    _schedule.start(first, period, context, [this](bool isFirst) {
        if (_host.closing()) {
            return;
        }
        if (isFirst && !_schedule.installing) {
            _updater->cleanupDownloads();
        }
        const auto look = [](UpdateDuty* self) -> QCoro::Task<void> { co_await self->check(); };
        launch(look(this), logtag::update);
    });
}

QCoro::Task<std::optional<UpdateInfo>> UpdateDuty::check() {
    return _looking.run([this] { return _look(); });
}

QCoro::Task<std::optional<UpdateInfo>> UpdateDuty::_look() {
    const std::optional<UpdateInfo> previous = _host.offered();
    try {
        std::optional<UpdateInfo> info = co_await _updater->check();
        if (_updater->lastError()) {
            co_return _host.offered(); // a failed check keeps what was known
        }
        if (info && !_schedule.mayOffer(info->version)) {
            info.reset(); // its installer did not start here; offering it again would only repeat that
        }
        _host.offer(info, offerChanged(_host.offered(), info));
        co_return info;
    } catch (...) {
        log.e(logtag::update, QStringLiteral("проверка: ") + failureText(std::current_exception()));
    }
    co_return previous;
}

bool UpdateDuty::takeResume() {
    if (!_storage.exists(kResume)) {
        return false;
    }
    const auto mark = _storage.readJson(kResume);
    _storage.remove(kResume);
    const bool wanted = mark && _updater->resumeWanted(*mark, _host.now().toUTC());
    log.i(logtag::update, wanted ? QStringLiteral("после обновления — включаем VPN, как было")
                                 : QStringLiteral("старая отметка возобновления — пропускаю"));
    return wanted;
}

QCoro::Task<std::optional<QString>> UpdateDuty::install() {
    if (_schedule.installing) {
        co_return updateAnswerText(UpdateAnswer::alreadyDownloading);
    }
    _schedule.installing = true;
    bool markWritten = false;
    bool wasInUse = false;
    std::optional<QString> result;
    try {
        result = co_await _install(&markWritten, &wasInUse);
    } catch (...) {
        log.e(logtag::update, QStringLiteral("установка: ") + failureText(std::current_exception()));
        _host.holdStill(false);
        if (markWritten) {
            _storage.remove(kResume);
        }
        if (wasInUse) {
            _host.reconnect();
        }
        result = updateAnswerText(UpdateAnswer::installFailed);
    }
    _schedule.installing = false;
    if (_progressShown) {
        _progressShown = false;
        _host.progress(std::nullopt);
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> UpdateDuty::_install(bool* markWritten, bool* wasInUse) {
    if (!_updater->canInstall()) {
        co_return _updater->launchFailure();
    }
    const std::optional<UpdateInfo> info = co_await check();
    if (!info) {
        co_return nothingToInstall(_schedule.refusedAny(), _updater->lastError(), _updater->launchFailure());
    }
    log.i(logtag::update, QStringLiteral("устанавливаем ") + info->version);
    const auto [path, error] = co_await _updater->download(*info);
    if (error) {
        co_return error;
    }
    if (!path) {
        co_return updateAnswerText(UpdateAnswer::downloadFailed);
    }
    // Whether the installer can start is known before the VPN goes off for it.
    if (const std::optional<QString> cannot = _updater->launchable(*path)) {
        _forget(info->version);
        co_return cannot;
    }
    if (_host.vpnInUse()) {
        *wasInUse = true;
        *markWritten =
            _storage.writeJson(kResume, Json{{"connect", true}, {"at", isoUtc(_host.now()).toStdString()}});
        log.i(
            logtag::update,
            QStringLiteral("VPN был включён — выключаю на время установки, после обновления включится сам"));
        co_await _host.disconnect();
    }
    _host.holdStill(true);
    const std::optional<QString> failed = _updater->launch(*path);
    if (!failed) {
        co_return std::nullopt; // the installer runs; the application exits
    }
    _host.holdStill(false);
    _forget(info->version);
    if (*markWritten) {
        _storage.remove(kResume);
    }
    // Reconnect whenever the VPN was on, even if the mark could not be written: the user
    // must not be left unprotected because an installer failed to start.
    if (*wasInUse) {
        log.i(logtag::update, QStringLiteral("установщик не запустился — включаю VPN обратно"));
        _host.reconnect();
    }
    co_return failed;
}

void UpdateDuty::_forget(const QString& version) {
    log.w(logtag::update, QStringLiteral("установщик ") + version +
                              QStringLiteral(" не запустился — до перезапуска не предлагаем"));
    _schedule.refuse(version);
    const std::optional<UpdateInfo> shown = _host.offered();
    if (shown && shown->version == version) {
        _host.offer(std::nullopt, true);
    }
}

} // namespace torrelin
