/*
 * Gives each kind of refused update its user-facing sentence, and hashes errors by kind alone, in
 * step with operator==.
 */
#include "backupupdateerror.h"

#include <QHashFunctions>

using namespace Qt::StringLiterals;

namespace arklet {

QString BackupUpdateError::description() const
{
    switch (m_kind) {
    case Kind::missingJob:
        return u"This backup no longer exists."_s;
    case Kind::syncInProgress:
        return u"Wait for the backup to finish syncing before saving changes."_s;
    case Kind::storageUnavailable:
        return u"The Application Support folder is unavailable."_s;
    }
    // Only a Kind value outside the three enumerators gets here; the description is then empty.
    return {};
}

size_t qHash(const BackupUpdateError &error, size_t seed) noexcept
{
    return ::qHash(static_cast<int>(error.kind()), seed);
}

} // namespace arklet
