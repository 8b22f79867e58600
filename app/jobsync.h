#pragma once

#include "engines/syncstage.h"

#include <QMap>
#include <QString>
#include <optional>

namespace arklet {

/// One backup's sync state. A backup without an entry counts as the default: not running, no stages, no
/// error.
struct JobSync
{
    /// A sync of the backup is under way.
    bool isRunning = false;
    /// The stage each repository (by GitHub id) of the running sync last reported.
    QMap<qint64, SyncStage> stages;
    /// The message of the last sync that failed as a whole.
    std::optional<QString> error;

    bool operator==(const JobSync &) const = default;
};

} // namespace arklet
