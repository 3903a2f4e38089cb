#pragma once

#include "core/base/buildsettings.h"

#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace torrelin {

// One bounded HTTP probe.
struct HttpProbe {
    bool ok = false;
    int status = 0; // 0: no response
    qint64 ms = 0;
    QString error; // empty on success; "таймаут" or a describeError text
    bool timedOut = false;

    // "таймаут (3000 мс)" for a failure with a reason, else "HTTP 204 за 12 мс".
    QString text() const;
    bool operator==(const HttpProbe&) const = default;
};

enum class NetStatus { normal, jammed, offline, captive };
QString name(NetStatus value);

struct NetCheck {
    NetStatus status = NetStatus::offline;
    bool foreignOk = false;
    std::chrono::milliseconds elapsed{0};
    QString detail;
    bool portalSeen = false;
};

enum class PortalProbe { internet, portal, silent };
QString name(PortalProbe value);

// Where the probes go and how long they may take. The shipped program uses the build-time
// endpoints and the fixed limits; tests point the endpoints at loopback servers and shorten
// the limits they would otherwise wait out.
struct ProbeSettings {
    QStringList portalUrls;
    QStringList foreign204;
    QString domesticUrl;
    QString publicIpUrl;
    QStringList speedUrls;
    QString userAgent;
    std::chrono::milliseconds firstAttempt{3000};
    std::chrono::milliseconds secondAttempt{6000};
    std::chrono::milliseconds portalLimit{3000};
    std::chrono::milliseconds publicIpLimit{6000};
    std::chrono::milliseconds speedLimit{8000};
    std::chrono::milliseconds tcpLimit{2000};
    QList<QSslCertificate> caCertificates; // extra trusted roots

    static ProbeSettings fromBuild(const BuildSettings& build);
};

// The network questions the engine asks, over the endpoints and limits it was built with.
// Every operation is bounded and never throws; failures come back as values with a short
// reason. Its owner outlives the questions it asks.
class Probe {
public:
    explicit Probe(ProbeSettings settings);
    const ProbeSettings& settings() const { return _settings; }

    QCoro::Task<HttpProbe> get(QString url, std::chrono::milliseconds timeout,
                               std::optional<int> expect = 204,
                               std::optional<quint16> proxyPort = std::nullopt) const;
    // The first ok result, else the last to finish. The losers run on and are ignored.
    static QCoro::Task<HttpProbe> firstOk(std::vector<QCoro::Task<HttpProbe>> probes);
    QCoro::Task<std::pair<PortalProbe, QString>> portalProbe(QString url) const;
    static PortalProbe classifyPortalProbe(const QString& url, int status,
                                           const std::optional<QString>& location, const QString& body);
    QCoro::Task<NetCheck> checkNetwork(bool quiet = false, bool retry = true) const;
    QCoro::Task<HttpProbe> via204(quint16 port,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    QCoro::Task<bool> foreignDirectOk() const;
    QCoro::Task<std::optional<QString>> publicIp(std::optional<quint16> proxyPort = std::nullopt) const;
    static QString maskIp(const std::optional<QString>& ip);
    QCoro::Task<std::optional<double>> speedMbps(quint16 port) const;
    QCoro::Task<std::optional<qint64>> tcpPing(QString host, quint16 port) const;
    static QString describeError(const std::exception& error);

private:
    QCoro::Task<std::optional<double>> _download(QString url, quint16 port) const;
    // The network manager `get` goes through for a proxy choice, kept from one probe to the
    // next: the watchdog's probe every 30 s would otherwise start a network thread each time.
    std::shared_ptr<QNetworkAccessManager> _manager(std::optional<quint16> proxyPort) const;

    ProbeSettings _settings;
    // One for direct probes, one for the last proxy port probed through; a probe through
    // another port takes over the second, and the one it replaces ends with its last exchange.
    mutable std::shared_ptr<QNetworkAccessManager> _direct;
    mutable std::pair<quint16, std::shared_ptr<QNetworkAccessManager>> _proxied;
};

} // namespace torrelin
