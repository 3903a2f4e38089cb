#pragma once

#include "core/base/models.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace torrelin {

// What the support report tells about the engine at the moment it is asked for.
struct ReportSnapshot {
    QString appVersion;
    QString os;
    QString model; // as the device reports it; the report writes it in ASCII
    QString shortHwid;
    std::optional<QDateTime> expire;
    int daysLeft = 0;
    QStringList notices;
    VpnPhase phase = VpnPhase::noAccount;
    std::optional<RouteMode> mode;
    std::optional<QString> route;
    std::optional<QString> profileRemarks;   // the route in use, when there is one
    std::optional<QString> profileTransport; // its first endpoint's transport; absent: "?"
    std::optional<QString> notice;
    std::optional<double> downMbps;
    std::optional<QString> errorTitle;
    ErrorKind errorKind = ErrorKind::generic;
    std::optional<QString> errorText;
    QString network;
    bool coreFound = false;
    std::optional<QString> country;
    qsizetype directDomains = 0;
    std::optional<QString> updateVersion;
    QStringList logTail;
};

// The plain-text report for support, line by line, before secrets are masked.
QString supportReport(const ReportSnapshot& s);

} // namespace torrelin
