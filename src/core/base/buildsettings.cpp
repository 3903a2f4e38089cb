/*
 * Builds one settings value from the strings that buildsettings_values.h supplies at build time
 * and gives callers a reference to that same constant object. The user agent and the bot link are
 * put together from fields filled just before them, so those assignments must keep their order.
 */
#include "core/base/buildsettings.h"

#include "buildsettings_values.h"

namespace torrelin {

const BuildSettings& BuildSettings::defaults() {
    // The lambda runs once, on the first call, and the language makes that step safe when threads
    // race to it.
    static const BuildSettings settings = [] {
        BuildSettings s;
        s.appVersion = QStringLiteral(TORRELIN_BS_APP_VERSION);
        s.userAgent = QStringLiteral("Torrelin/") + s.appVersion;
        s.siteHost = QStringLiteral(TORRELIN_BS_SITE_HOST);
        s.botHandle = QStringLiteral(TORRELIN_BS_BOT_HANDLE);
        s.botLink = QStringLiteral("https://t.me/") + s.botHandle;
        s.portalUrls = {QStringLiteral(TORRELIN_BS_PORTAL_URL_1), QStringLiteral(TORRELIN_BS_PORTAL_URL_2)};
        s.foreign204 = {QStringLiteral(TORRELIN_BS_FOREIGN_204_1), QStringLiteral(TORRELIN_BS_FOREIGN_204_2)};
        s.domesticUrl = QStringLiteral(TORRELIN_BS_DOMESTIC_URL);
        s.publicIpUrl = QStringLiteral(TORRELIN_BS_PUBLIC_IP_URL);
        s.speedUrls = {QStringLiteral(TORRELIN_BS_SPEED_URL_1), QStringLiteral(TORRELIN_BS_SPEED_URL_2)};
        s.captiveTriggerUrl = QStringLiteral(TORRELIN_BS_CAPTIVE_TRIGGER_URL);
        s.metricsHost = QStringLiteral(TORRELIN_BS_METRICS_HOST);
        return s;
    }();
    return settings;
}

} // namespace torrelin
