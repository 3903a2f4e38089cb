#include "core/base/http.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace torrelin {

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply) {
            // Its timers hold callbacks into the finished coroutine's frame: silence them first.
            for (auto* timer : reply->findChildren<QTimer*>()) {
                timer->stop();
                timer->disconnect();
            }
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// A request body Qt can read only once. Qt sends a request again by itself when the
// connection closes before the answer; for a POST that may already have reached the server
// that would do it twice. With a body it cannot rewind, Qt fails the exchange instead.
class OnceBody : public QIODevice {
public:
    OnceBody(QByteArray data, QObject* parent) : QIODevice(parent), _data(std::move(data)) { open(ReadOnly); }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return _data.size() - _at + QIODevice::bytesAvailable(); }
    qint64 size() const override { return _data.size(); }

protected:
    qint64 readData(char* out, qint64 max) override {
        if (_at >= _data.size()) {
            return -1;
        }
        const qint64 count = std::min<qint64>(max, _data.size() - _at);
        std::memcpy(out, _data.constData() + _at, static_cast<size_t>(count));
        _at += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _at = 0;
};

bool idempotent(const QByteArray& method) {
    return method == "GET" || method == "HEAD";
}
// What a streamed body may hold in memory before the network waits for the reader.
constexpr qint64 kStreamBuffer = qint64{256} * 1024;

// Why an exchange was cut short by us rather than by the network.
enum class Cut { none, timeout, stopped, closed };

HttpError classify(QNetworkReply::NetworkError code, const QString& text) {
    switch (code) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return HttpError(HttpErrorKind::timeout, QStringLiteral("таймаут"));
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ContentReSendError: // the connection closed after a POST was sent
        return HttpError(HttpErrorKind::socket, text);
    case QNetworkReply::SslHandshakeFailedError:
        return HttpError(HttpErrorKind::tls, text);
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return HttpError(HttpErrorKind::protocol, text);
    default:
        return HttpError(HttpErrorKind::other, text);
    }
}

// Every manager `makeNetworkManager` made that is still alive. A task left running when the
// event loop ends is never resumed, so what it holds would outlive the application, and its
// network thread would still be in a TLS handshake while the process's exit tears OpenSSL down.
QSet<QNetworkAccessManager*>& liveManagers() {
    static QSet<QNetworkAccessManager*> live;
    return live;
}

// Runs as the application object goes: nothing resumes a suspended task from then on, so
// ending the managers under it is safe.
void endManagers() {
    const auto managers = std::exchange(liveManagers(), {});
    qDeleteAll(managers); // each stops its network thread, whose requests are aborted with it
}

} // namespace

std::shared_ptr<QNetworkAccessManager> makeNetworkManager() {
    // The routines run once per application object: one is added for each that makes a manager.
    static QPointer<QCoreApplication> watched;
    if (auto* app = QCoreApplication::instance(); app && watched != app) {
        watched = app;
        qAddPostRoutine(endManagers);
    }
    auto* manager = new QNetworkAccessManager;
    liveManagers().insert(manager);
    // Null once the application has ended it, whatever is made at its address later.
    return {manager, [ended = QPointer<QNetworkAccessManager>(manager)](QNetworkAccessManager*) {
                if (ended) {
                    liveManagers().remove(ended.data());
                    delete ended.data();
                }
            }};
}

QString HttpOptions::proxyText() const {
    return proxyPort ? QStringLiteral("PROXY 127.0.0.1:%1").arg(*proxyPort) : QStringLiteral("DIRECT");
}

QString name(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::timeout:
        return QStringLiteral("timeout");
    case HttpErrorKind::socket:
        return QStringLiteral("socket");
    case HttpErrorKind::tls:
        return QStringLiteral("tls");
    case HttpErrorKind::protocol:
        return QStringLiteral("protocol");
    case HttpErrorKind::other:
        return QStringLiteral("other");
    }
    return {};
}

