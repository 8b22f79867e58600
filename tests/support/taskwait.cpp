/*
 * Awaits the task inside a wrapper coroutine that catches any exception and hands it back as a
 * value, so waitFor never throws it.
 */
#include "taskwait.h"

namespace arklet::test {

QCoro::Task<detail::Captured> detail::capture(QCoro::Task<> task)
{
    std::exception_ptr error;
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return Captured{error};
}

std::exception_ptr waitForTask(QCoro::Task<> task)
{
    return QCoro::waitFor(detail::capture(std::move(task))).error;
}

} // namespace arklet::test
