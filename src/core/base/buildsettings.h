#pragma once

#include <QString>
#include <QStringList>

namespace torrelin {

// Every outside endpoint the program contacts, and the version (the CMake project version).
// The program's entry alone calls `BuildSettings::defaults()` (fixed at build time; the
// sandbox build links other values) and hands the result down, with the system's word put
// into the user agent; tests hand code a copy pointing at loopback servers.
struct BuildSettings {
    QString appVersion;
    QString userAgent;         // "Torrelin/<version> (<OS>)"; "Torrelin/<version>" until withSystem
    QString siteHost;          // service site, e.g. "torrelin.app"
    QString botHandle;         // Telegram bot handle without "@"
    QString botLink;           // "https://t.me/" + botHandle
    QStringList portalUrls;    // two captive-portal checks (plain HTTP)
    QStringList foreign204;    // two foreign "/generate_204" checks
    QString domesticUrl;       // a major Russian site's root
    QString publicIpUrl;       // answers with the caller's address as text
    QStringList speedUrls;     // two ~1 MB downloads
    QString captiveTriggerUrl; // plain-HTTP page that makes a Wi-Fi login page appear
    QString metricsHost;       // a name under ".invalid" that only the core's routing knows
    QString system;            // the OS layer's word ("Windows", "Linux"); empty until withSystem

    static const BuildSettings& defaults();
    // A copy that names the system ("Windows", "Linux") in `system` and the user agent. Inline,
    // so a build that brings its own `defaults()` (the sandbox) shares this one.
    BuildSettings withSystem(const QString& systemWord) const {
        BuildSettings s = *this;
        s.system = systemWord;
        s.userAgent =
            QStringLiteral("Torrelin/") + appVersion + QStringLiteral(" (") + systemWord + QLatin1Char(')');
        return s;
    }
};

} // namespace torrelin
