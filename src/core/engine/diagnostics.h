#pragma once

#include "core/base/models.h"
#include "core/network/probe.h"

#include <QList>
#include <QString>

#include <optional>

namespace torrelin {

// The user's connection check, worded from what the probes found. The engine gathers the
// facts (network check, server ping, the tunnel's answers, the core's version); these turn
// them into the lines the check shows, without touching the network.

// What the checks through a tunnel found.
struct TunnelFacts {
    bool coreStarted = true;        // false: no core could run the route
    std::optional<qint64> answerMs; // the check through the tunnel; absent: no answer
    std::optional<double> mbps;     // absent: not measured
    std::optional<QString> directIp;
    std::optional<QString> tunnelIp;
};

struct DiagFacts {
    NetCheck net;
    bool hasServer = false;             // the route to check has an endpoint
    std::optional<qint64> serverMs;     // its TCP ping; absent: no answer
    std::optional<TunnelFacts> tunnel;  // absent: no route to check
    std::optional<QString> coreVersion; // the core's version output; absent: not found
};

// "Интернет", the Wi-Fi login line when the network asks for one, and "Ограничение связи".
QList<DiagStep> networkLines(const NetCheck& net);
// "Сервер": the ping of the route's first endpoint.
DiagStep serverLine(bool hasServer, std::optional<qint64> ms);
// "Через VPN", "Скорость" and "IP скрыт"; without a route to check, one line that says so.
QList<DiagStep> tunnelLines(const std::optional<TunnelFacts>& tunnel);
// "Ядро": its short version.
DiagStep coreLine(const std::optional<QString>& versionOutput);
// Every line of the check, in order.
QList<DiagStep> diagnosticLines(const DiagFacts& facts);
// "Xray 1.8.4" from the core's version output, else the output cut to 40 units.
QString coreShortVersion(const QString& output);

} // namespace torrelin
