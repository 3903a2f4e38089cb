/*
 * Runs a scripted HTTP or HTTPS server on loopback inside the test process. The constructor binds
 * the port and starts the listening thread; the HTTP library then calls `_dispatch` for incoming
 * requests, which asks the gate, records the request and runs the handler picked from the route
 * table. One mutex guards gate, routes and records, because a test may change or read them while
 * requests are served. Slow handlers wait through `pause`, which the destructor wakes before it
 * joins the thread.
 */
#include "support/testserver.h"

#include "support/fakeapi.h"
#include "support/testca.h"

#include <httplib.h>

#include <QTcpServer>

#include <algorithm>
#include <stdexcept>

namespace torrelin::test {

// The first match in list order wins. A missing header gives a null string, which compares equal
// to an empty value.
QString SeenRequest::header(const QString& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

TestServer::TestServer(Scheme scheme, quint16 fixedPort) : _scheme(scheme) {
    if (scheme == Scheme::https) {
        const auto& ca = TestCa::instance();
        _server = std::make_unique<httplib::SSLServer>(ca.serverCert(), ca.serverKey());
    } else {
        _server = std::make_unique<httplib::Server>();
    }
    // A certificate or key the TLS server could not load shows up only here, not as an exception
    // from its constructor.
    if (!_server->is_valid()) {
        throw std::runtime_error("test server: invalid setup");
    }
    // Short keep-alive so a stop never waits long on idle connections.
    _server->set_keep_alive_timeout(1);
    // One catch-all per method rather than a pre-routing handler: those run before the
    // request body is read, and API tests need the body.
    const auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
        _dispatch(request, response);
    };
    _server->Get(".*", dispatch);
    _server->Post(".*", dispatch);
    _server->Put(".*", dispatch);
    _server->Patch(".*", dispatch);
    _server->Delete(".*", dispatch);
    _server->Options(".*", dispatch);
    // The two calls report differently: one returns the chosen port or -1, the other a bool, so
    // both are folded into a port number or -1. Binding on the caller's thread means `_port` is
    // final before the first request.
    const int port = fixedPort == 0 ? _server->bind_to_any_port("127.0.0.1")
                                    : (_server->bind_to_port("127.0.0.1", fixedPort) ? fixedPort : -1);
    if (port <= 0) {
        throw std::runtime_error("test server: cannot bind");
    }
    _port = static_cast<quint16>(port);
    _serve();
}

void TestServer::_serve() {
    _thread = std::thread([this] { _server->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs, so wait for it here.
    while (!_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TestServer::setRefusing(bool refusing) {
    // A joinable thread means the server is listening, so this returns when the wanted state
    // already holds: refusing twice finds no thread and true == true.
    if (refusing == !_thread.joinable()) {
        return;
    }
    if (refusing) {
        _server->stop();
        // The join must come before `_serve` runs again: assigning to a `std::thread` that is
        // still joinable ends the program.
        _thread.join();
        return;
    }
    // Binding the old port keeps URLs taken from `origin()` earlier valid.
    if (!_server->bind_to_port("127.0.0.1", _port)) {
        throw std::runtime_error("test server: cannot listen again");
    }
    _serve();
}

TestServer::~TestServer() {
    // The flag is set before the mutex is taken. A `pause` that read it as false holds the mutex
    // until it sleeps, so the notify below either finds it asleep or it sees the flag; no wake-up
    // is lost.
    _stopping = true;
    {
        std::lock_guard lock(_mutex);
        _wake.notify_all();
    }
    _server->stop();
    // After `setRefusing(true)` the thread is already joined, and a second join would throw.
    if (_thread.joinable()) {
        _thread.join();
    }
}

QString TestServer::origin() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(_scheme == Scheme::https ? "https" : "http").arg(_port);
}

QString TestServer::originByName() const {
    return QStringLiteral("%1://localhost:%2").arg(_scheme == Scheme::https ? "https" : "http").arg(_port);
}

void TestServer::route(const QString& path, Handler handler) {
    std::lock_guard lock(_mutex);
    _exact.insert(path, std::move(handler));
}

void TestServer::routePrefix(const QString& prefix, Handler handler) {
    std::lock_guard lock(_mutex);
    _prefixes.removeIf([&](const auto& entry) { return entry.first == prefix; });
    _prefixes.append({prefix, std::move(handler)});
    // Longest first lets `_dispatch` stop at the first match: "/api/v1" is tried before "/api".
    // Equal lengths need no order, as two different prefixes of one length cannot both match a
    // path.
    std::stable_sort(_prefixes.begin(), _prefixes.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

// Gate, hit counts and recorded requests stay.
void TestServer::clearRoutes() {
    std::lock_guard lock(_mutex);
    _exact.clear();
    _prefixes.clear();
}

// Counts requests by decoded path without the query, including those no route claimed; an unseen
// path gives 0.
int TestServer::hits(const QString& path) const {
    std::lock_guard lock(_mutex);
    return _hits.value(path);
}

QList<SeenRequest> TestServer::requests() const {
    std::lock_guard lock(_mutex);
    return _seen;
}

QStringList TestServer::unrouted() const {
    std::lock_guard lock(_mutex);
    return _unrouted;
}

void TestServer::setGate(std::function<bool(const httplib::Request&)> gate) {
    std::lock_guard lock(_mutex);
    _gate = std::move(gate);
}

void TestServer::_dispatch(const httplib::Request& request, httplib::Response& response) {
    // The gate is copied and called without the lock, so it may itself call methods such as `hits`
    // that take the mutex.
    std::function<bool(const httplib::Request&)> gate;
    {
        std::lock_guard lock(_mutex);
        gate = _gate;
    }
    if (gate && !gate(request)) {
        dropConnection(_port, request.remote_port);
        response.status = 500;
        return;
    }
    SeenRequest seen;
    seen.method = QString::fromStdString(request.method);
    seen.path = QString::fromStdString(request.path);
    seen.target = QString::fromStdString(request.target);
    // The query stays encoded, unlike the path: "/a%20b?x=%31" gives path "/a b" and query
    // "x=%31".
    const auto queryAt = request.target.find('?');
    if (queryAt != std::string::npos) {
        seen.query = QString::fromStdString(request.target.substr(queryAt + 1));
    }
    for (const auto& [key, value] : request.headers) {
        seen.headers.append({QString::fromStdString(key), QString::fromStdString(value)});
    }
    seen.body = QByteArray::fromStdString(request.body);

    Handler handler;
    {
        // Recording happens before the handler runs, so a test can see a request that is still
        // stalled. The handler is copied out, since `clearRoutes` may destroy the stored one while
        // it runs.
        std::lock_guard lock(_mutex);
        _seen.append(seen);
        _hits[seen.path] += 1;
        if (auto it = _exact.constFind(seen.path); it != _exact.constEnd()) {
            handler = *it;
        } else {
            for (const auto& [prefix, candidate] : _prefixes) {
                if (seen.path.startsWith(prefix)) {
                    handler = candidate;
                    break;
                }
            }
        }
        // A route registered with an empty handler ends up here too.
        if (!handler) {
            _unrouted.append(seen.method + QLatin1Char(' ') + seen.path);
        }
    }
    if (!handler) {
        response.status = 500;
        response.set_content("test server: no route for " + request.method + " " + request.path,
                             "text/plain");
        return;
    }
    // Called without the lock: a stalling handler would otherwise block other requests, and
    // `pause` takes the same mutex.
    handler(request, response);
}

TestServer::Handler TestServer::reply(int status, QByteArray body, QList<std::pair<QString, QString>> headers,
                                      QString contentType) {
    return [=](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        for (const auto& [key, value] : headers) {
            // `emplace` adds without replacing, so a name listed twice, such as Set-Cookie, is
            // sent twice.
            response.headers.emplace(key.toStdString(), value.toStdString());
        }
        response.set_content(body.toStdString(), contentType.toStdString());
    };
}

TestServer::Handler TestServer::redirect(int status, QString location) {
    return [=](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_header("Location", location.toStdString());
    };
}

bool TestServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(_mutex);
    // The wait releases the mutex while it sleeps. It yields the flag, so a full, undisturbed wait
    // returns true.
    return !_wake.wait_for(lock, duration, [this] { return _stopping.load(); });
}

TestServer::Handler TestServer::stall() {
    return [this](const httplib::Request&, httplib::Response& response) {
        while (pause(std::chrono::seconds(1))) {
        }
        response.status = 503;
    };
}

TestServer::Handler TestServer::sendThenStall(qint64 first, qint64 total) {
    return [this, first, total](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        // The library announces `total` as the length and calls this again with the offset
        // reached. With `first` 1000, the call at offset 0 sends 1000 bytes and the call at 1000
        // waits; false then cuts the body short. `first` must be below `total` for a stall.
        response.set_content_provider(static_cast<size_t>(total), "application/octet-stream",
                                      [this, first](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset < static_cast<size_t>(first)) {
                                              const std::string data(static_cast<size_t>(first) - offset,
                                                                     'x');
                                              return sink.write(data.data(), data.size());
                                          }
                                          while (pause(std::chrono::seconds(1))) {
                                          }
                                          return false;
                                      });
    };
}

TestServer::Handler TestServer::trickle(qint64 total, qint64 bytesPerSecond, qint64 chunk) {
    return [this, total, bytesPerSecond, chunk](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_content_provider(
            static_cast<size_t>(total), "application/octet-stream",
            [this, total, bytesPerSecond, chunk](size_t offset, size_t, httplib::DataSink& sink) {
                // The last piece is cut to what remains: 40000 bytes in 16384-byte chunks go out
                // as 16384, 16384 and 7232.
                const auto size =
                    static_cast<size_t>(std::min<qint64>(chunk, total - static_cast<qint64>(offset)));
                const std::string data(size, 'x');
                if (!sink.write(data.data(), data.size())) {
                    return false;
                }
                // 16384 bytes at 65536 per second give 250000 microseconds, a 250 ms pause. The
                // rate must not be zero, and fractions of a millisecond are dropped below.
                const auto gap =
                    std::chrono::microseconds(static_cast<qint64>(size) * 1000000 / bytesPerSecond);
                return pause(std::chrono::duration_cast<std::chrono::milliseconds>(gap));
            });
    };
}

quint16 TestServer::refusedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("test server: cannot find a free port");
    }
    // Read before closing, since a closed server reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace torrelin::test
