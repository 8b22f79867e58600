#pragma once

#include "engines/backupdownload.h"
#include "engines/restorestage.h"

#include <QList>
#include <QString>
#include <optional>

namespace arklet {

/// The download window's state. Has no equality: every assignment to AppModel::downloadStatus notifies.
class DownloadStatus
{
public:
    enum class Kind { running, finished, failed, ready };

    /// A restore is under way at `stage`; while a whole backup is restored, `repository` is the full name of
    /// the repository the stage belongs to.
    static DownloadStatus running(RestoreStage stage, std::optional<QString> repository = std::nullopt)
    {
        DownloadStatus status(Kind::running);
        status.m_stage = stage;
        status.m_repository = std::move(repository);
        return status;
    }
    /// Done: the folders that were made (local paths) and the repositories that failed.
    static DownloadStatus finished(QList<QString> folders, QList<BackupDownload::Failure> failures = {})
    {
        DownloadStatus status(Kind::finished);
        status.m_folders = std::move(folders);
        status.m_failures = std::move(failures);
        return status;
    }
    /// Failed as a whole; `needsDropboxReconnect` when a new Dropbox sign-in may cure it.
    static DownloadStatus failed(QString message, bool needsDropboxReconnect)
    {
        DownloadStatus status(Kind::failed);
        status.m_message = std::move(message);
        status.m_needsDropboxReconnect = needsDropboxReconnect;
        return status;
    }
    /// Nothing under way; the window offers to start.
    static DownloadStatus ready() { return DownloadStatus(); }

    DownloadStatus() = default;

    Kind kind() const { return m_kind; }
    /// The stage of `running`.
    RestoreStage stage() const { return m_stage; }
    /// The repository's full name of `running` during a whole-backup download.
    const std::optional<QString> &repository() const { return m_repository; }
    /// The folders of `finished`.
    const QList<QString> &folders() const { return m_folders; }
    /// The failed repositories of `finished`.
    const QList<BackupDownload::Failure> &failures() const { return m_failures; }
    /// The message of `failed`.
    QString message() const { return m_message; }
    /// Whether signing in to Dropbox again may cure a `failed` download.
    bool needsDropboxReconnect() const { return m_needsDropboxReconnect; }

private:
    explicit DownloadStatus(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind = Kind::ready;
    RestoreStage m_stage;
    std::optional<QString> m_repository;
    QList<QString> m_folders;
    QList<BackupDownload::Failure> m_failures;
    QString m_message;
    bool m_needsDropboxReconnect = false;
};

} // namespace arklet
