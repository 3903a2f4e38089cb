#pragma once

#include "support/testserver.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <utility>

namespace torrelin::test {

// One scripted answer of the service's app or cabinet API.
struct ApiAnswer {
    ApiAnswer() = default;
    ApiAnswer(int status, QByteArray body = {}, QList<std::pair<QString, QString>> headers = {})
        : status(status), body(std::move(body)), headers(std::move(headers)) {}

    int status = 200;
    QByteArray body;
    QList<std::pair<QString, QString>> headers; // e.g. several "Set-Cookie"
    std::chrono::milliseconds delay{0};         // waited after the request was read
    bool drop = false;                          // close the connection after the request was read, unanswered
    QString contentType = QStringLiteral("application/json");

    static ApiAnswer json(int status, QByteArray body) { return ApiAnswer{status, std::move(body)}; }
    static ApiAnswer dropped() {
        ApiAnswer answer;
        answer.drop = true;
        return answer;
    }
    static ApiAnswer late(std::chrono::milliseconds delay, int status = 200, QByteArray body = "{}") {
        ApiAnswer answer{status, std::move(body)};
        answer.delay = delay;
        return answer;
    }
};

// The service's "/api/app/…" and "/api/cabinet/…" routes on a test server, scripted per test:
// each path answers its scripted answers in order, the last one again and again.
class FakeApi {
public:
    explicit FakeApi(TestServer& server);

    void script(const QString& path, QList<ApiAnswer> answers);
    void answer(const QString& path, ApiAnswer answer) { script(path, {std::move(answer)}); }
    void answer(const QString& path, int status, QByteArray body) {
        answer(path, ApiAnswer::json(status, std::move(body)));
    }
    // "/api/cabinet/login" answering 200 with a "tq_session" cookie.
    void cabinetLogin(const QString& session);

    // Requests the server saw for `path`, in order.
    QList<SeenRequest> requestsTo(const QString& path) const;

private:
    struct State;
    TestServer& _server;
    std::shared_ptr<State> _state;
};

// Shuts down, from the server side, the loopback TCP connection between `serverPort` and the
// client's `clientPort`: the client sees the connection dropped without an answer.
void dropConnection(quint16 serverPort, int clientPort);

// A stand-in for the tunnel's HTTP port: accepts CONNECT for any target and pipes it to one
// fixed loopback port, so a target the direct route cannot reach is reachable through it.
class PinnedTunnel : public QObject {
    Q_OBJECT
public:
    explicit PinnedTunnel(quint16 targetPort, QObject* parent = nullptr);
    quint16 port() const { return _server.serverPort(); }
    // "CONNECT host:port" lines seen, in order.
    const QStringList& connects() const { return _connects; }

private:
    void _accept();
    QTcpServer _server;
    quint16 _target;
    QStringList _connects;
};

} // namespace torrelin::test
