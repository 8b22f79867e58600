#pragma once

#include <QDateTime>
#include <functional>

namespace arklet {

/// The current time; tests pass a fixed or stepping one.
using Clock = std::function<QDateTime()>;

/// The system's time in UTC.
inline Clock systemClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}

} // namespace arklet
