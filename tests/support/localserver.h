#pragma once

#include <httplib.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace torrelin::test {

// An httplib server on 127.0.0.1 (plain or TLS) running on its own thread for the life of the
// object. Unknown routes answer 599 so a test sees a wrong path instead of a silent 404.
template <typename Server> class BasicLocalServer {
public:
    template <typename... Args>
    explicit BasicLocalServer(Args&&... args) : _server(std::forward<Args>(args)...) {
        _server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
            if (res.status == 404 && res.body.empty()) {
                res.status = 599;
                res.set_content("no route for " + req.path, "text/plain");
            }
        });
    }
    ~BasicLocalServer() { stop(); }

    Server& server() { return _server; }
    quint16 port() const { return static_cast<quint16>(_port); }
    QString base(const char* scheme = "http") const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(_port);
    }

    // Call after routes are set.
    void start() {
        _port = _server.bind_to_any_port("127.0.0.1");
        // bind_to_any_port already listens, so requests queue until the loop below runs.
        _thread = std::thread([this] { _server.listen_after_bind(); });
    }
    void stop() {
        _stopping = true;
        if (_thread.joinable()) {
            _server.stop();
            _thread.join();
        }
    }
    // For handlers that stall: true once the server is shutting down.
    bool stopping() const { return _stopping; }
    // Sleeps up to `total` in short steps, ending early when the server stops.
    void stall(std::chrono::milliseconds total) const {
        const auto end = std::chrono::steady_clock::now() + total;
        while (!_stopping && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    Server _server;
    int _port = 0;
    std::thread _thread;
    std::atomic<bool> _stopping{false};
};

using LocalServer = BasicLocalServer<httplib::Server>;
using LocalTlsServer = BasicLocalServer<httplib::SSLServer>;

} // namespace torrelin::test
