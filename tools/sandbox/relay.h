#pragma once

// A TCP relay in front of one route's server: the stretch of network between the program's core
// and that server. What it does to new and live connections is asked of `behaviour` each time,
// so the sandbox changes the network by changing what that function answers.

#include <QString>

#include <functional>
#include <memory>
#include <thread>

namespace torrelin::sandbox {

enum class Hop {
    pass,   // bytes go through
    slow,   // bytes go through, at a low rate each way
    jam,    // TCP connects, the first bytes of the protocol get the connection reset
    reset,  // TCP connects and is reset at once
    refuse, // nothing listens: connections are refused
};

class Relay {
public:
    // Listens on `address`:`port` and relays to `address`:`target`; throws std::runtime_error
    // when the port cannot be bound.
    Relay(const QString& address, quint16 port, quint16 target, std::function<Hop()> behaviour);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Cuts the live connections that the current behaviour no longer lets through.
    void refresh();

    // Bytes per second each way of a slow connection.
    static constexpr int kSlowRate = 256 * 1024;

private:
    struct State;
    std::shared_ptr<State> _state;
    std::thread _acceptor;
};

} // namespace torrelin::sandbox
