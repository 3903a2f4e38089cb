/*
 * Accepts loopback connections and handles one proxy request on each, driven by Qt signals on the
 * event loop. Bytes gather until the request head is complete; the request line then selects a
 * tunnel or a rewritten plain request, and a socket to the requested local port is opened. Once
 * that connects, the two sockets are spliced and no more parsing is done. The handlers of one
 * connection share their state through shared pointers they capture.
 */
#include "support/loopproxy.h"

#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace torrelin::test {

namespace {

// Pipes bytes both ways until either side closes, then closes the other.
void splice(QTcpSocket* a, QTcpSocket* b) {
    // `to` is the context object, so Qt drops the connection when that socket is destroyed and the
    // lambda cannot write into a dead one.
    auto pump = [](QTcpSocket* from, QTcpSocket* to) {
        QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
        // disconnectFromHost lets bytes already queued on `to` go out before it closes, so the
        // tail of a response is kept.
        QObject::connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
    };
    pump(a, b);
    pump(b, a);
}

} // namespace

LoopProxy::LoopProxy(QObject* parent) : QObject(parent) {
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!_server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("loop proxy: cannot listen");
    }
    connect(&_server, &QTcpServer::newConnection, this, &LoopProxy::_accept);
}

void LoopProxy::_accept() {
    // One newConnection signal may stand for several waiting clients, so the queue is drained
    // until it returns null.
    while (QTcpSocket* client = _server.nextPendingConnection()) {
        client->setParent(this);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        auto handled = std::make_shared<bool>(false);
        connect(client, &QTcpSocket::readyRead, this, [this, client, buffer, handled] {
            // This handler stays connected after the head is parsed and must then return without
            // reading: later bytes belong to the splice, or to the readAll that runs once the
            // upstream connects.
            if (*handled) {
                return;
            }
            buffer->append(client->readAll());
            // The head may arrive in pieces, so the whole buffer is searched each time and nothing
            // is decided before the blank line is there.
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0) {
                return;
            }
            *handled = true;
            const qsizetype lineEnd = buffer->indexOf("\r\n");
            const QList<QByteArray> parts = buffer->left(lineEnd).split(' ');
            if (parts.size() != 3) {
                client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            // As a child of the client, this socket is deleted along with it.
            auto* upstream = new QTcpSocket(client);
            QString host;
            quint16 port = 0;
            QByteArray forward;
            const bool tunnel = parts[0] == "CONNECT";
            if (tunnel) {
                const QList<QByteArray> hostPort = parts[1].split(':');
                host = QString::fromLatin1(hostPort.value(0));
                port = hostPort.value(1).toUShort();
                // Skips the four bytes of the blank line; whatever the client sent early, such as
                // the start of a TLS handshake, is kept for the upstream.
                forward = buffer->mid(headEnd + 4);
                ++_connects;
            } else {
                const QUrl target(QString::fromLatin1(parts[1]));
                host = target.host();
                port = static_cast<quint16>(target.port(80));
                QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
                if (path.isEmpty()) {
                    path = "/";
                }
                if (target.hasQuery()) {
                    path += "?" + target.query(QUrl::FullyEncoded).toLatin1();
                }
                // The absolute target shrinks to its path and query, as in `GET /a?b=1 HTTP/1.1`.
                // mid(lineEnd) starts at the line break, so the headers and any body bytes
                // received so far follow unchanged.
                forward = parts[0] + " " + path + " " + parts[2] + buffer->mid(lineEnd);
                ++_forwards;
            }
            // Recorded ahead of the host check, so a test also sees targets that were refused.
            _targets.append(host + QLatin1Char(':') + QString::number(port));
            // Loopback only: the proxy never reaches beyond this machine.
            if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost")) {
                client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            auto linked = std::make_shared<bool>(false);
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, tunnel, forward, linked] {
                *linked = true;
                if (tunnel) {
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                }
                if (!forward.isEmpty()) {
                    upstream->write(forward);
                }
                splice(client, upstream);
                // Bytes that came in while the upstream was connecting fired readyRead before the
                // splice existed; without this they would wait unread until the client sent more.
                if (client->bytesAvailable() > 0) {
                    upstream->write(client->readAll());
                }
            });
            connect(upstream, &QTcpSocket::errorOccurred, client, [client, linked] {
                // errorOccurred also fires when the peer closes an established link. A 502 then
                // would land inside the relayed stream, so it is sent only if the connection never
                // came up.
                if (*linked) {
                    return;
                }
                client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
                client->disconnectFromHost();
            });
            upstream->connectToHost(QHostAddress::LocalHost, port);
        });
    }
}

} // namespace torrelin::test
