#pragma once

#include "dropboxerror.h"
#include "engines/backupdownloader.h"
#include "engines/chunkeduploadtransport.h"
#include "engines/restoreerror.h"

#include <memory>
#include <variant>

namespace arklet {

class DropboxCallError;
class DropboxClient;

/// Carries bundles to and from Dropbox over an authorized client: the uploader's four primitives and the
/// restore side's download. Upload failures are DropboxErrors (DropboxError::signInRequired when only a new
/// sign-in cures them); a failed download becomes a sentence for the user, or
/// RestoreError::dropboxReconnectRequired when only a new sign-in cures it.
class DropboxTransport : public ChunkedUploadTransport, public BackupDownloader
{
public:
    explicit DropboxTransport(std::shared_ptr<DropboxClient> client);

    const std::shared_ptr<DropboxClient> &client() const { return m_client; }

    /// files/upload of the whole file, overwriting what is stored at `remotePath`.
    QCoro::Task<RemoteFileInfo> uploadFile(QString localFile, QString remotePath) override;
    /// files/upload_session/start.
    QCoro::Task<QString> startSession(QByteArray firstChunk) override;
    /// files/upload_session/append_v2.
    QCoro::Task<> append(QByteArray chunk, QString sessionID, qint64 offset) override;
    /// files/upload_session/finish, overwriting what is stored at `remotePath`.
    QCoro::Task<RemoteFileInfo> finish(QByteArray lastChunk, QString sessionID, qint64 offset,
                                       QString remotePath) override;

    /// files/download into `destination`, which must not exist yet. A slow `progress` never makes reports
    /// queue up: it gets the newest one each time. A failure may leave a partial file for the caller to
    /// remove.
    QCoro::Task<> download(QString remotePath, QString destination, Progress progress,
                           Written written) override;

    /// Whether only a new sign-in cures this failure: Dropbox refused the link's token, or none could be had.
    /// Such a failure asks the user to sign in again, on the download side as on the upload side.
    static bool needsNewSignIn(const DropboxCallError &error);
    /// What a failed call of files/download for `remotePath` is thrown as.
    static std::variant<DropboxError, RestoreError> downloadFailure(const DropboxCallError &error,
                                                                    const QString &remotePath);

private:
    std::shared_ptr<DropboxClient> m_client;
};

} // namespace arklet
