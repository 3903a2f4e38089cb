/*
 * Sends error, low-speed, freeze and crash reports to the service, and also hands out the log text
 * and opens its folder. `stateChanged` lets `automaticReports` pick what a new state calls for,
 * while a timer drives `freezeTick`; both start `send`, as `crash` does. `send` drops repeats by
 * key, adds the engine's log and has `reportFields` redact the free texts before the account's API
 * gets them. Failures are logged, not thrown, so reporting does not disturb the caller.
 */
#include "app/reports.h"

#include "app/controller.h"
#include "app/controllerutil.h"
#include "core/base/async.h"
#include "core/base/log.h"

#include <cmath>

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

namespace {

// Rounding first takes halves away from zero: 7.25 becomes 72.5, then 73, then "7.3".
// `QString::number` writes a dot whatever the system's locale.
QString dotDecimal(double value) {
    return QString::number(std::round(value * 10) / 10, 'f', 1);
}

} // namespace

QList<ReportRequest> automaticReports(const ConnState& old, const ConnState& now,
                                      const std::optional<QDateTime>& lowSpeedSince) {
    QList<ReportRequest> reports;
    // Only the step into the error phase counts; a second error straight after the first is not
    // reported.
    if (now.phase == VpnPhase::error && old.phase != VpnPhase::error && now.errorKind != ErrorKind::offline &&
        now.errorKind != ErrorKind::captive) {
        reports.append({QStringLiteral("error"),
                        now.errorTitle.value_or(QStringLiteral("Ошибка подключения")),
                        now.errorText.value_or(QString())});
    }
    // `since` stands for the connection: once a slow one is reported, the caller passes the same
    // value back and later low readings are skipped until it changes. 9.9 is low, 10 is not.
    if (isConnected(now.phase) && now.downMbps && *now.downMbps < 10 && now.since != lowSpeedSince) {
        reports.append(
            {QStringLiteral("low_speed"),
             QStringLiteral("Низкая скорость ") + dotDecimal(*now.downMbps) + QStringLiteral(" Мбит/с"),
             QString()});
    }
    return reports;
}

Json reportFields(const ReportRequest& report, const QString& logText, const QString& appVersion,
                  const DeviceInfo& device, const ConnState& state) {
    // Titles and details carry error texts, which may quote a link with its key.
    Json fields = Json::object();
    fields["kind"] = report.kind.toStdString();
    fields["title"] = log.redact(report.title).toStdString();
    fields["detail"] = log.redact(report.detail).toStdString();
    fields["log"] = log.redact(logText).toStdString();
    fields["app_version"] = appVersion.toStdString();
    fields["os"] = device.os.toStdString();
    fields["model"] = device.model.toStdString();
    fields["hwid"] = device.shortHwid().toStdString();
    fields["phase"] = name(state.phase).toStdString();
    // Absent values go out as empty strings, so an unknown speed cannot be taken for 0.0.
    fields["route"] = state.route.value_or(QString()).toStdString();
    fields["mbps"] = state.downMbps ? dotDecimal(*state.downMbps).toStdString() : std::string();
    fields["network"] = state.network.value_or(QString()).toStdString();
    return fields;
}

Reports::Reports(AppController& controller) : _c(controller) {
    _lastFreezeTick = _freezeClock();
    _freezeTimer.setInterval(_c.options().timing.freezeTick);
    QObject::connect(&_freezeTimer, &QTimer::timeout, &_freezeTimer, [this] { freezeTick(); });
}