HttpError::HttpError(HttpErrorKind kind, const QString& message)
    : std::runtime_error(message.toStdString()), _kind(kind), _message(message) {}

std::optional<QUrl> HttpResponse::location() const {
    const auto value = header(QStringLiteral("location"));
    if (!value || value->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return url.resolved(QUrl(value->trimmed()));
}

struct HttpClient::Impl {
    std::shared_ptr<QNetworkAccessManager> manager;
    bool kept = false;
    QSet<QNetworkReply*> inFlight;
    bool closed = false;
};

HttpClient::HttpClient(HttpOptions options) : HttpClient(std::move(options), makeNetworkManager()) {
    _impl->kept = false;
}

HttpClient::HttpClient(HttpOptions options, std::shared_ptr<QNetworkAccessManager> kept)
    : _options(std::move(options)), _impl(std::make_unique<Impl>()) {
    _impl->manager = std::move(kept);
    _impl->kept = true;
    _impl->manager->setProxy(
        _options.proxyPort
            ? QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), *_options.proxyPort)
            : QNetworkProxy(QNetworkProxy::NoProxy));
    // Redirects are followed by `send` itself, hop by hop, so each hop's headers are ours to choose.
    _impl->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    _impl->manager->setAutoDeleteReplies(false);
}

HttpClient::~HttpClient() {
    close();
}

void HttpClient::close() {
    _impl->closed = true;
    const auto replies = _impl->inFlight;
    for (auto* reply : replies) {
        reply->setProperty("torrelinCut", static_cast<int>(Cut::closed));
        reply->abort();
    }
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, BodyReader reader) {
    return send(QByteArrayLiteral("GET"), std::move(url), {}, {}, std::move(reader));
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const auto port = [](const QUrl& u) {
        return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80);
    };
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
           port(a) == port(b);
}

struct HttpClient::Hop {
    QByteArray method;
    QUrl url;
    QByteArray body;
    QString contentType;
    BodyReader reader;
    HeaderList headers;
    std::chrono::milliseconds total{0};
    std::function<void()> connected;
    bool follow = false;
};

QCoro::Task<HttpResponse> HttpClient::send(QByteArray method, QUrl url, QByteArray body, QString contentType,
                                           BodyReader reader) {
    if (_impl->closed) {
        throw HttpError(HttpErrorKind::other, QStringLiteral("клиент закрыт"));
    }
    QElapsedTimer clock;
    clock.start();
    // The connection counts as open once, whichever hop opened it.
    auto told = std::make_shared<bool>(false);
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    std::function<void()> connected = [notify = _options.onConnected, told] {
        if (notify && !*told) {
            *told = true;
            notify();
        }
    };
    HeaderList headers = _options.headers;
    for (int hops = 0;; ++hops) {
        const auto left = _options.totalTimeout - std::chrono::milliseconds(clock.elapsed());
        if (left <= std::chrono::milliseconds(0)) {
            throw HttpError(HttpErrorKind::timeout, QStringLiteral("таймаут"));
        }
        Hop hop;
        hop.method = method;
        hop.url = url;
        hop.body = body;
        hop.contentType = contentType;
        hop.reader = reader;
        hop.headers = headers;
        hop.total = left;
        hop.connected = connected;
        hop.follow = _options.followRedirects;
        HttpResponse response = co_await _exchange(std::move(hop));
        const std::optional<QUrl> next =
            _options.followRedirects && isRedirect(response.status) ? response.location() : std::nullopt;
        if (!next) {
            co_return response;
        }
        if (hops >= _options.maxRedirects) {
            throw HttpError(HttpErrorKind::protocol, QStringLiteral("слишком много перенаправлений"));
        }
        const QString scheme = next->scheme().toLower();
        if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
            (url.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))) {
            throw HttpError(HttpErrorKind::protocol,
                            QStringLiteral("перенаправление на небезопасный адрес (") + scheme + u')');
        }
        if (!sameOrigin(*next, url)) {
            // Credentials and device ids belong to the origin they were meant for.
            HeaderList kept;
            for (const auto& header : headers) {
                if (kHeadersKeptAcrossOrigins.contains(header.first.toLower())) {
                    kept.append(header);
                }
            }
            headers = kept;
        }
        // As browsers do: 303, and 301/302 after a POST, go on as a GET without the body.
        const int status = response.status;
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            method = QByteArrayLiteral("GET");
            body.clear();
            contentType.clear();
        }
        url = *next;
    }
}

