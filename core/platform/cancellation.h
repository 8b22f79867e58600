#pragma once

#include "platform/error.h"

#include <stop_token>

namespace arklet {

/// Thrown when a task stops because its stop token was triggered.
class CancellationError : public Error
{
public:
    QString description() const override;
    bool operator==(const CancellationError &) const { return true; }
};

/// Throws CancellationError when a stop has been requested.
void throwIfCancelled(const std::stop_token &stop);

} // namespace arklet
