#pragma once

#include "waitforresult.h"

#include <exception>
#include <optional>

namespace arklet::test {

/// Runs a task to its end in a nested event loop and returns what it threw, or null.
inline std::exception_ptr waitForTask(QCoro::Task<> task)
{
    return waitForResult(std::move(task)).error;
}

/// Runs a task to its end in a nested event loop: its result, or nothing with `*error` set.
template <typename T> std::optional<T> waitForTask(QCoro::Task<T> task, std::exception_ptr *error = nullptr)
{
    TaskResult<T> result = waitForResult(std::move(task));
    if (error)
        *error = result.error;
    return std::move(result.value);
}

/// Runs a task to its end in a nested event loop and returns what it threw, or null.
template <typename T> std::exception_ptr failureOf(QCoro::Task<T> task)
{
    return waitForResult(std::move(task)).error;
}

/// Runs a task to its end in a nested event loop: returns its result or rethrows its failure.
template <typename T> T runTask(QCoro::Task<T> task)
{
    TaskResult<T> result = waitForResult(std::move(task));
    if (result.error)
        std::rethrow_exception(result.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result.value);
}

} // namespace arklet::test
