#pragma once

#include <QtGlobal>

namespace torrelin::test {

// A TCP socket bound to a loopback port but not listening, without address reuse: nobody
// answers there, yet nobody else can bind it either, as when another program holds the port.
class BoundPort {
public:
    explicit BoundPort(quint16 port);
    ~BoundPort() { release(); }
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;

    void release();
    bool ok() const { return _ok; }

private:
    qintptr _socket = -1;
    bool _ok = false;
};

} // namespace torrelin::test
