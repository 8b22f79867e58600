#pragma once

#include "platform/error.h"

#include <QCoroTask>
#include <QTest>
#include <exception>
#include <optional>
#include <type_traits>

namespace arklet::test {

/// The exception as `E` when it is one.
template <typename E> std::optional<E> errorAs(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) { }
    return std::nullopt;
}

/// The end of a task: its value, or the exception it threw.
template <typename T> struct TaskResult
{
    std::optional<T> value;
    std::exception_ptr error;

    /// The thrown exception as E, when it was one.
    template <typename E> std::optional<E> errorAs() const { return test::errorAs<E>(error); }
};

template <> struct TaskResult<void> : TaskResult<bool>
{
};

namespace detail {
template <typename T> QCoro::Task<TaskResult<T>> capture(QCoro::Task<T> task)
{
    TaskResult<T> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result.value = true;
        } else {
            result.value = co_await std::move(task);
        }
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}
} // namespace detail

/// Runs the event loop until the task ends. Unlike QCoro::waitFor this also returns when it throws.
template <typename T> TaskResult<T> waitForResult(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::capture(std::move(task)));
}

/// The task's value; a thrown error fails the current test (with its description) and gives T().
template <typename T>
T waitForValue(QCoro::Task<T> task, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    TaskResult<T> result = waitForResult(std::move(task));
    if (result.error) {
        const QString text = QStringLiteral("unexpected failure: ") + describeCurrentException(result.error);
        QTest::qFail(text.toUtf8().constData(), file, line);
    }
    if constexpr (!std::is_void_v<T>)
        return result.value ? std::move(*result.value) : T();
}

} // namespace arklet::test