qint64 Reports::_freezeClock() const {
    // The detector ticks all the time, hidden too: the plain clock spares it a time-zone lookup.
    const auto& now = _c.options().now;
    return now ? now().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

void Reports::startFreezeDetector() {
    // The detector measures from its own start: a slow engine start is no frozen window.
    _lastFreezeTick = _freezeClock();
    _freezeTimer.start();
}

QCoro::Task<void> Reports::send(QString kind, QString title, QString detail, std::optional<QString> key) {
    // Checked before the key is noted, so a report made without an account does not hold back a
    // later one.
    auto account = _c.account().api();
    if (!account) {
        co_return;
    }
    // Without a key of its own a report is told apart by kind and title. Freezes pass a fixed key,
    // because their title holds the changing number of seconds.
    const QString reportKey = key.value_or(kind + u':' + title);
    const QDateTime now = _c.now();
    if (const auto it = _sentAt.constFind(reportKey); it != _sentAt.cend()) {
        const qint64 since = it->msecsTo(now);
        // A negative gap means the clock was set back; the report is then sent instead of waiting
        // for the old time to come round.
        if (since >= 0 && since < _c.options().timing.reportRepeat.count()) {
            co_return;
        }
    }
    // Noted before the `co_await`, so a second call during sending counts as a repeat. A failed
    // send therefore also blocks its key for the period.
    _sentAt.insert(reportKey, now);
    QString logText;
    try {
        logText = _c.engine().reportText();
    } catch (...) {
        // A report is still sent when the log cannot be read, just without it.
        logText.clear();
    }
    const auto& o = _c.options();
    Json fields =
        reportFields({kind, title, detail}, logText, o.build.appVersion, o.device, _c.status().state());
    try {
        co_await account->report(std::move(fields));
    } catch (...) {
        debugLine(QStringLiteral("report: ") + errorText(std::current_exception()));
    }
}

void Reports::crash(const QString& error, const QString& stack) {
    const QString detail = stack.split(u'\n').mid(0, 25).join(u'\n');
    launch(send(QStringLiteral("crash"), error.left(200), detail), QStringLiteral("report"));
}

QString Reports::text() {
    try {
        return _c.engine().reportText();
    } catch (...) {
        return QStringLiteral("Torrelin ") + _c.options().build.appVersion +
               QStringLiteral(" — отчёт недоступен: ") + errorText(std::current_exception());
    }
}

void Reports::openLogDir() {
    if (_c.options().demo) {
        return;
    }
    try {
        Desktop* desktop = _c.desktop();
        if (!desktop || !desktop->openFolder(_c.engine().logDir())) {
            debugLine(QStringLiteral("openLogDir failed: не открылась папка"));
        }
    } catch (...) {
        debugLine(QStringLiteral("openLogDir failed: ") + errorText(std::current_exception()));
    }
}

void Reports::freezeTick() {
    const auto& timing = _c.options().timing;
    const qint64 now = _freezeClock();
    // A blocked event loop delays the timer, and the lag is what exceeds one interval: with a tick
    // of 1000 ms, 6900 ms between ticks is a lag of 5900 ms, shown as 5 s. Gaps of `freezeMax` or
    // more are ignored, as a computer waking from sleep can cause them.
    const qint64 lag = now - _lastFreezeTick - timing.freezeTick.count();
    _lastFreezeTick = now;
    if (lag > timing.freezeMin.count() && lag < timing.freezeMax.count()) {
        launch(send(QStringLiteral("freeze"),
                    QStringLiteral("Приложение не отвечало ") + QString::number(lag / 1000) +
                        QStringLiteral(" с"),
                    QString(), QStringLiteral("freeze")),
               QStringLiteral("report"));
    }
}

void Reports::stateChanged(const ConnState& old, const ConnState& now) {
    if (_c.options().demo) {
        return;
    }
    if (isConnected(now.phase) && !isConnected(old.phase)) {
        launch(_firstConnection(), QStringLiteral("connected"));
    }
    for (const ReportRequest& report : automaticReports(old, now, _lowSpeedSince)) {
        if (report.kind == u"low_speed") {
            // Remembered even if `send` then drops the report, so this connection is not picked
            // again.
            _lowSpeedSince = now.since;
        }
        launch(send(report.kind, report.title, report.detail), QStringLiteral("report"));
    }
}

QCoro::Task<void> Reports::_firstConnection() {
    UiPrefs& prefs = _c.prefs();
    if (!prefs.connectedReported) {
        // Saved before the call, so the service is told at most once, even if the call fails or
        // there is no account.
        prefs.connectedReported = true;
        prefs.save();
        if (auto account = _c.account().api()) {
            try {
                co_await account->connected();
            } catch (...) {
                debugLine(QStringLiteral("connected: ") + errorText(std::current_exception()));
            }
        }
    }
    // Reached on every new connection; `askOnce` keeps its own flag.
    co_await _c.notifications().askOnce();
}

} // namespace torrelin
