#pragma once

#include "core/base/buildsettings.h"
#include "core/base/cachedsub.h"
#include "core/base/deviceinfo.h"
#include "core/subscription/subparser.h"

#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace torrelin {

class HttpClient;

enum class SubErrorKind { network, notFound, badResponse, keyReset };
QString name(SubErrorKind value);

// The one failure type of the subscription client. `message` is technical and goes to the
// log; `userMessage` is what the user reads.
class SubError : public std::exception {
public:
    SubError(SubErrorKind kind, QString message, std::optional<QString> bot = std::nullopt);

    SubErrorKind kind() const { return _kind; }
    const QString& message() const { return _message; }
    const std::optional<QString>& bot() const { return _bot; }
    // "SubError(notFound: подписка: HTTP 404)"
    QString text() const;
    QString userMessage() const;
    const char* what() const noexcept override { return _what.constData(); }

private:
    SubErrorKind _kind;
    QString _message;
    std::optional<QString> _bot;
    QByteArray _what;
};

// What the sign-in input denotes: exactly one of the two is set.
struct LoginTarget {
    std::optional<QString> url;
    std::optional<QString> code; // upper case

    bool operator==(const LoginTarget&) const = default;
};

struct SubFetch {
    SubData sub;
    CachedSub cache;
};

// Endpoints and limits of the client. The program uses the build-time values; tests point
// `codeBase` at the fake service, trust its CA and shorten the limits they wait out.
struct SubClientSettings {
    QString codeBase; // "https://" + site host + "/k/"
    std::chrono::milliseconds connectLimit{8000};
    std::chrono::milliseconds fetchStage{20000};
    std::chrono::milliseconds codeStage{15000};
    // The longest subscription read: about seven times the 10 000-link list the parser is
    // measured on. A longer answer is cut there and is a bad answer.
    qint64 bodyCap = qint64{16} * 1024 * 1024;
    QList<QSslCertificate> caCertificates;

    static SubClientSettings fromBuild(const BuildSettings& build);
};

// Turns sign-in input into a subscription URL and fetches subscriptions. Holds no state
// between calls; each call owns its HTTP client and closes it on every way out.
class SubscriptionClient {
public:
    SubscriptionClient(DeviceInfo device, SubClientSettings settings);

    const DeviceInfo& device() const { return _device; }
    const QString& codeBase() const { return _settings.codeBase; }

    static std::optional<LoginTarget> parseLoginInput(const QString& input);
    // The subscription URL a short code redirects to. Throws SubError.
    QCoro::Task<QString> resolveCode(QString code) const;

    // Fetches and parses a subscription, directly or through the tunnel's local HTTP port.
    // Throws SubError only.
    QCoro::Task<SubFetch> fetch(QString url, std::optional<quint16> viaProxyPort = std::nullopt) const;

    // The response headers kept with the cache, in this order.
    static const QStringList& keptHeaders();

private:
    // A client for one call: proxy choice, the stage limit, and the device headers.
    std::unique_ptr<HttpClient> _client(std::optional<quint16> proxyPort, std::chrono::milliseconds stage,
                                        bool followRedirects, const HeaderList& extraHeaders = {},
                                        bool answerOnTimeout = false) const;

    DeviceInfo _device;
    SubClientSettings _settings;
};

} // namespace torrelin
