#pragma once

#include <QObject>
#include <QStringList>
#include <QTcpServer>

namespace torrelin::test {

// A minimal HTTP proxy on 127.0.0.1 for tests: CONNECT tunnels and absolute-form requests,
// one exchange per connection, served from the test's own event loop. Counts what went
// through it so a test can tell that a request really took the proxy.
class LoopProxy : public QObject {
    Q_OBJECT
public:
    explicit LoopProxy(QObject* parent = nullptr);

    quint16 port() const { return _server.serverPort(); }
    int connects() const { return _connects; } // CONNECT tunnels opened
    int forwards() const { return _forwards; } // absolute-form requests passed on
    QStringList targets() const { return _targets; }

private:
    void _accept();

    QTcpServer _server;
    int _connects = 0;
    int _forwards = 0;
    QStringList _targets;
};

} // namespace torrelin::test
