#pragma once

#include "core/base/models.h"
#include "core/subscription/punycode.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace torrelin {

struct PatchParams {
    // The user's "bypass the VPN" entries as typed: domains, URLs, addresses, ranges, rules.
    QStringList directDomains;
    QString errorLogPath;
    int httpPort = 0;
    // Traffic counters and the metrics service, for the main instance only.
    bool metrics = false;
    int socksPort = 0;
    QString metricsHost; // required with `metrics`
};

// The configuration a core instance runs with: exactly two local inbounds on the given
// ports, the instance's error log, the direct rules in front of the profile's own, and the
// metrics additions when asked. The input is left untouched.
Json patchConfig(const Json& config, const PatchParams& params);

struct DirectRules {
    QStringList domains;   // core rules: "domain:…", or rules given in the core's syntax
    QStringList addresses; // IPv4/IPv6 addresses and ranges
};

// Sorts the user's entries into domain rules and addresses, without duplicates and in
// first-seen order; entries of no known form are dropped.
DirectRules normalizeDirect(const QStringList& entries);

// The ASCII form of a (lower-case) host name; absent when a label is empty.
std::optional<QString> domainToAscii(const QString& host);

} // namespace torrelin
