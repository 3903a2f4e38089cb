/*
 * Plays a scripted HTTP API on a test server, and a CONNECT proxy that leads its tunnels to one
 * fixed local port. Scripts and their counters sit in one State behind a mutex, because the
 * server's handlers run on other threads than the test that sets the scripts. The proxy works
 * through Qt signals instead, so it moves data only while its event loop spins.
 */
#include "support/fakeapi.h"

#include <httplib.h>

#include <QTcpSocket>

#include <mutex>

namespace torrelin::test {

struct FakeApi::State {
    std::mutex mutex;
    QMap<QString, QList<ApiAnswer>> answers;
    QMap<QString, int> served;
};

FakeApi::FakeApi(TestServer& server) : _server(server), _state(std::make_shared<State>()) {}

// Requests walk through the list and then stay on its last answer: with two answers, the third
// request gets index min(2, 1) = 1. Scripting a path again restarts it from the first.
void FakeApi::script(const QString& path, QList<ApiAnswer> answers) {
    {
        std::lock_guard lock(_state->mutex);
        _state->answers.insert(path, std::move(answers));
        _state->served.insert(path, 0);
    }
    TestServer* server = &_server;
    _server.route(
        path, [state = _state, server, path](const httplib::Request& request, httplib::Response& response) {
            ApiAnswer answer;
            {
                // The answer is copied out so that the lock ends before any delay; a slow answer
                // would otherwise hold up the other scripted paths.
                std::lock_guard lock(state->mutex);
                const auto& list = state->answers[path];
                int& served = state->served[path];
                answer = list.isEmpty() ? ApiAnswer{500, "no answer scripted"}
                                        : list.at(std::min<int>(served, list.size() - 1));
                ++served;
            }
            if (answer.delay.count() > 0 && !server->pause(answer.delay)) {
                response.status = 503;
                return;
            }
            if (answer.drop) {
                dropConnection(server->port(), request.remote_port);
                response.status = 500;
                return;
            }
            response.status = answer.status;
            for (const auto& [key, value] : answer.headers) {
                response.headers.emplace(key.toStdString(), value.toStdString());
            }
            response.set_content(answer.body.toStdString(), answer.contentType.toStdString());
        });
}

void FakeApi::cabinetLogin(const QString& session) {
    ApiAnswer login = ApiAnswer::json(200, R"({"ok":true})");
    login.headers.append({QStringLiteral("Set-Cookie"),
                          QStringLiteral("tq_session=") + session + QStringLiteral("; Path=/; HttpOnly")});
    answer(QStringLiteral("/api/cabinet/login"), login);
}

QList<SeenRequest> FakeApi::requestsTo(const QString& path) const {
    QList<SeenRequest> out;
    for (const auto& request : _server.requests()) {
        if (request.path == path) {
            out.append(request);
        }
    }
    return out;
}

PinnedTunnel::PinnedTunnel(quint16 targetPort, QObject* parent) : QObject(parent), _target(targetPort) {
    connect(&_server, &QTcpServer::newConnection, this, &PinnedTunnel::_accept);
    _server.listen(QHostAddress::LocalHost, 0);
}

void PinnedTunnel::_accept() {
    while (auto* client = _server.nextPendingConnection()) {
        // As a child of the client, the upstream socket is deleted with it; the head buffer is no
        // QObject and needs its own cleanup.
        auto* upstream = new QTcpSocket(client);
        auto* head = new QByteArray;
        connect(client, &QObject::destroyed, [head] { delete head; });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
        // The client hears of success only once the upstream is connected, so what it sends next
        // has somewhere to go.
        connect(upstream, &QTcpSocket::connected, client,
                [client] { client->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
        connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, head] {
            if (upstream->state() == QAbstractSocket::ConnectedState) {
                upstream->write(client->readAll());
                return;
            }
            if (upstream->state() != QAbstractSocket::UnconnectedState) {
                return;
            }
            // The request head may arrive in pieces, so it is gathered until its blank line.
            head->append(client->readAll());
            const auto end = head->indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            const QByteArray line = head->left(head->indexOf("\r\n"));
            // Drops the HTTP version: "CONNECT a.test:443 HTTP/1.1" is kept as "CONNECT
            // a.test:443". Refused methods are recorded too.
            _connects << QString::fromLatin1(line.left(line.lastIndexOf(' ')));
            if (!line.startsWith("CONNECT ")) {
                client->write(
                    "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            // The requested host and port are only recorded; the connection goes to the fixed
            // target.
            upstream->connectToHost(QHostAddress::LocalHost, _target);
        });
    }
}

} // namespace torrelin::test
