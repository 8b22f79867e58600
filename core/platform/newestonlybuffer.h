#pragma once

#include <QTimer>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace arklet {

/// A stream from a producer that must never wait to one consuming task, holding at most one value: a value
/// that arrives before the previous one was taken replaces it. The consumer is resumed from the event loop,
/// never inside push() or finish(), so a producer called from a signal handler returns at once.
/// Producer and consumer live on the same thread.
template <typename T> class NewestOnlyBuffer : public std::enable_shared_from_this<NewestOnlyBuffer<T>>
{
public:
    static std::shared_ptr<NewestOnlyBuffer> create()
    {
        return std::shared_ptr<NewestOnlyBuffer>(new NewestOnlyBuffer);
    }

    /// Keeps `value` as the newest, dropping one that was not taken yet. Ignored once finished.
    void push(T value)
    {
        if (m_finished)
            return;
        m_value = std::move(value);
        wake();
    }

    /// Ends the stream; a value still held is handed out before the end.
    void finish()
    {
        m_finished = true;
        wake();
    }

    /// co_await gives the next value, or nothing once the stream has ended and its last value was taken.
    auto next() { return Awaiter{this->shared_from_this()}; }

private:
    struct Awaiter
    {
        std::shared_ptr<NewestOnlyBuffer> buffer;

        bool await_ready() const noexcept { return buffer->m_value.has_value() || buffer->m_finished; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { buffer->m_waiter = waiter; }
        std::optional<T> await_resume() { return std::exchange(buffer->m_value, std::nullopt); }
    };

    NewestOnlyBuffer() = default;

    void wake()
    {
        if (!m_waiter || m_wakePosted)
            return;
        m_wakePosted = true;
        QTimer::singleShot(0, [self = this->shared_from_this()] {
            self->m_wakePosted = false;
            if (const auto waiter = std::exchange(self->m_waiter, {}))
                waiter.resume();
        });
    }

    std::optional<T> m_value;
    bool m_finished = false;
    std::coroutine_handle<> m_waiter;
    bool m_wakePosted = false;
};

} // namespace arklet
