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

    /// The value; rethrows what the task threw (for QVERIFY_THROWS_EXCEPTION).
    T get() &&
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }

    /// The value; what the task threw fails the current test (with its description) and gives T().
    T expectValue(const char *file = __builtin_FILE(), int line = __builtin_LINE()) &&
    {
        if (error) {
            const QString text = QStringLiteral("unexpected failure: ") + describeCurrentException(error);
            QTest::qFail(text.toUtf8().constData(), file, line);
        }
        return value ? std::move(*value) : T();
    }

    /// The value, or nothing with the failure in `*failure`.
    std::optional<T> take(std::exception_ptr *failure) &&
    {
        *failure = error;
        return std::move(value);
    }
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

/// Runs the event loop until the task ends; the one way the tests run a task. Unlike QCoro::waitFor it
/// also returns when the task throws.
template <typename T> TaskResult<T> waitForResult(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::capture(std::move(task)));
}

} // namespace arklet::test
