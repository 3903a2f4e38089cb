/*
 * Gives tests the surroundings of a proxy core: the path of the fake executable, ports to use, a
 * profile to feed it, a target to reach and a client that goes through the proxy. Setup failures
 * throw, while a failed fetch comes back as a default Fetched. The target server answers from its
 * own thread, and its constructor returns only once that thread is serving, so its URLs can be
 * fetched straight away.
 */
#include "support/corecontrol.h"
#include "support/testpaths.h"

#include <QTcpServer>
#include <QUrl>

#include <httplib.h>

#include <thread>
#include <vector>

namespace torrelin::test {

QString fakeCorePath() {
    return QStringLiteral(TORRELIN_FIXTURE_BIN_DIR "/fake-core" TORRELIN_EXE_SUFFIX);
}

// Port 0 lets the system choose. The sockets close on return, so the numbers are picked but not
// reserved.
QList<quint16> freePorts(int count) {
    // Hold every socket until all are chosen, so the ports differ.
    std::vector<std::unique_ptr<QTcpServer>> held;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            throw std::runtime_error("no free port");
        }
        ports << server->serverPort();
        held.push_back(std::move(server));
    }
    return ports;
}

Json fakeProfile(const QString& serverAddress, int serverPort) {
    Json proxy = {
        {"tag", "proxy"},
        {"protocol", "vless"},
        {"settings",
         {{"vnext", Json::array({{{"address", serverAddress.toStdString()},
                                  {"port", serverPort},
                                  {"users", Json::array({{{"id", "5783a3e7-e373-51cd-8642-c83782b807c5"},
                                                          {"encryption", "none"}}})}}})}}}};
    // The rule names its outbound by tag, so "block" must match the tag in the list above it.
    return Json{{"remarks", "🇳🇱 Тестовый"},
                {"outbounds", Json::array({proxy,
                                           {{"tag", "direct"}, {"protocol", "freedom"}},
                                           {{"tag", "block"}, {"protocol", "blackhole"}}})},
                {"routing",
                 {{"rules", Json::array({{{"type", "field"},
                                          {"domain", Json::array({"full:blocked.example.test"})},
                                          {"outboundTag", "block"}}})}}}};
}

struct TargetServer::Impl {
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

TargetServer::TargetServer() : _impl(std::make_unique<Impl>()) {
    _impl->server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kHelloBody, "text/plain");
    });
    // The pattern takes digits only: "/bytes/3" answers "xxx", while "/bytes/3x" matches no route.
    _impl->server.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
    });
    // Binding comes before the thread starts, so the port is known when the constructor returns.
    _impl->port = _impl->server.bind_to_any_port("127.0.0.1");
    if (_impl->port <= 0) {
        throw std::runtime_error("target server cannot bind");
    }
    _impl->thread = std::thread([this] { _impl->server.listen_after_bind(); });
    // Connections would wait in the backlog anyway, but a stop() before the loop runs would be
    // lost and the join would hang: wait until it runs.
    for (int i = 0; i < 500 && !_impl->server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!_impl->server.is_running()) {
        throw std::runtime_error("target server did not start");
    }
}

TargetServer::~TargetServer() {
    // stop() makes the thread's listen call return; without it the join would never end.
    _impl->server.stop();
    _impl->thread.join();
}

quint16 TargetServer::port() const {
    return static_cast<quint16>(_impl->port);
}

QString TargetServer::url(const QString& path) const {
    // The path goes in last, so a "%20" in it is not taken for a placeholder. It must bring its
    // own leading slash.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

Fetched getViaHttpProxy(quint16 proxyPort, const QString& url) {
    const QUrl u(url);
    httplib::Client client(u.host().toStdString(), u.port(80));
    client.set_proxy("127.0.0.1", proxyPort);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    const auto result = client.Get(u.path(QUrl::FullyEncoded).toStdString());
    // Only a failed exchange lands here; an error status from the proxy is still an answer and
    // keeps its code.
    if (!result) {
        return {};
    }
    return {result->status, result->body};
}

} // namespace torrelin::test
