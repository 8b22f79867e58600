/*
 * Hashes a SyncStage and a SyncProgress from the same fields their defaulted equality compares.
 */
#include "syncstage.h"

#include "engines/syncprogress.h"

#include <QHashFunctions>

namespace arklet {

size_t qHash(const SyncStage &stage, size_t seed) noexcept
{
    // Only a finished stage carries an outcome, so only that stage mixes it into the hash.
    if (const auto *outcome = stage.outcome())
        return qHashMulti(seed, static_cast<int>(stage.kind()), *outcome);
    return qHashMulti(seed, static_cast<int>(stage.kind()));
}

size_t qHash(const SyncProgress &progress, size_t seed) noexcept
{
    return qHashMulti(seed, progress.repositoryID, progress.fullName, progress.stage);
}

} // namespace arklet