QNetworkReply* HttpClient::_start(const Hop& hop) {
    QNetworkRequest request(hop.url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (!_options.userAgent.isEmpty()) {
        request.setHeader(QNetworkRequest::UserAgentHeader, _options.userAgent);
    }
    for (const auto& [name, value] : hop.headers) {
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    }
    if (!hop.contentType.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, hop.contentType);
    }
    if (_impl->kept) {
        // As with a manager of its own: a connection opened for this exchange alone, gone with
        // its TLS session once the answer is in, and no cookie from an earlier exchange.
        request.setRawHeader("Connection", "close");
        request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    if (!_options.caCertificates.isEmpty()) {
        auto ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(_options.caCertificates);
        request.setSslConfiguration(ssl);
    }
    if (idempotent(hop.method)) {
        return _impl->manager->sendCustomRequest(request, hop.method, hop.body);
    }
    request.setHeader(QNetworkRequest::ContentLengthHeader, hop.body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* once = new OnceBody(hop.body, nullptr);
    QNetworkReply* reply = _impl->manager->sendCustomRequest(request, hop.method, once);
    once->setParent(reply);
    return reply;
}

// The watch over one reply while it runs: its time limits, the head and the body as they
// arrive, and why it was cut short. Lives on the exchange's frame, beside the reply.
struct HttpClient::Exchange {
    Exchange(const HttpOptions& options, const Hop& hop, QNetworkReply* raw)
        : options(options), hop(hop), raw(raw) {
        // Timers are children of the reply, so they die with it on every path.
        connectTimer = arm(options.connectTimeout);
        stageTimer = arm(options.stageTimeout);
        arm(hop.total);
        if (options.idleTimeout) {
            idleTimer = new QTimer(raw);
            idleTimer->setSingleShot(true);
            idleTimer->setInterval(*options.idleTimeout);
            QObject::connect(idleTimer, &QTimer::timeout, raw, [this] { cutWith(Cut::timeout); });
        }
        QObject::connect(raw, &QNetworkReply::requestSent, raw, [this] { connected(); });
        QObject::connect(raw, &QNetworkReply::encrypted, raw, [this] { connected(); });
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [this] { onHead(); });
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [this] { onData(); });
    }

    const HttpOptions& options;
    const Hop& hop;
    QNetworkReply* raw;
    HttpResponse response;
    Cut cut = Cut::none;
    QTimer* connectTimer = nullptr;
    QTimer* stageTimer = nullptr;
    QTimer* idleTimer = nullptr;
    bool headersIn = false;
    bool headSeen = false;

    void cutWith(Cut why) {
        if (cut == Cut::none) {
            cut = why;
            raw->abort();
        }
    }

    // The abort waits for the loop: Qt is still inside its own handling of the head and would
    // report the reply's error twice.
    void stopLater() {
        cut = Cut::stopped;
        QMetaObject::invokeMethod(
            raw, [reply = raw] { reply->abort(); }, Qt::QueuedConnection);
    }

    QTimer* arm(std::optional<std::chrono::milliseconds> bound) {
        if (!bound) {
            return nullptr;
        }
        auto* timer = new QTimer(raw);
        timer->setSingleShot(true);
        timer->setInterval(*bound);
        QObject::connect(timer, &QTimer::timeout, raw, [this] { cutWith(Cut::timeout); });
        timer->start();
        return timer;
    }

    void connected() {
        if (connectTimer) {
            connectTimer->stop();
        }
        if (hop.connected) {
            hop.connected();
        }
    }

    void onHead() {
        connected();
        if (stageTimer) {
            stageTimer->stop();
        }
        if (!headersIn && options.bodyTimeout) {
            arm(options.bodyTimeout);
        }
        headersIn = true;
        if (idleTimer) {
            idleTimer->start();
        }
        if (hop.reader && raw->readBufferSize() == 0) {
            // Qt's network thread otherwise hands over everything it receives, and a body that
            // arrives faster than the reader takes it would pile up in memory. Set only now:
            // the network thread drops a limit that reaches it before the exchange exists.
            raw->setReadBufferSize(kStreamBuffer);
        }
        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (hop.follow && cut == Cut::none && status.isValid() && isRedirect(status.toInt()) &&
            !raw->rawHeader("location").trimmed().isEmpty()) {
            stopLater(); // a hop of the chain: its body is of no use and never reaches the reader
            return;
        }
        if (options.onHead && !headSeen && cut == Cut::none) {
            headSeen = true;
            if (!options.onHead(status.isValid() ? status.toInt() : 0, headers())) {
                response.stopped = true; // no body reaches the reader from here on
                stopLater();
            }
        }
    }

    void onData() {
        if (idleTimer) {
            idleTimer->start();
        }
        const QByteArray chunk = raw->readAll();
        if (!hop.reader) {
            if (cut == Cut::none) {
                response.body.append(chunk);
            }
        } else if (!chunk.isEmpty() && cut == Cut::none && !hop.reader(chunk)) {
            response.stopped = true;
            cutWith(Cut::stopped);
        }
    }

    HeaderList headers() const {
        HeaderList list;
        for (const auto& [name, value] : raw->rawHeaderPairs()) {
            list.append({QString::fromLatin1(name).toLower(), QString::fromUtf8(value)});
        }
        return list;
    }

    // The answer once the reply has finished, or the error that ended the exchange.
    HttpResponse finish() {
        // Whatever is still buffered belongs to the body.
        if (cut == Cut::none && raw->bytesAvailable() > 0) {
            const QByteArray rest = raw->readAll();
            if (!hop.reader) {
                response.body.append(rest);
            } else if (!hop.reader(rest)) {
                response.stopped = true;
            }
        }
        if (raw->property("torrelinCut").isValid()) {
            cut = Cut::closed;
        }
        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        response.status = status.isValid() ? status.toInt() : 0;
        response.url = raw->url();
        response.headers = headers();

        switch (cut) {
        case Cut::timeout:
            // Once the status is known, what arrived within the bound can still be the answer.
            if (options.answerOnTimeout && headersIn && response.status > 0) {
                response.timedOut = true;
                return response;
            }
            throw HttpError(HttpErrorKind::timeout, QStringLiteral("таймаут"));
        case Cut::closed:
            throw HttpError(HttpErrorKind::other, QStringLiteral("клиент закрыт"));
        case Cut::stopped:
            return response;
        case Cut::none:
            break;
        }
        const auto error = raw->error();
        // An HTTP status of any kind is an answer, not a failure of the exchange.
        if (error != QNetworkReply::NoError && response.status == 0) {
            throw classify(error, raw->errorString());
        }
        if (error == QNetworkReply::TooManyRedirectsError || error == QNetworkReply::InsecureRedirectError) {
            throw classify(error, raw->errorString());
        }
        return response;
    }
};

QCoro::Task<HttpResponse> HttpClient::_exchange(Hop hop) {
    if (_impl->closed) {
        throw HttpError(HttpErrorKind::other, QStringLiteral("клиент закрыт"));
    }
    const ReplyPtr reply(_start(hop));
    QNetworkReply* raw = reply.get();
    _impl->inFlight.insert(raw);
    Impl* impl = _impl.get();
    auto forget = qScopeGuard([impl, raw] { impl->inFlight.remove(raw); });
    Exchange exchange(_options, hop, raw);
    if (!raw->isFinished()) {
        co_await qCoro(raw, &QNetworkReply::finished);
    }
    co_return exchange.finish();
}

} // namespace torrelin
