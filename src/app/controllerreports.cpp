// The controller's background duties: problem reports, the freeze detector and the silent
// update while nobody is at the keyboard.
#include "app/controller.h"

#include "app/controllerutil.h"
#include "core/base/async.h"
#include "core/base/log.h"

#include <cmath>

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

namespace {

// Rounds to one decimal place and writes a dot whatever the system locale: 9.96 becomes "10.0" and
// 48 becomes "48.0".
QString dotDecimal(double value) {
    return QString::number(std::round(value * 10) / 10, 'f', 1);
}

} // namespace

// Sends one problem report unless the same key was reported within the repeat interval. Arguments
// are taken by value because callers launch the task and return without waiting for it.
QCoro::Task<void> AppController::sendReport(QString kind, QString title, QString detail,
                                            std::optional<QString> key) {
    auto account = api();
    if (!account) {
        co_return;
    }
    // By default reports are grouped by kind and title. A caller whose title varies passes its own
    // key.
    const QString reportKey = key.value_or(kind + u':' + title);
    const QDateTime now = _now();
    if (const auto it = _reportTimes.constFind(reportKey); it != _reportTimes.cend()) {
        const qint64 since = it->msecsTo(now);
        // A negative difference means the clock was set back; the report then goes out instead of
        // being held until the clock catches up.
        if (since >= 0 && since < _o.timing.reportRepeat.count()) {
            co_return;
        }
    }
    // Recorded before the send, so a second report with this key is stopped while the first is
    // still in flight, and a failed send also counts towards the interval.
    _reportTimes.insert(reportKey, now);
    QString logText;
    try {
        logText = _engine.reportText();
    } catch (...) {
        // A log that cannot be built does not stop the report; it goes out with an empty log.
        logText.clear();
    }
    // Titles and details carry error texts, which may quote a link with its key.
    Json fields = Json::object();
    fields["kind"] = kind.toStdString();
    fields["title"] = log.redact(title).toStdString();
    fields["detail"] = log.redact(detail).toStdString();
    fields["log"] = log.redact(logText).toStdString();
    fields["app_version"] = _o.build.appVersion.toStdString();
    fields["os"] = _o.device.os.toStdString();
    fields["model"] = _o.device.model.toStdString();
    fields["hwid"] = _o.device.shortHwid().toStdString();
    fields["phase"] = name(_state.phase).toStdString();
    // Missing values are sent as empty strings, so the report carries the same set of fields in
    // every state.
    fields["route"] = _state.route.value_or(QString()).toStdString();
    fields["mbps"] = _state.downMbps ? dotDecimal(*_state.downMbps).toStdString() : std::string();
    fields["network"] = _state.network.value_or(QString()).toStdString();
    try {
        co_await account->report(std::move(fields));
    } catch (...) {
        debugLine(QStringLiteral("report: ") + errorText(std::current_exception()));
    }
}

void AppController::reportCrash(const QString& error, const QString& stack) {
    // Keeps the first 25 lines of the stack. The title is cut to 200 characters and forms part of
    // the default key, so the same crash repeated is held back by sendReport.
    const QString detail = stack.split(u'\n').mid(0, 25).join(u'\n');
    launch(sendReport(QStringLiteral("crash"), error.left(200), detail), QStringLiteral("report"));
}

void AppController::freezeTick() {
    const qint64 now = _freezeClock();
    // The lag is the time beyond the expected period. With a period of 1,000 ms, a tick at 10,000
    // followed by one at 15,000 gives 4,000.
    const qint64 lag = now - _lastFreezeTick - _o.timing.freezeTick.count();
    _lastFreezeTick = now;
    // Both bounds are exclusive: short jitter is ignored, and so is a gap as long as freezeMax or
    // longer.
    if (lag > _o.timing.freezeMin.count() && lag < _o.timing.freezeMax.count()) {
        // The title holds whole seconds (4,700 ms reads as 4), so a fixed key is needed for
        // freezes of different length to share one repeat interval.
        launch(sendReport(QStringLiteral("freeze"),
                          QStringLiteral("Приложение не отвечало ") + QString::number(lag / 1000) +
                              QStringLiteral(" с"),
                          QString(), QStringLiteral("freeze")),
               QStringLiteral("report"));
    }
}

