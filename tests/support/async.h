#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace torrelin::test {

// Runs a coroutine to completion inside a local event loop, bounded in time. Tests only:
// the application itself never nests event loops. Rethrows what the task threw; throws
// std::runtime_error when the bound passes first.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    QEventLoop loop;
    bool finished = false;
    std::exception_ptr failure;
    using Stored = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
    Stored result{};
    auto wrapper = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
            } else {
                result.emplace(co_await std::move(t));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        loop.quit();
    };
    auto running = wrapper(std::move(task));
    if (!finished) {
        QTimer::singleShot(bound, &loop, [&] { loop.quit(); });
        loop.exec();
    }
    if (!finished) {
        throw std::runtime_error("task did not finish in time");
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

} // namespace torrelin::test
