/*
 * Declares the error raised when a backup draft cannot become a job. It is made only through named
 * factories, and both equality and qHash use only the kind, so equal errors hash alike.
 */
#pragma once

#include "platform/error.h"

#include <QHashFunctions>

namespace arklet {

/// Why a backup draft cannot become a backup.
class BackupDraftError : public Error
{
public:
    enum class Kind { noRepositories };

    static BackupDraftError noRepositories() { return BackupDraftError(Kind::noRepositories); }

    Kind kind() const { return m_kind; }
    QString description() const override;

    bool operator==(const BackupDraftError &other) const { return m_kind == other.m_kind; }

private:
    explicit BackupDraftError(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind;
};

inline size_t qHash(const BackupDraftError &error, size_t seed = 0) noexcept
{
    return ::qHash(qToUnderlying(error.kind()), seed);
}

} // namespace arklet
