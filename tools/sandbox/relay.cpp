/*
 * Relays TCP on threads: an accept loop hands each client to a detached thread, which resets it or
 * connects to the target and copies bytes with one pump per direction. The behaviour callback is
 * asked again on each turn of the loop, for each new client and before each read, so a change
 * needs no restart. Since several threads call it at once, it must tolerate concurrent calls. They
 * share one State, whose mutex guards the socket set and the thread count used at shutdown.
 */
#include "relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace torrelin::sandbox {

namespace {

sockaddr_in addressOf(const QString& host, quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr);
    return a;
}

// Closed with an RST rather than a FIN, as a middlebox that kills a connection does.
void resetClose(int fd) {
    // Linger switched on with a zero timeout makes close drop unsent data and send the RST.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a vanished peer into an error return instead of a SIGPIPE
        // that would end the process. A send may be partial: if 1000 of 4096 bytes go, the next
        // turn starts at byte 1000 with 3096 left.
        const ssize_t sent = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= sent;
    }
    return true;
}

} // namespace

// Detached threads hold this through their own shared_ptr, so it outlives the Relay if one of them
// is still finishing.
struct Relay::State {
    QString address;
    quint16 port = 0;
    quint16 target = 0;
    std::function<Hop()> behaviour;

    std::mutex mutex;
    std::condition_variable idle;
    std::set<int> live; // both ends of every relayed connection
    // Client threads plus their second pumps; the acceptor is joined instead of counted.
    int threads = 0;
    std::atomic<bool> stopping{false};

    void enter() {
        std::lock_guard lock(mutex);
        ++threads;
    }
    void leave() {
        std::lock_guard lock(mutex);
        --threads;
        idle.notify_all();
    }
    void track(int fd) {
        std::lock_guard lock(mutex);
        live.insert(fd);
    }
    void untrack(int fd) {
        std::lock_guard lock(mutex);
        live.erase(fd);
    }
    // Shuts the sockets down without closing them: blocked pumps wake and end, and serve, which
    // owns the descriptors, closes them.
    void cutAll() {
        std::lock_guard lock(mutex);
        for (int fd : live) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }

    int listen() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in a = addressOf(address, port);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, 64) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return -1;
        }
        return fd;
    }

    // One direction of a connection; at a low rate while the hop is slow.
    void pump(int from, int to) {
        char buffer[16 * 1024];
        for (;;) {
            const bool slow = behaviour() == Hop::slow;
            const ssize_t got = ::recv(from, buffer, slow ? 4096 : sizeof buffer, 0);
            if (got <= 0 || !writeAll(to, buffer, got)) {
                // End of input is passed on as a half-close, so the opposite direction can still
                // finish.
                break;
            }
            if (slow) {
                // A full slow read of 4096 bytes sleeps 4096 * 1000000 / 262144 = 15625
                // microseconds. The LL keeps the product in 64 bits.
                std::this_thread::sleep_for(std::chrono::microseconds(got * 1'000'000LL / kSlowRate));
            }
        }
        ::shutdown(to, SHUT_WR);
        ::shutdown(from, SHUT_RD);
    }

    void serve(int client) {
        const Hop hop = behaviour();
        // A refuse can still arrive here when the behaviour changes after the acceptor last asked.
        if (hop == Hop::reset || hop == Hop::refuse) {
            resetClose(client);
            return;
        }
        if (hop == Hop::jam) {
            // The handshake's first bytes are what gives the protocol away.
            pollfd p{client, POLLIN, 0};
            char byte[512];
            // A client that stays silent is reset too, after three seconds.
            if (::poll(&p, 1, 3000) > 0) {
                [[maybe_unused]] const auto got = ::recv(client, byte, sizeof byte, 0);
            }
            resetClose(client);
            return;
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = addressOf(address, target);
        if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            if (upstream >= 0) {
                ::close(upstream);
            }
            resetClose(client);
            return;
        }
        track(client);
        track(upstream);
        enter();
        std::thread back([this, client, upstream] {
            pump(upstream, client);
            leave();
        });
        pump(client, upstream);
        // Both pumps must be done before either descriptor is closed.
        back.join();
        // Untracked before closing, because a closed number can be reused and cutAll would then
        // shut down an unrelated socket.
        untrack(client);
        untrack(upstream);
        ::close(client);
        ::close(upstream);
    }
};

Relay::Relay(const QString& address, quint16 port, quint16 target, std::function<Hop()> behaviour)
    : _state(std::make_shared<State>()) {
    _state->address = address;
    _state->port = port;
    _state->target = target;
    _state->behaviour = std::move(behaviour);
    int first = _state->listen();
    // Only this first attempt reports failure; later ones leave fd at -1 and are retried every 100
    // ms.
    if (first < 0) {
        throw std::runtime_error("cannot listen on " + address.toStdString() + ':' + std::to_string(port));
    }
    _acceptor = std::thread([state = _state, first] {
        int fd = first;
        while (!state->stopping) {
            // Refusing means nobody listens: the port is closed, and opened again later.
            const bool open = state->behaviour() != Hop::refuse;
            if (open && fd < 0) {
                fd = state->listen();
            } else if (!open && fd >= 0) {
                ::close(fd);
                fd = -1;
            }
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            // The timeout bounds how long a stop or a changed behaviour goes unnoticed.
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            // Counted before the thread starts, so the destructor can't miss it after joining the
            // acceptor.
            state->enter();
            std::thread([state, client] {
                state->serve(client);
                state->leave();
            }).detach();
        }
        if (fd >= 0) {
            ::close(fd);
        }
    });
}

Relay::~Relay() {
    _state->stopping = true;
    // Joined first so that no new client is accepted after the cut.
    _acceptor.join();
    _state->cutAll();
    std::unique_lock lock(_state->mutex);
    // Waiting releases the mutex, which leave needs. Jammed clients aren't tracked, so they end by
    // their own three-second poll.
    _state->idle.wait_for(lock, std::chrono::seconds(5), [this] { return _state->threads == 0; });
}

void Relay::refresh() {
    const Hop hop = _state->behaviour();
    if (hop != Hop::pass && hop != Hop::slow) {
        _state->cutAll();
    }
}

} // namespace torrelin::sandbox
