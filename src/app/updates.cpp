/*
 * Checks for and installs updates through the engine, and on a timer installs a known update
 * unasked when the moment suits. check() and install() each raise a flag that turns away a second
 * call while the first waits, and emit the controller's change signal when it moves. autoTick()
 * goes through install() and leaves a note in the prefs, which takeQuiet() reads and clears.
 */
#include "app/updates.h"

#include "app/controller.h"
#include "app/controllerutil.h"
#include "core/base/async.h"
#include "core/base/log.h"

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

// Unknown idle time counts as not away. With a 10-minute limit, 12 idle minutes install even while
// connected; a hidden, connected window idle for 3 minutes waits unless the update is mandatory.
bool installsQuietly(const QuietUpdateMoment& moment, std::chrono::milliseconds idleBeforeUpdate) {
    const bool away = moment.idle && *moment.idle >= idleBeforeUpdate;
    return moment.mandatory || away || (moment.hidden && !moment.connected);
}

Updates::Updates(AppController& controller) : _c(controller) {
    _timer.setInterval(_c.options().timing.autoUpdateTick);
    QObject::connect(&_timer, &QTimer::timeout, &_timer,
                     [this] { launch(autoTick(), QStringLiteral("update")); });
}

QCoro::Task<std::optional<UpdateInfo>> Updates::check() {
    if (_checking) {
        co_return std::nullopt;
    }
    _checking = true;
    emit _c.changed();
    std::optional<UpdateInfo> found;
    try {
        found = co_await _c.engine().checkUpdate();
    } catch (...) {
        debugLine(QStringLiteral("checkUpdate failed: ") + errorText(std::current_exception()));
    }
    _checking = false;
    emit _c.changed();
    co_return found;
}

QCoro::Task<std::optional<QString>> Updates::install() {
    if (_installing) {
        co_return std::nullopt;
    }
    _installing = true;
    emit _c.changed();
    std::optional<QString> message;
    try {
        message = co_await _c.engine().installUpdate();
    } catch (...) {
        message = QStringLiteral("Не получилось обновить: ") + errorText(std::current_exception());
    }
    if (!message && _c.desktop()) {
        // The installer runs and replaces the program; the flag stays up until the end.
        _c.desktop()->exitApp();
        co_return std::nullopt;
    }
    _installing = false;
    emit _c.changed();
    co_return message;
}

QCoro::Task<void> Updates::autoTick() {
    const ConnState& state = _c.status().state();
    Desktop* desktop = _c.desktop();
    if (!state.update || !desktop || _installing || state.updateProgress ||
        state.phase == VpnPhase::connecting) {
        co_return;
    }
    const auto idle = co_await desktop->userIdle();
    // The state may have moved while the system answered.
    const ConnState& now = _c.status().state();
    // The desktop is asked for again too, since the pointer taken before the wait may be out of
    // date.
    desktop = _c.desktop();
    if (!now.update || !desktop) {
        co_return;
    }
    const bool hidden = desktop->windowHidden();
    const QuietUpdateMoment moment{now.update->mandatory, idle, hidden, isConnected(now.phase)};
    if (!installsQuietly(moment, _c.options().timing.idleBeforeUpdate)) {
        co_return;
    }
    log.i(QStringLiteral("update"),
          QStringLiteral("ставлю ") + now.update->version + QStringLiteral(" сам (без дела: ") +
              (idle ? QString::number(idle->count() / 60'000) : QStringLiteral("?")) +
              QStringLiteral(" мин, окно ") +
              (hidden ? QStringLiteral("спрятано") : QStringLiteral("на экране")) + u')');
    UiPrefs& prefs = _c.prefs();
    // Saved before install(), since a successful install ends the program and leaves no later
    // chance to write.
    prefs.quietUpdateAt = _c.now();
    prefs.quietUpdateVisible = !hidden;
    prefs.save();
    const auto message = co_await install();
    // A message means the program is still running, so the note is withdrawn; otherwise
    // takeQuiet() could take the failed try for an update.
    if (message) {
        prefs.quietUpdateAt.reset();
        prefs.save();
        log.w(QStringLiteral("update"), QStringLiteral("само не поставилось: ") + *message);
    }
}

bool Updates::takeQuiet() {
    UiPrefs& prefs = _c.prefs();
    if (!prefs.quietUpdateAt) {
        return false;
    }
    // With a freshness limit of 120000 ms, a hidden install 30000 ms ago counts as quiet; at
    // 120000 ms it does not, nor when the clock went back and `since` is negative.
    const qint64 since = prefs.quietUpdateAt->msecsTo(_c.now());
    const bool quiet =
        !prefs.quietUpdateVisible && since >= 0 && since < _c.options().timing.quietUpdateFresh.count();
    prefs.quietUpdateAt.reset();
    prefs.quietUpdateVisible = true;
    prefs.save();
    return quiet;
}

} // namespace torrelin
