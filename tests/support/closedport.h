#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace torrelin::test {

// A loopback port nobody listens on (one the system just handed out and took back): a
// connection there is refused at once, so a request through it fails without a wait.
inline quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace torrelin::test
