#pragma once

#include <QCoroTask>
#include <QObject>

#include <chrono>

class QProcess;

namespace torrelin {

// A one-way gate a coroutine can wait on with a bound: opened once, stays open. The owner
// keeps it alive while anyone waits.
class Latch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isOpen() const { return _open; }
    void open();
    // True when the gate is open, at once or within `bound`.
    QCoro::Task<bool> wait(std::chrono::milliseconds bound);

signals:
    void opened();

private:
    bool _open = false;
};

// Waits until a process that was just asked to start is running or has failed to start.
// True when it runs.
QCoro::Task<bool> processStarted(QProcess* process, std::chrono::milliseconds bound);

} // namespace torrelin
