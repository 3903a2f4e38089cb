/*
 * Tells whether a loopback port can be used, first by trying to bind it and, when that fails, by
 * trying to connect to it. waitPortsFree repeats the check over a list until all ports pass in one
 * round or the time runs out.
 */
#include "core/proxy/localports.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace torrelin {

namespace {

using namespace std::chrono_literals;

constexpr auto kListenProbe = 300ms;

} // namespace

bool isPortFree(quint16 port) {
    QTcpServer server;
    const bool ok = server.listen(QHostAddress::LocalHost, port);
    server.close();
    return ok;
}

QCoro::Task<bool> isListening(quint16 port) {
    QTcpSocket socket;
    const QDeadlineTimer deadline(kListenProbe);
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The signal also fires for steps in between, such as connecting, so the state is read again
    // after each wake-up. A refused connection returns to unconnected and ends the loop before the
    // deadline.
    while (socket.state() != QAbstractSocket::ConnectedState &&
           socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        co_await qCoro(&socket, &QAbstractSocket::stateChanged,
                       std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    }
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return connected;
}

QCoro::Task<bool> portUsable(quint16 port) {
    if (isPortFree(port)) {
        co_return true;
    }
    co_return !co_await isListening(port);
}

QCoro::Task<bool> waitPortsFree(QList<quint16> ports, std::chrono::milliseconds bound,
                                std::chrono::milliseconds poll) {
    QElapsedTimer since;
    since.start();
    for (;;) {
        bool all = true;
        for (const quint16 port : ports) {
            if (!co_await portUsable(port)) {
                all = false;
                break;
            }
        }
        if (all) {
            co_return true;
        }
        // Checked after a round, so even a zero bound gets at least one attempt.
        if (since.elapsed() > bound.count()) {
            co_return false;
        }
        co_await QCoro::sleepFor(poll);
    }
}

} // namespace torrelin
