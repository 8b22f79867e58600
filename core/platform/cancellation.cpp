#include "cancellation.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QTimer>
#include <algorithm>

namespace arklet {

QString CancellationError::description() const
{
    return QCoreApplication::translate("arklet::CancellationError", "The operation was cancelled.");
}

void throwIfCancelled(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

QCoro::Task<> sleepFor(std::chrono::milliseconds duration, std::stop_token stop)
{
    using namespace std::chrono;
    throwIfCancelled(stop);
    // QTimer takes an int of milliseconds, so long waits go in slices.
    constexpr milliseconds longestSlice = hours(24);
    constexpr milliseconds longestWait = hours(24 * 365 * 100);
    const auto deadline = steady_clock::now() + std::min(duration, longestWait);
    QTimer timer;
    timer.setSingleShot(true);
    // Without slack: a coarse timer may fire up to 5% of the interval late.
    timer.setTimerType(Qt::PreciseTimer);
    // request_stop() may come from any thread; the timer is only touched on its own thread.
    const std::stop_callback wake(stop, [&timer] {
        QMetaObject::invokeMethod(
            &timer, [&timer] { timer.start(0); }, Qt::QueuedConnection);
    });
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds::zero() || stop.stop_requested())
            break;
        timer.start(std::min(left, longestSlice));
        co_await timer;
    }
    throwIfCancelled(stop);
}

} // namespace arklet
