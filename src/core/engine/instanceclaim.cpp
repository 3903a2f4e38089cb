/*
 * Settles which running copy owns the proxy cores and the system proxy, by an exclusive lock on a
 * file in the run directory. take() comes first: its success makes the claim sole and arms
 * clearLeftovers(), which then does its clean-up once and is a no-op until another successful
 * take. After a refused take the caller withdraws the claim with standAside(), because the claim
 * starts out sole.
 */
#include "core/engine/instanceclaim.h"

#include "core/base/log.h"
#include "core/base/startclock.h"
#include "core/engine/logtags.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <filesystem>

namespace torrelin {

// With a saved state and proxyOn false, a sole copy gets true and a second copy gets false.
bool mayRestoreProxy(bool proxyOn, bool sole, bool savedStateExists) {
    return proxyOn || (sole && savedStateExists);
}

std::optional<QString> logonCommand(bool startWithWindows, const QString& exe) {
    if (startWithWindows) {
        return std::nullopt; // the autostart entry already starts the program at logon
    }
    const QString base = QFileInfo(exe).fileName().toLower();
    // Only the shipped program may be started at logon; test and development hosts never.
    if (base != QStringLiteral("torrelin.exe") && base != QStringLiteral("torrelin")) {
        return std::nullopt;
    }
    // The quotes keep a path with spaces as one argument, ahead of the --minimized switch.
    return QStringLiteral("\"") + QDir::toNativeSeparators(exe) + QStringLiteral("\" --minimized");
}

// Only a lock seen held elsewhere gives false. A folder or lock error is logged and gives true
// with no lock stored, so the caller still becomes sole.
bool InstanceClaim::_acquire() {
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
    _lock = std::move(attempt.value().lock);
    return true;
}

bool InstanceClaim::take() {
    const bool acquired = _acquire();
    startclock::mark("lock");
    if (!acquired) {
        return false;
    }
    _sole = true;
    _xray.setKeepsPidFile(true);
    _leftoversDue = true;
    return true;
}

void InstanceClaim::standAside() {
    _sole = false;
    _xray.setKeepsPidFile(false);
}

bool InstanceClaim::mayRestoreProxy(bool proxyOn) const {
    // The saved state is looked for only when it decides.
    return proxyOn || torrelin::mayRestoreProxy(proxyOn, _sole,
                                                _storage.exists(QString::fromLatin1(SysProxy::kStateFile)));
}

void InstanceClaim::clearLeftovers() {
    if (!_leftoversDue) {
        return;
    }
    _leftoversDue = false;
    QElapsedTimer clock;
    clock.start();
    _xray.killLeftovers();
    startclock::after("leftover sweep", clock.nsecsElapsed());
    clock.restart();
    _proxy.restoreIfStale();
    startclock::after("stale-proxy check", clock.nsecsElapsed());
}

} // namespace torrelin
