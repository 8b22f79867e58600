/*
 * Declares the error that AppModel::updateJob reports, which is one of three kinds built by the
 * named factories. Equality and qHash both look only at the kind, so any two errors of one kind
 * are equal and usable as the same hash key.
 */
#pragma once

#include "platform/error.h"

namespace arklet {

/// Why AppModel::updateJob refused an edited backup.
class BackupUpdateError : public Error
{
public:
    enum class Kind { missingJob, syncInProgress, storageUnavailable };

    explicit BackupUpdateError(Kind kind)
        : m_kind(kind)
    { }
    static BackupUpdateError missingJob() { return BackupUpdateError(Kind::missingJob); }
    static BackupUpdateError syncInProgress() { return BackupUpdateError(Kind::syncInProgress); }
    static BackupUpdateError storageUnavailable() { return BackupUpdateError(Kind::storageUnavailable); }

    Kind kind() const { return m_kind; }
    QString description() const override;
    bool operator==(const BackupUpdateError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

size_t qHash(const BackupUpdateError &error, size_t seed = 0) noexcept;

} // namespace arklet
