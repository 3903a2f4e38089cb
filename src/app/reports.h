#pragma once

#include "core/base/deviceinfo.h"
#include "core/base/json.h"
#include "core/base/models.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>

#include <optional>

namespace torrelin {

class AppController;

// One problem report, before it is dressed with the device and the log.
struct ReportRequest {
    QString kind;
    QString title;
    QString detail;

    bool operator==(const ReportRequest&) const = default;
};

// The reports a change of state raises by itself. `lowSpeedSince` is the connection a slow
// speed was last reported for, so one connection reports it once.
QList<ReportRequest> automaticReports(const ConnState& old, const ConnState& now,
                                      const std::optional<QDateTime>& lowSpeedSince);

// The fields the service stores, with every link's key taken out of the texts.
Json reportFields(const ReportRequest& report, const QString& log, const QString& appVersion,
                  const DeviceInfo& device, const ConnState& state);

// Problem reports to the service, at most one per key in the repeat window, and the freeze
// detector that raises one when the window stopped answering.
class Reports {
public:
    explicit Reports(AppController& controller);

    void startFreezeDetector();
    QCoro::Task<void> send(QString kind, QString title, QString detail = {},
                           std::optional<QString> key = std::nullopt);
    void crash(const QString& error, const QString& stack);
    // The engine's report for the user to copy, or a line saying why there is none.
    QString text();
    void openLogDir();
    void freezeTick();
    // The reports and first-connection duties of a change of state.
    void stateChanged(const ConnState& old, const ConnState& now);

private:
    qint64 _freezeClock() const;
    QCoro::Task<void> _firstConnection();

    AppController& _c;
    QTimer _freezeTimer;
    qint64 _lastFreezeTick = 0; // ms since the epoch
    QHash<QString, QDateTime> _sentAt;
    std::optional<QDateTime> _lowSpeedSince;
};

} // namespace torrelin
