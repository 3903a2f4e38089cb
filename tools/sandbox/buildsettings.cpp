// The build settings of the sandbox program: the shipped program's objects linked with this
// unit instead of src/core/base/buildsettings.cpp. Every endpoint is fixed here, on loopback,
// where the sandbox's stand-ins listen (tools/sandbox). The stand-ins' certificate authority is
// made fresh by each sandbox run, so this build, and only this one, adds the roots it is
// handed in TORRELIN_SANDBOX_CA to the trusted ones.
#include "core/base/buildsettings.h"

#include "buildsettings_values.h"
#include "sandbox_ports.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace torrelin {

namespace {

QString loopback(const char* scheme, const char* host, int offset, const char* path) {
    return QString::fromLatin1(scheme) + QStringLiteral("://") + QString::fromLatin1(host) + u':' +
           QString::number(TORRELIN_SANDBOX_FIRST_PORT + offset) + QString::fromLatin1(path);
}

void trustSandboxRoots() {
    const QString path = qEnvironmentVariable("TORRELIN_SANDBOX_CA");
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return;
    }
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(ssl);
}

} // namespace

const BuildSettings& BuildSettings::defaults() {
    static const BuildSettings settings = [] {
        trustSandboxRoots();
        BuildSettings s;
        s.appVersion = QStringLiteral(TORRELIN_BS_APP_VERSION);
        s.userAgent = QStringLiteral("Torrelin/") + s.appVersion;
        // The site, its "/sub/", "/k/", "/api/" and "/app/" routes.
        s.siteHost = QStringLiteral("127.0.0.1:") + QString::number(TORRELIN_SANDBOX_FIRST_PORT);
        s.botHandle = QStringLiteral(TORRELIN_BS_BOT_HANDLE);
        s.botLink = QStringLiteral("https://t.me/") + s.botHandle;
        // The probe stand-ins follow the site, one port each. The checks that go through the
        // tunnel name "localhost", which the core sends through the route, not around it.
        s.portalUrls = {loopback("http", "127.0.0.1", 1, "/msft/connecttest.txt"),
                        loopback("http", "127.0.0.1", 2, "/generate_204")};
        s.foreign204 = {loopback("https", "localhost", 3, "/generate_204"),
                        loopback("https", "localhost", 4, "/generate_204")};
        s.domesticUrl = loopback("https", "127.0.0.1", 5, "/");
        s.publicIpUrl = loopback("https", "localhost", 6, "/");
        s.speedUrls = {loopback("https", "localhost", 7, "/__down?bytes=1000000"),
                       loopback("http", "localhost", 8, "/1mb.test")};
        s.captiveTriggerUrl = loopback("http", "127.0.0.1", 1, "/msft/connecttest.txt");
        s.metricsHost = QStringLiteral(TORRELIN_BS_METRICS_HOST);
        return s;
    }();
    return settings;
}

} // namespace torrelin
