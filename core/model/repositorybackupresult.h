#pragma once

#include "model/backupoutcome.h"
#include "platform/jsoncoding.h"

#include <QString>
#include <optional>

namespace arklet {

/// One repository's result in a sync; `repositoryID` is its identity in lists.
struct RepositoryBackupResult
{
    qint64 repositoryID = 0;
    QString fullName;
    BackupOutcome outcome = BackupOutcome::skipped({});
    /// The local bundle's size, recorded only when the bundle was made but its upload failed.
    std::optional<qint64> bundleByteCount;

    QJsonObject toJson(DateCoding dates) const;
    static RepositoryBackupResult fromJson(const JsonField &field);

    bool operator==(const RepositoryBackupResult &) const = default;
};

size_t qHash(const RepositoryBackupResult &result, size_t seed = 0) noexcept;

} // namespace arklet
