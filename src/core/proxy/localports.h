#pragma once

#include <QCoroTask>
#include <QList>

#include <chrono>

namespace torrelin {

// Local ports on 127.0.0.1, as the core runner and the selector see them.

// Nothing holds the port: a listener can be bound to it now.
bool isPortFree(quint16 port);
// Something accepts connections on the port (a 300 ms connect attempt).
QCoro::Task<bool> isListening(quint16 port);
// Free, or bound by something that does not listen (a closing socket).
QCoro::Task<bool> portUsable(quint16 port);
// True once every port is usable; false when one stays in use for longer than `bound`.
QCoro::Task<bool> waitPortsFree(QList<quint16> ports,
                                std::chrono::milliseconds bound = std::chrono::milliseconds(2000),
                                std::chrono::milliseconds poll = std::chrono::milliseconds(150));

} // namespace torrelin
