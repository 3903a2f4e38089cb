#pragma once

#include <QString>
#include <QStringList>

namespace torrelin {

// The application version, one constant everywhere it appears.
inline constexpr const char* kAppVersion = "0.3.15";

// Every outside endpoint the program contacts. The shipped program only ever uses
// `BuildSettings::defaults()`, which is fixed at build time; tests hand code a copy
// pointing at loopback servers.
struct BuildSettings {
    QString appVersion;
    QString userAgent;         // "Torrelin/<version> (<OS>)"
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

    static const BuildSettings& defaults();
};

} // namespace torrelin
