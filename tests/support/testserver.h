#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// The server is cpp-httplib's; only files that write handlers need its header.
namespace httplib {
struct Request;
struct Response;
class Server;
} // namespace httplib

namespace torrelin::test {

// One request as the server saw it, for assertions.
struct SeenRequest {
    QString method;
    QString path;   // decoded
    QString target; // as sent, path and query still encoded
    QString query;
    QList<std::pair<QString, QString>> headers; // as received, names as sent
    QByteArray body;

    QString header(const QString& name) const;
};

// An HTTP or HTTPS server on 127.0.0.1 (port 0 unless one is asked for), served from its own thread and
// scripted with a route table. A request no route claims is answered 500 "no route" and recorded, so a test
// that hits an unexpected path sees it (`unrouted()`), never a silent 404.
class TestServer {
public:
    enum class Scheme { http, https };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit TestServer(Scheme scheme = Scheme::https, quint16 port = 0);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    quint16 port() const { return _port; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    // "https://127.0.0.1:<port>"
    QString origin() const;
    // Origin with "localhost" instead of the address: the same server under another host name.
    QString originByName() const;
    QString url(const QString& pathAndQuery) const { return origin() + pathAndQuery; }

    // Exact path match (query ignored); a later route for the same path replaces the earlier.
    void route(const QString& path, Handler handler);
    // Every path that starts with `prefix`, checked after the exact routes, longest first.
    void routePrefix(const QString& prefix, Handler handler);
    void clearRoutes();
    // Asked before any route: a request it refuses gets its connection dropped unanswered and
    // is not recorded. For a network that swallows traffic to this server.
    void setGate(std::function<bool(const httplib::Request&)> gate);

    int hits(const QString& path) const;
    QList<SeenRequest> requests() const;
    QStringList unrouted() const;

    // Canned handlers.
    static Handler reply(int status, QByteArray body = {}, QList<std::pair<QString, QString>> headers = {},
                         QString contentType = QStringLiteral("text/plain; charset=utf-8"));
    static Handler redirect(int status, QString location);
    // Holds the request without answering until the server stops.
    Handler stall();
    // Status and headers at once, then `first` bytes of a `total`-byte body, then silence until
    // the server stops.
    Handler sendThenStall(qint64 first, qint64 total);
    // A `total`-byte body sent in `chunk`-byte pieces at `bytesPerSecond`.
    Handler trickle(qint64 total, qint64 bytesPerSecond, qint64 chunk = 16 * 1024);

    // Sleeps up to `duration`; false as soon as the server is stopping. For handlers.
    bool pause(std::chrono::milliseconds duration);

    // Closes the listening socket, so a connection is refused as on a port nothing listens on;
    // false listens on the same port again. The routes and records stay.
    void setRefusing(bool refusing);

    // A loopback port nothing listens on (bound once, then closed).
    static quint16 refusedPort();

private:
    void _serve();
    void _dispatch(const httplib::Request& request, httplib::Response& response);

    Scheme _scheme;
    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    quint16 _port = 0;

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::atomic<bool> _stopping{false};
    std::function<bool(const httplib::Request&)> _gate;
    QMap<QString, Handler> _exact;
    QList<std::pair<QString, Handler>> _prefixes;
    QMap<QString, int> _hits;
    QList<SeenRequest> _seen;
    QStringList _unrouted;
};

} // namespace torrelin::test
