#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QProcess;

namespace torrelin {

// Starts a task without waiting for it. An exception it ends with is logged (tag "app",
// `what` + ": " + error) instead of being lost.
void launch(QCoro::Task<void> task, QString what);
// Tasks started by `launch` (on any object) that have not ended yet. Zero means nothing
// launched is waiting: whatever happens next starts from a timer or from outside.
int launchedTasksRunning();

namespace detail {
// Resumes a suspended coroutine from the event loop rather than from inside the caller,
// so a release or a completion never runs someone else's code on its own stack.
void resumeLater(std::coroutine_handle<> handle);
} // namespace detail

// A serialising chain of jobs: each job awaits its turn and holds it until its `Turn` is
// destroyed, which happens on every way out of the job (return, exception, early co_return).
class SerialQueue {
public:
    class Turn {
    public:
        Turn() = default;
        explicit Turn(SerialQueue* queue) : _queue(queue) {}
        Turn(Turn&& other) noexcept : _queue(std::exchange(other._queue, nullptr)) {}
        Turn& operator=(Turn&& other) noexcept {
            if (this != &other) {
                release();
                _queue = std::exchange(other._queue, nullptr);
            }
            return *this;
        }
        ~Turn() { release(); }
        void release() {
            if (auto* q = std::exchange(_queue, nullptr)) {
                q->_release();
            }
        }

    private:
        SerialQueue* _queue = nullptr;
    };

    class Awaiter {
    public:
        explicit Awaiter(SerialQueue* queue) : _queue(queue) {}
        bool await_ready() {
            if (!_queue->_busy) {
                _queue->_busy = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> handle) { _queue->_waiters.push_back(handle); }
        Turn await_resume() { return Turn(_queue); }

    private:
        SerialQueue* _queue;
    };

    // co_await queue.acquire() gives the Turn once every earlier job has released its own.
    Awaiter acquire() { return Awaiter(this); }
    bool busy() const { return _busy; }
    std::size_t waiting() const { return _waiters.size(); }

private:
    void _release() {
        if (_waiters.empty()) {
            _busy = false;
            return;
        }
        // The turn passes straight to the next waiter; `_busy` stays set.
        auto next = _waiters.front();
        _waiters.pop_front();
        detail::resumeLater(next);
    }

    bool _busy = false;
    std::deque<std::coroutine_handle<>> _waiters;
};

// One operation in flight shared by every caller: a second `run` while the first is still
// going receives the same result (or the same exception) instead of starting the work again.
template <typename T> class SharedTask {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;

    struct State {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::deque<std::coroutine_handle<>> waiters;
    };

    // Holds a plain pointer on purpose: g++ 12 may destroy a co_await temporary twice, so
    // awaiters must stay trivially destructible. The caller's frame keeps the state alive.
    struct Awaiter {
        State* state;
        bool await_ready() const { return state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        void await_resume() const {}
    };

public:
    bool running() const { return _state != nullptr; }

    QCoro::Task<T> run(std::function<QCoro::Task<T>()> start) {
        return _await(_state ? _state : _begin(std::move(start)));
    }

    // Starts fresh work even while earlier work runs; the earlier callers keep their own
    // result, and later `run` calls share the new one.
    QCoro::Task<T> restart(std::function<QCoro::Task<T>()> start) { return _await(_begin(std::move(start))); }

private:
    std::shared_ptr<State> _begin(std::function<QCoro::Task<T>()> start) {
        // Held locally: work that finishes without waiting clears `_state` before this returns.
        auto state = std::make_shared<State>();
        _state = state;
        // Runs detached; its outcome is kept in the state, never thrown from here.
        auto task = _driver(state, std::move(start));
        Q_UNUSED(task);
        return state;
    }

    static QCoro::Task<T> _await(std::shared_ptr<State> state) {
        co_await Awaiter{state.get()};
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        if constexpr (!std::is_void_v<T>) {
            // Each waiter gets its own copy: QCoro's return_value moves from an lvalue it is
            // given, which would empty the shared value for the waiters after the first.
            T copy = *state->value;
            co_return copy;
        }
    }

    QCoro::Task<void> _driver(std::shared_ptr<State> state, std::function<QCoro::Task<T>()> start) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await start();
                state->value = true;
            } else {
                state->value = co_await start();
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        if (_state == state) {
            _state.reset();
        }
        for (auto h : state->waiters) {
            detail::resumeLater(h);
        }
        state->waiters.clear();
    }

    std::shared_ptr<State> _state;
};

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

// Waits until every job queued on `queue` so far has run, at most `limit`; false when the
// limit came first.
QCoro::Task<bool> waitIdle(SerialQueue* queue, std::chrono::milliseconds limit);

// Waits until a process that was just asked to start is running or has failed to start.
// True when it runs.
QCoro::Task<bool> processStarted(QProcess* process, std::chrono::milliseconds bound);

} // namespace torrelin
