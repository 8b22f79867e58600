/*
 * Builds UpdateError values: the malformed-feed and HTTP-status texts are translated, and network
 * reasons pass through unchanged.
 */
#include "updateerror.h"

#include <QCoreApplication>

namespace arklet {

UpdateError UpdateError::malformedFeed()
{
    return UpdateError(
        QCoreApplication::translate("arklet::UpdateError", "The update feed could not be read."));
}

UpdateError UpdateError::httpStatus(int status)
{
    return UpdateError(
        QCoreApplication::translate("arklet::UpdateError", "The update server answered with HTTP status %1.")
            .arg(status));
}

UpdateError UpdateError::network(QString reason)
{
    return UpdateError(std::move(reason));
}

} // namespace arklet
