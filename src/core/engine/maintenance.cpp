// What keeps the engine healthy around the connection: the update schedule and the install
// with a reconnect afterwards, the resume mark, the instance lock, the logon command that
// repairs a stale proxy, the likely route of a mode, the captive-portal wording of a failed
// sign-in, the core's short version and the user's connection diagnostics.

#include "core/base/log.h"
#include "core/engine/diagnostics.h"
#include "core/engine/engine.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>

namespace torrelin {

namespace {

const QString kResume = QStringLiteral("resume.json");

} // namespace

// ---- instance lock

bool VpnEngine::_acquireInstanceLock() {
    const QString dir = _storage.runDir();
    if (!QDir().mkpath(dir)) {
        log.w(logtag::app, QStringLiteral("блокировка копии: нет папки ") + dir);
        return true;
    }
    auto attempt = platform::lockFileExclusive(
        std::filesystem::path(QDir(dir).filePath(QStringLiteral("engine.lock")).toStdU16String()));
    if (!attempt) {
        log.w(logtag::app,
              QStringLiteral("блокировка копии: ") + QString::fromStdString(attempt.error().text()));
        return true;
    }
    if (attempt->heldElsewhere) {
        return false;
    }
    _instance.lock = std::move(attempt.value().lock);
    return true;
}

bool VpnEngine::_mayRestoreProxy() const {
    // A saved state left by a crash is ours to restore; one another copy keeps is not.
    return _proxyOn || (_instance.sole && _storage.exists(QString::fromLatin1(SysProxy::kStateFile)));
}

// ---- resume after an update

bool VpnEngine::_takeResume() {
    if (!_storage.exists(kResume)) {
        return false;
    }
    const auto mark = _storage.readJson(kResume);
    _storage.remove(kResume);
    const bool wanted = mark && _updater->resumeWanted(*mark, _now().toUTC());
    log.i(logtag::update, wanted ? QStringLiteral("после обновления — включаем VPN, как было")
                                 : QStringLiteral("старая отметка возобновления — пропускаю"));
    return wanted;
}

// ---- logon guard

std::optional<QString> VpnEngine::_restoreCommand() const {
    if (_settings.startWithWindows) {
        return std::nullopt; // the autostart entry already starts the program at logon
    }
    const QString exe = QCoreApplication::applicationFilePath();
    const QString base = QFileInfo(exe).fileName().toLower();
    // Only the shipped program may be started at logon; test and development hosts never.
    if (base != QStringLiteral("torrelin.exe") && base != QStringLiteral("torrelin")) {
        return std::nullopt;
    }
    return QStringLiteral("\"") + QDir::toNativeSeparators(exe) + QStringLiteral("\" --minimized");
}

// ---- likely route

std::optional<Profile> VpnEngine::_guessProfile(RouteMode mode) const {
    if (!_sub) {
        return std::nullopt;
    }
    const std::optional<QString> country = mode == RouteMode::europe ? _settings.country : std::nullopt;
    const QList<Profile> list = Selector::candidates(*_sub, mode, country);
    if (const auto best = _selector->cachedBest(mode, country, list)) {
        return _sub->byRemarks(best->remarks);
    }
    if (!list.isEmpty()) {
        return list.first();
    }
    const QList<Profile> usable = _sub->usable();
    return usable.isEmpty() ? std::nullopt : std::optional<Profile>(usable.first());
}

// ---- sign-in on a captive network

QCoro::Task<QString> VpnEngine::_loginNetError(QString message) {
    try {
        const NetCheck check = co_await _probe->checkNetwork(false, false);
        if (check.status == NetStatus::captive) {
            co_return QStringLiteral(
                "Wi-Fi просит войти. Откройте страницу входа сети (метро, кафе, отель), пройдите "
                "её и попробуйте ещё раз.");
        }
    } catch (...) {
        // The original message stands.
    }
    co_return message;
}

// ---- the core's version

// ---- update schedule and check

void VpnEngine::_scheduleUpdateChecks() {
    _updates.start(_setup.timing.updateFirst, _setup.timing.updatePeriod, this, [this](bool first) {
        if (_closing) {
            return;
        }
        if (first && !_updates.installing) {
            _updater->cleanupDownloads();
        }
        const auto check = [](VpnEngine* self) -> QCoro::Task<void> { co_await self->_checkUpdate(); };
        launch(check(this), logtag::update);
    });
}

QCoro::Task<std::optional<UpdateInfo>> VpnEngine::_checkUpdate() {
    // A second caller while a check runs gets the same answer.
    return _checkingUpdate.run([this] { return _doCheckUpdate(); });
}

QCoro::Task<std::optional<UpdateInfo>> VpnEngine::_doCheckUpdate() {
    const std::optional<UpdateInfo> previous = _draft.update;
    try {
        std::optional<UpdateInfo> info = co_await _updater->check();
        if (_updater->lastError()) {
            co_return _draft.update; // a failed check keeps what was known
        }
        if (info && !_updates.mayOffer(info->version)) {
            info.reset(); // its installer did not start here; offering it again would only repeat that
        }
        // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
        // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
        const auto version = [](const std::optional<UpdateInfo>& u) {
            return u ? std::optional<QString>(u->version) : std::nullopt;
        };
        // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
        // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
        const auto digest = [](const std::optional<UpdateInfo>& u) {
            return u ? std::optional<QString>(u->sha256) : std::nullopt;
        };
        const bool changed = version(info) != version(_draft.update) || digest(info) != digest(_draft.update);
        _draft.update = info;
        if (changed) {
            _publish();
        }
        co_return info;
    } catch (...) {
        log.e(logtag::update, QStringLiteral("проверка: ") + failureText(std::current_exception()));
    }
    co_return previous;
}

QCoro::Task<std::optional<UpdateInfo>> VpnEngine::checkUpdate() {
    return _checkUpdate();
}

// ---- install

bool VpnEngine::_vpnInUse() const {
    return _connected() || _draft.phase == VpnPhase::connecting ||
           (_draft.phase == VpnPhase::error && !_noticeError && (_retryTimer || _netWaitTimer));
}

QCoro::Task<std::optional<QString>> VpnEngine::installUpdate() {
    return _installUpdate();
}

QCoro::Task<std::optional<QString>> VpnEngine::_installUpdate() {
    if (_updates.installing) {
        co_return updateAnswerText(UpdateAnswer::alreadyDownloading);
    }
    _updates.installing = true;
    bool markWritten = false;
    bool wasInUse = false;
    std::optional<QString> result;
    try {
        result = co_await _doInstallUpdate(&markWritten, &wasInUse);
    } catch (...) {
        log.e(logtag::update, QStringLiteral("установка: ") + failureText(std::current_exception()));
        _closing = false;
        if (markWritten) {
            _storage.remove(kResume);
        }
        if (wasInUse) {
            launch(connect(), QStringLiteral("connect"));
        }
        result = updateAnswerText(UpdateAnswer::installFailed);
    }
    _updates.installing = false;
    if (_draft.updateProgress) {
        _draft.updateProgress.reset();
        _publish();
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> VpnEngine::_doInstallUpdate(bool* markWritten, bool* wasInUse) {
    if (!_updater->canInstall()) {
        co_return _updater->launchFailure();
    }
    const std::optional<UpdateInfo> info = co_await _checkUpdate();
    if (!info) {
        if (_updates.refusedAny() && !_updater->lastError()) {
            co_return _updater->launchFailure();
        }
        co_return _updater->lastError().value_or(updateAnswerText(UpdateAnswer::upToDate));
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
        _forgetUpdate(info->version);
        co_return cannot;
    }
    if (_vpnInUse()) {
        *wasInUse = true;
        *markWritten =
            _storage.writeJson(kResume, Json{{"connect", true}, {"at", isoUtc(_now()).toStdString()}});
        log.i(
            logtag::update,
            QStringLiteral("VPN был включён — выключаю на время установки, после обновления включится сам"));
        co_await disconnect();
    }
    _closing = true; // nothing reconnects, retries or checks while the installer starts
    const std::optional<QString> failed = _updater->launch(*path);
    if (!failed) {
        co_return std::nullopt; // the installer runs; the application exits
    }
    _closing = false;
    _forgetUpdate(info->version);
    if (*markWritten) {
        _storage.remove(kResume);
    }
    // Reconnect whenever the VPN was on, even if the mark could not be written: the user
    // must not be left unprotected because an installer failed to start.
    if (*wasInUse) {
        log.i(logtag::update, QStringLiteral("установщик не запустился — включаю VPN обратно"));
        launch(connect(), QStringLiteral("connect"));
    }
    co_return failed;
}

void VpnEngine::_forgetUpdate(const QString& version) {
    log.w(logtag::update, QStringLiteral("установщик ") + version +
                              QStringLiteral(" не запустился — до перезапуска не предлагаем"));
    _updates.refuse(version);
    if (_draft.update && _draft.update->version == version) {
        _draft.update.reset();
        _publish();
    }
}

// ---- diagnostics

QCoro::Task<QList<DiagStep>> VpnEngine::diagnose() {
    clearLeftovers(); // its probe cores go in the pid file too
    return _diagnose();
}

QCoro::Task<TunnelFacts> VpnEngine::_throughTunnel(quint16 port) {
    TunnelFacts facts;
    const HttpProbe probe = co_await _probe->via204(port);
    if (probe.ok) {
        facts.answerMs = probe.ms;
        const std::optional<double> mbps = co_await _probe->speedMbps(port);
        facts.mbps = mbps;
    }
    // Both addresses are asked for at once.
    auto directTask = _probe->publicIp();
    auto tunnelTask = _probe->publicIp(port);
    const std::optional<QString> direct = co_await std::move(directTask);
    const std::optional<QString> through = co_await std::move(tunnelTask);
    facts.directIp = direct;
    facts.tunnelIp = through;
    log.i(logtag::diag, QStringLiteral("IP: напрямую ") + Probe::maskIp(facts.directIp) +
                            QStringLiteral(", через VPN ") + Probe::maskIp(facts.tunnelIp));
    co_return facts;
}

QCoro::Task<QList<DiagStep>> VpnEngine::_diagnose() {
    QList<DiagStep> steps;
    _diagnosing = true;
    log.i(logtag::diag, QStringLiteral("— проверка соединения —"));
    try {
        // A route swap or restart in progress ends first; a time-out is no reason to stop.
        co_await _waitIdle(&_opChain, std::chrono::seconds(15));

        const NetCheck check = co_await _probe->checkNetwork();
        const NetStatus st = check.status;
        steps << networkLines(check);
        for (const DiagStep& step : std::as_const(steps)) {
            if (step.title == QStringLiteral("Вход в Wi-Fi")) {
                log.w(logtag::diag, QStringLiteral("страница входа в Wi-Fi: ") + step.detail);
            }
        }

        const auto main = (*_xray)[QStringLiteral("main")];
        const bool live = _connected() && main && main->alive() && _profile;
        const std::optional<Profile> profile =
            live ? _profile : _guessProfile(st == NetStatus::jammed ? RouteMode::bypass : RouteMode::europe);
        const auto endpoint = profile ? profile->primary() : std::nullopt;
        std::optional<qint64> serverMs;
        if (endpoint) {
            serverMs = co_await _probe->tcpPing(endpoint->host, static_cast<quint16>(endpoint->port));
        }
        steps << serverLine(endpoint.has_value(), serverMs);

        std::optional<TunnelFacts> tunnel;
        if (live) {
            const TunnelFacts facts = co_await _throughTunnel(_httpPort);
            tunnel = facts;
        } else if (profile) {
            // A temporary core on the selector's probe ports; the main instance stays untouched.
            const auto facts = co_await _selector->withProbe<TunnelFacts>(
                *profile, std::function<QCoro::Task<TunnelFacts>(quint16)>([this](quint16 port) {
                    return _throughTunnel(port);
                }),
                _settings.directDomains);
            TunnelFacts noCore;
            noCore.coreStarted = false;
            tunnel = facts.value_or(noCore);
        }
        steps << tunnelLines(tunnel);

        const auto version = co_await _xray->version();
        steps << coreLine(version);
        for (const DiagStep& s : std::as_const(steps)) {
            log.i(logtag::diag, (s.ok ? QStringLiteral("✓") : QStringLiteral("✗")) + QStringLiteral(" ") +
                                    s.title + QStringLiteral(": ") + s.detail);
        }
    } catch (...) {
        log.e(logtag::diag, failureText(std::current_exception()));
        steps << DiagStep{QStringLiteral("Проверка"), false, QStringLiteral("ошибка — см. журнал")};
    }
    _diagnosing = false;
    co_return steps;
}

} // namespace torrelin
