#pragma once

#include <QObject>
#include <QStringList>
#include <QTcpServer>

namespace torrelin::test {

// A loopback HTTP proxy for tests: absolute-form requests and CONNECT tunnels, each forwarded
// to its target. Remembers every request line it served, so a test can see the route taken.
class TinyProxy : public QObject {
    Q_OBJECT
public:
    explicit TinyProxy(QObject* parent = nullptr);
    quint16 port() const { return _server.serverPort(); }
    const QStringList& requestLines() const { return _lines; }

private:
    void _accept();
    QTcpServer _server;
    QStringList _lines;
};

} // namespace torrelin::test
