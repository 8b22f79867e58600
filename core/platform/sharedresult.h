#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace arklet {

/// A result that any number of coroutines can co_await, set once by whoever produces it. Lets
/// several callers share one piece of work in flight. Hold it in a std::shared_ptr (use make()).
template <typename T> class SharedResult : public std::enable_shared_from_this<SharedResult<T>>
{
    struct Private
    {
    };

public:
    explicit SharedResult(Private) { }
    static std::shared_ptr<SharedResult> make() { return std::make_shared<SharedResult>(Private{}); }

    bool isFinished() const { return m_value.has_value() || m_failure; }

    /// Sets the value and resumes the waiting coroutines in the order they began to wait. Ignored
    /// once a value or failure is set.
    void setValue(T value)
    {
        if (isFinished())
            return;
        m_value.emplace(std::move(value));
        resumeWaiters();
    }

    /// As setValue, with a failure that each waiter receives as an exception.
    void setFailure(std::exception_ptr failure)
    {
        if (isFinished())
            return;
        m_failure = std::move(failure);
        resumeWaiters();
    }

    class Awaiter
    {
    public:
        explicit Awaiter(std::shared_ptr<SharedResult> result)
            : m_result(std::move(result))
        { }
        bool await_ready() const noexcept { return m_result->isFinished(); }
        void await_suspend(std::coroutine_handle<> waiter) { m_result->m_waiters.push_back(waiter); }
        T await_resume() const
        {
            if (m_result->m_failure)
                std::rethrow_exception(m_result->m_failure);
            return *m_result->m_value;
        }

    private:
        std::shared_ptr<SharedResult> m_result; // keeps the result alive while a coroutine waits
    };

    /// co_await this to get the value (a copy) or the failure.
    Awaiter wait() { return Awaiter(this->shared_from_this()); }

private:
    void resumeWaiters()
    {
        // A resumed waiter may start waiting on something else or drop its last reference to us.
        const auto keepAlive = this->shared_from_this();
        const auto waiters = std::exchange(m_waiters, {});
        for (const auto waiter : waiters)
            waiter.resume();
    }

    std::optional<T> m_value;
    std::exception_ptr m_failure;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace arklet
