#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torrelin::test {

// A TCP socket bound to a loopback port but not listening, without address reuse: nobody
// answers there, yet nobody else can bind it either, as when another program holds the port.
class BoundPort {
public:
    explicit BoundPort(quint16 port) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _ok = _fd >= 0 && ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~BoundPort() { release(); }
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;

    void release() {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    bool ok() const { return _ok; }

private:
    int _fd = -1;
    bool _ok = false;
};

} // namespace torrelin::test
