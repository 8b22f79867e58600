#pragma once

#include "client/dropboxtypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace arklet {

class DropboxTokenSource;

/// Our client for Dropbox's HTTP API, authorized for one user: the file routes the backups need and
/// the current account. Every call resumes on the event loop of the calling thread (an upload's body is
/// sent, and a download's answer written, by libcurl on a worker thread meanwhile) and fails with a
/// DropboxCallError that says what kind of failure it was and carries Dropbox's request id.
class DropboxClient
{
public:
    /// Called as a download arrives, after the bytes have been written: bytes so far, total or -1. It
    /// runs on the caller's thread, inside its event handling, with the newest count only, so it must
    /// return quickly and must not throw.
    using DownloadProgress = std::function<void(qint64 received, qint64 total)>;
    /// Given each piece of a download's file once it is written, in order, on the transfer's own thread
    /// (not the caller's): it must be safe there, return quickly and not throw. Pieces are at most 1 MiB.
    using DownloadWritten = std::function<void(QByteArrayView piece)>;

    /// `apiHost` serves the RPC routes, `contentHost` uploads and downloads (for example
    /// https://api.dropboxapi.com and https://content.dropboxapi.com). The network manager must
    /// outlive the calls; a call made after it is gone fails.
    DropboxClient(QNetworkAccessManager *network, std::shared_ptr<DropboxTokenSource> tokens, QUrl apiHost,
                  QUrl contentHost);

    /// A request that transfers nothing for this long fails as a network error.
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_context.transferTimeout = timeout; }

    /// files/upload with the file's content, streamed from disk.
    QCoro::Task<DropboxFileMetadata> upload(QString localFile, DropboxCommitInfo commit) const;
    /// files/upload_session/start; gives the session id.
    QCoro::Task<QString> startUploadSession(QByteArray chunk, bool close = false) const;
    /// files/upload_session/append_v2.
    QCoro::Task<> appendUploadSession(QByteArray chunk, DropboxUploadSessionCursor cursor,
                                      bool close = false) const;
    /// files/upload_session/finish.
    QCoro::Task<DropboxFileMetadata> finishUploadSession(QByteArray chunk, DropboxUploadSessionCursor cursor,
                                                         DropboxCommitInfo commit) const;
    /// files/download into `localFile`, which must not exist yet; it is written as the body arrives.
    /// After a failure the partly written file stays for the caller to remove.
    QCoro::Task<DropboxFileMetadata> download(QString remotePath, QString localFile,
                                              DownloadProgress progress = {},
                                              DownloadWritten written = {}) const;
    /// users/get_current_account.
    QCoro::Task<DropboxAccount> currentAccount() const;

    /// Everything a call needs, copied into it so that a call never refers back to the client.
    struct Context
    {
        QPointer<QNetworkAccessManager> network;
        std::shared_ptr<DropboxTokenSource> tokens;
        QUrl apiHost;
        QUrl contentHost;
        std::chrono::milliseconds transferTimeout{120000};
    };

private:
    Context m_context;
};

} // namespace arklet
