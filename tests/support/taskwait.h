#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace arklet::test {

namespace detail {
// A task cannot carry an exception_ptr as its value directly.
struct Captured
{
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<Captured> capture(QCoro::Task<T> task, std::optional<T> *result)
{
    std::exception_ptr error;
    try {
        result->emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    co_return Captured{error};
}

QCoro::Task<Captured> capture(QCoro::Task<> task);
} // namespace detail

/// Runs a task to its end in a nested event loop and returns what it threw, or null.
/// (QCoro::waitFor never returns when the task throws.)
std::exception_ptr waitForTask(QCoro::Task<> task);

/// Runs a task to its end in a nested event loop: its result, or nothing with `*error` set.
template<typename T>
std::optional<T> waitForTask(QCoro::Task<T> task, std::exception_ptr *error = nullptr)
{
    std::optional<T> result;
    const std::exception_ptr thrown = QCoro::waitFor(detail::capture(std::move(task), &result)).error;
    if (error)
        *error = thrown;
    return result;
}

/// Runs a task to its end in a nested event loop: returns its result or rethrows its failure.
template<typename T>
T runTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    auto result = waitForTask(std::move(task), &error);
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task)
{
    if (auto error = waitForTask(std::move(task)))
        std::rethrow_exception(error);
}

/// The exception as `E` when it is one.
template<typename E>
std::optional<E> errorAs(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace arklet::test
