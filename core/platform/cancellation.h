#pragma once

#include "platform/error.h"

#include <QCoroTask>
#include <chrono>
#include <stop_token>

namespace arklet {

/// Thrown when an operation ends because its std::stop_token was stopped.
class CancellationError : public Error
{
public:
    QString description() const override;
    bool operator==(const CancellationError &) const { return true; }
};

/// Throws CancellationError when a stop was requested.
void throwIfCancelled(const std::stop_token &stop);

/// Waits for the duration on the event loop; ends at once with CancellationError when `stop` is stopped,
/// also when it was stopped before the call. A duration of zero or less only checks `stop`.
QCoro::Task<> sleepFor(std::chrono::milliseconds duration, std::stop_token stop);

} // namespace arklet
