#pragma once

#include "engines/syncstage.h"

#include <QString>

namespace arklet {

/// One progress report of a sync.
struct SyncProgress
{
    qint64 repositoryID = 0;
    QString fullName;
    SyncStage stage = SyncStage::waiting();

    bool operator==(const SyncProgress &) const = default;
};

size_t qHash(const SyncProgress &progress, size_t seed = 0) noexcept;

} // namespace arklet