// Compares the previous state with the new one and reacts mostly to transitions, so repeated
// updates within one phase do not launch the same work again.
void AppController::_automaticReports(const ConnState& old, const ConnState& now) {
    if (_o.demo) {
        return;
    }
    if (isConnected(now.phase) && !isConnected(old.phase)) {
        launch(_firstConnection(), QStringLiteral("connected"));
    }
    // Being offline or behind a Wi-Fi sign-in page is not reported as an error.
    if (now.phase == VpnPhase::error && old.phase != VpnPhase::error && now.errorKind != ErrorKind::offline &&
        now.errorKind != ErrorKind::captive) {
        launch(sendReport(QStringLiteral("error"),
                          now.errorTitle.value_or(QStringLiteral("Ошибка подключения")),
                          now.errorText.value_or(QString())),
               QStringLiteral("report"));
    }
    // since identifies the connection: remembering it gives one report per connection, even if
    // later readings change the title from 9.1 to 8.7. A speed of exactly 10 is not low.
    if (isConnected(now.phase) && now.downMbps && *now.downMbps < 10 && now.since != _lowSpeedSince) {
        _lowSpeedSince = now.since;
        launch(sendReport(QStringLiteral("low_speed"), QStringLiteral("Низкая скорость ") +
                                                           dotDecimal(*now.downMbps) +
                                                           QStringLiteral(" Мбит/с")),
               QStringLiteral("report"));
    }
}

QCoro::Task<void> AppController::_firstConnection() {
    UiPrefs& prefs = *_o.prefs;
    if (!prefs.connectedReported) {
        // Saved before the call, so a call that fails is not repeated on later connections.
        prefs.connectedReported = true;
        prefs.save();
        if (auto account = api()) {
            try {
                co_await account->connected();
            } catch (...) {
                debugLine(QStringLiteral("connected: ") + errorText(std::current_exception()));
            }
        }
    }
    if (!prefs.notifAsked && _o.push) {
        prefs.notifAsked = true;
        prefs.save();
        try {
            // The answer is dropped here because refreshNotifState asks again and stores it.
            co_await _o.push->enabled();
        } catch (...) {
            debugLine(QStringLiteral("notifications: ") + errorText(std::current_exception()));
        }
        co_await refreshNotifState();
    }
}

QCoro::Task<void> AppController::autoUpdateTick() {
    // Nothing starts without an offer and a desktop, during another installation, or while a
    // connection is being set up.
    if (!_state.update || !_desktop || _installing || _state.updateProgress ||
        _state.phase == VpnPhase::connecting) {
        co_return;
    }
    const auto idle = co_await _desktop->userIdle();
    const bool hidden = _desktop->windowHidden();
    const bool away = idle && *idle >= _o.timing.idleBeforeUpdate;
    // A mandatory update does not wait. Otherwise the user must be away, or the window must be
    // hidden with no connection up: a hidden window over a live tunnel still waits for the idle
    // time.
    if (!_state.update->mandatory && !away && (!hidden || isConnected(_state.phase))) {
        co_return;
    }
    log.i(QStringLiteral("update"),
          QStringLiteral("ставлю ") + _state.update->version + QStringLiteral(" сам (без дела: ") +
              (idle ? QString::number(idle->count() / 60'000) : QStringLiteral("?")) +
              QStringLiteral(" мин, окно ") +
              (hidden ? QStringLiteral("спрятано") : QStringLiteral("на экране")) + u')');
    UiPrefs& prefs = *_o.prefs;
    // Written before installing, because a successful installation may replace the running
    // application. takeQuietUpdate reads this mark.
    prefs.quietUpdateAt = _now();
    prefs.quietUpdateVisible = !hidden;
    prefs.save();
    const auto message = co_await installUpdate();
    // A message means the update was not installed, so the mark is withdrawn.
    if (message) {
        prefs.quietUpdateAt.reset();
        prefs.save();
        log.w(QStringLiteral("update"), QStringLiteral("само не поставилось: ") + *message);
    }
}

// Tells whether a recent automatic update ran with the window hidden. The answer is given once:
// the call clears the mark, and a second call returns false.
bool AppController::takeQuietUpdate() {
    UiPrefs& prefs = *_o.prefs;
    if (!prefs.quietUpdateAt) {
        return false;
    }
    const qint64 since = prefs.quietUpdateAt->msecsTo(_now());
    // A negative age, from a clock set back, does not count as fresh; neither does one equal to
    // the limit.
    const bool quiet = !prefs.quietUpdateVisible && since >= 0 && since < _o.timing.quietUpdateFresh.count();
    prefs.quietUpdateAt.reset();
    prefs.quietUpdateVisible = true;
    prefs.save();
    return quiet;
}

} // namespace torrelin
