#pragma once

#include "core/base/headers.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkReply;

namespace torrelin {

// Every HTTP exchange of the app goes through `HttpClient`: one client per call, with an
// explicit proxy choice and the caller's time-outs, closed on every way out.

struct HttpOptions {
    // Every exchange has a whole-exchange limit, redirects included, so no caller waits forever.
    explicit HttpOptions(std::chrono::milliseconds total) : totalTimeout(total) {}

    std::chrono::milliseconds totalTimeout;
    // Absent: "DIRECT". Present: "PROXY 127.0.0.1:" + port (the core's HTTP inbound).
    std::optional<quint16> proxyPort;
    // Until the TCP (and TLS) connection is up.
    std::optional<std::chrono::milliseconds> connectTimeout;
    // Until the response headers arrive, counted from the start of the request.
    std::optional<std::chrono::milliseconds> stageTimeout;
    // From the response headers until the body has ended.
    std::optional<std::chrono::milliseconds> bodyTimeout;
    // Longest silence while the body streams. Only for exchanges whose behaviour names one.
    std::optional<std::chrono::milliseconds> idleTimeout;
    // A limit that runs out once the headers are in ends the body instead of failing the
    // exchange: the response carries what arrived and `timedOut`.
    bool answerOnTimeout = false;
    // Redirects are followed hop by hop: a hop to another origin (scheme, host, port) carries
    // only the user agent and the headers of `kHeadersKeptAcrossOrigins`, never credentials
    // or device ids; a hop from https to http is refused.
    bool followRedirects = true;
    int maxRedirects = 5;
    QString userAgent;
    HeaderList headers; // sent in this order
    // Extra trusted roots (tests' own CA); the system roots stay trusted.
    QList<QSslCertificate> caCertificates;
    // Sees each response's status and headers before any of its body. Returning false ends the
    // exchange there: the response then carries the head, no body, and `stopped`.
    std::function<bool(int status, const HeaderList& headers)> onHead;
    // Called once the connection is open (TLS done, or the request written): from then on the
    // server may have seen the request, which decides whether a POST may be tried again.
    std::function<void()> onConnected;

    // "DIRECT" or "PROXY 127.0.0.1:<port>", for log lines.
    QString proxyText() const;
};

// Request headers (lower case) that still go along when a redirect leads to another origin.
inline const QStringList kHeadersKeptAcrossOrigins{
    QStringLiteral("accept"), QStringLiteral("accept-language"), QStringLiteral("cache-control")};

// The statuses a client follows to another address: 301, 302, 303, 307 and 308.
bool isRedirect(int status);
// Same scheme, host and port (the scheme's default when none is written).
bool sameOrigin(const QUrl& a, const QUrl& b);

enum class HttpErrorKind { timeout, socket, tls, protocol, other };
QString name(HttpErrorKind kind);

class HttpError : public std::runtime_error {
public:
    HttpError(HttpErrorKind kind, const QString& message);
    HttpErrorKind kind() const { return _kind; }
    QString message() const { return _message; }

private:
    HttpErrorKind _kind;
    QString _message;
};

struct HttpResponse {
    int status = 0;
    HeaderList headers; // lower-case names, in the order received
    QByteArray body;
    QUrl url;              // final URL after any followed redirects
    bool stopped = false;  // the body reader asked to stop early
    bool timedOut = false; // a limit ended the body early (`answerOnTimeout`)

    std::optional<QString> header(const QString& lowerName) const { return headerValue(headers, lowerName); }
    // The "location" header resolved against `url`, when present.
    std::optional<QUrl> location() const;
};

// A network manager that ends, with its network thread and every request it still carries,
// before the application object goes, even while a task that was never awaited holds it.
std::shared_ptr<QNetworkAccessManager> makeNetworkManager();

class HttpClient {
public:
    explicit HttpClient(HttpOptions options);
    // Over a network manager kept by the caller for clients with the same proxy choice, so
    // each exchange spares a new manager and its network thread. Each exchange still opens a
    // connection of its own and closes it after, and no cookie passes between exchanges.
    HttpClient(HttpOptions options, std::shared_ptr<QNetworkAccessManager> kept);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Called with each chunk of the body as it arrives; return false to stop reading (the
    // response then carries what was read and `stopped`). Without a reader the body is kept
    // whole in `HttpResponse::body`.
    using BodyReader = std::function<bool(const QByteArray& chunk)>;

    // Throws HttpError for every failure to get a response; any HTTP status is a response.
    QCoro::Task<HttpResponse> get(QUrl url, BodyReader reader = {});
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, QByteArray body, QString contentType,
                                   BodyReader reader = {});

    // Ends every exchange in flight at once; further calls fail with `other`.
    void close();

    const HttpOptions& options() const { return _options; }

private:
    struct Hop;
    struct Exchange;
    // One request and its answer; a redirect's answer ends at its head when `hop.follow`.
    QCoro::Task<HttpResponse> _exchange(Hop hop);
    // Sends the hop's request; the caller owns the reply.
    QNetworkReply* _start(const Hop& hop);

    struct Impl;
    HttpOptions _options;
    std::unique_ptr<Impl> _impl;
};

} // namespace torrelin
