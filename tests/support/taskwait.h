#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace arklet::test {

/// Runs the event loop until the task ends and returns its result or rethrows its failure.
/// (QCoro::waitFor of QCoro 0.8 loses a failure and then never returns.)
template<typename T>
T waitForTask(QCoro::Task<T> task)
{
    struct State
    {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr failure;
        bool done = false;
        QEventLoop loop;
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> awaited, std::shared_ptr<State> shared) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await awaited;
            else
                shared->value.emplace(co_await awaited);
        } catch (...) {
            shared->failure = std::current_exception();
        }
        shared->done = true;
        shared->loop.quit();
    }(std::move(task), state);
    if (!state->done)
        state->loop.exec();
    if (state->failure)
        std::rethrow_exception(state->failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace arklet::test
