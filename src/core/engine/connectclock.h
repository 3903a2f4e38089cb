#pragma once

#include <QCoroTask>
#include <QElapsedTimer>

#include <optional>

namespace torrelin {

// The marks of a connect on the monotonic clock: from its press to a live connection, and how
// much of that went to waiting on the core and the network rather than to the engine itself.
class ConnectClock {
public:
    struct Times {
        qint64 total = 0;  // ms from the press to `protected` or `bypass`
        qint64 waited = 0; // ms of it spent in awaited work counted as waiting
    };

    // A connect begins: nothing is waited yet.
    void start() {
        _watch.start();
        _waitedMs = 0;
    }
    qint64 elapsed() const { return _watch.elapsed(); }
    // Awaits `task` and counts its time as waiting; works awaited side by side both count.
    template <typename T> QCoro::Task<T> counted(QCoro::Task<T> task) {
        QElapsedTimer watch;
        watch.start();
        T value = co_await std::move(task);
        _waitedMs += watch.elapsed();
        co_return value;
    }
    // The connection is up: this connect's marks are kept (none when no connect began).
    void connected() {
        if (_watch.isValid()) {
            _last = Times{_watch.elapsed(), _waitedMs};
        }
    }
    const std::optional<Times>& last() const { return _last; }

private:
    QElapsedTimer _watch;
    qint64 _waitedMs = 0;
    std::optional<Times> _last;
};

} // namespace torrelin
