#pragma once

#include "engines/restoresource.h"
#include "model/backupjob.h"

#include <variant>

namespace arklet {

/// What the download window is to download: one bundle (from a file or the cloud), or every repository of a
/// backup from the cloud. Has no equality.
class DownloadRequest
{
public:
    enum class Kind { repository, backup };

    static DownloadRequest repository(RestoreSource source) { return DownloadRequest(std::move(source)); }
    static DownloadRequest backup(BackupJob job) { return DownloadRequest(std::move(job)); }

    Kind kind() const
    {
        return std::holds_alternative<RestoreSource>(m_value) ? Kind::repository : Kind::backup;
    }
    /// The source of `repository`; null for `backup`.
    const RestoreSource *source() const { return std::get_if<RestoreSource>(&m_value); }
    /// The backup of `backup`; null for `repository`.
    const BackupJob *job() const { return std::get_if<BackupJob>(&m_value); }

private:
    explicit DownloadRequest(std::variant<RestoreSource, BackupJob> value)
        : m_value(std::move(value))
    { }

    std::variant<RestoreSource, BackupJob> m_value;
};

} // namespace arklet
