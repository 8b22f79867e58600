#include "cancellation.h"

#include <QCoreApplication>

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

} // namespace arklet
