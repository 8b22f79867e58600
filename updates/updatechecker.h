#pragma once

#include "appcast.h"

#include <QCoroTask>
#include <chrono>
#include <memory>

namespace arklet {

class HTTPClient;

/// What one look at the feed found.
struct UpdateCheckResult
{
    /// The newest release the feed lists.
    AppcastItem latest;
    /// Whether it is newer than the running version.
    bool isNewer = false;
};

/// Fetches the appcast and compares its newest release with the running version.
class UpdateChecker
{
public:
    /// How long one fetch of the feed may take.
    static constexpr std::chrono::seconds timeout{30};

    /// Throws UpdateError when the feed cannot be fetched or read.
    static QCoro::Task<UpdateCheckResult> check(std::shared_ptr<HTTPClient> http, QUrl feed,
                                                QVersionNumber current);
};

} // namespace arklet
