/*
 * Relays each accepted client to one upstream socket, whose target comes from the first request
 * head. Bytes collect in a buffer per client until the head is complete; then the proxy opens a
 * tunnel or sends the request on in rewritten form. Everything runs in socket signals, so the
 * owning thread needs a running event loop. The client socket owns its upstream, and its
 * disconnect releases both.
 */
#include "support/tinyproxy.h"

#include <QTcpSocket>
#include <QUrl>

namespace torrelin::test {

TinyProxy::TinyProxy(QObject* parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, &TinyProxy::_accept);
    _server.listen(QHostAddress::LocalHost, 0);
}

void TinyProxy::_accept() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (auto* client = _server.nextPendingConnection()) {
        auto* buffer = new QByteArray;
        auto* upstream = new QTcpSocket(client);
        connect(client, &QObject::destroyed, [buffer] { delete buffer; });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // `disconnectFromHost` first sends what is still queued, so the end of a response is not
        // lost.
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::errorOccurred, client, [client](QAbstractSocket::SocketError) {
            client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, buffer] {
            // Once the upstream is in use the head has been dealt with, and bytes pass unread:
            // later requests on the same connection are neither rewritten nor added to `_lines`.
            if (upstream->state() != QAbstractSocket::UnconnectedState) {
                if (upstream->state() == QAbstractSocket::ConnectedState) {
                    upstream->write(client->readAll());
                }
                return;
            }
            buffer->append(client->readAll());
            // A head may arrive in pieces; nothing is parsed before its blank line.
            const auto end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            const QByteArray head = buffer->left(end + 4);
            const QByteArray rest = buffer->mid(end + 4);
            const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
            if (first.size() < 3) {
                client->disconnectFromHost();
                return;
            }
            _lines << QString::fromLatin1(head.left(head.indexOf("\r\n")));
            if (first[0] == "CONNECT") {
                const auto hostPort = QString::fromLatin1(first[1]);
                const auto colon = hostPort.lastIndexOf(u':');
                // The 200 waits for the upstream connection, and bytes that came in along with the
                // head follow into the tunnel.
                connect(upstream, &QTcpSocket::connected, client, [client, upstream, rest] {
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                    if (!rest.isEmpty()) {
                        upstream->write(rest);
                    }
                });
                upstream->connectToHost(hostPort.left(colon), hostPort.mid(colon + 1).toUShort());
                return;
            }
            const QUrl target(QString::fromLatin1(first[1]));
            QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
            if (path.isEmpty()) {
                path = "/";
            }
            if (target.hasQuery()) {
                path += '?' + target.query(QUrl::FullyEncoded).toLatin1();
            }
            QByteArray forwarded =
                first[0] + ' ' + path + ' ' + first[2] + head.mid(head.indexOf("\r\n")) + rest;
            connect(upstream, &QTcpSocket::connected, client,
                    [upstream, forwarded] { upstream->write(forwarded); });
            upstream->connectToHost(target.host(), static_cast<quint16>(target.port(80)));
        });
    }
}

} // namespace torrelin::test
