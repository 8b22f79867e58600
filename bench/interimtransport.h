#pragma once

// Stand-in for the Dropbox transport until it is merged: the uploader's and the restore engine's
// operations straight over DropboxClient.
#include "client/dropboxclient.h"
#include "engines/backupdownloader.h"
#include "engines/chunkeduploadtransport.h"

namespace arklet::bench {

class InterimTransport : public ChunkedUploadTransport, public BackupDownloader
{
public:
    explicit InterimTransport(DropboxClient client) : m_client(std::move(client)) {}

    QCoro::Task<RemoteFileInfo> uploadFile(QString localFile, QString remotePath) override;
    QCoro::Task<QString> startSession(QByteArray firstChunk) override;
    QCoro::Task<> append(QByteArray chunk, QString sessionID, qint64 offset) override;
    QCoro::Task<RemoteFileInfo> finish(QByteArray lastChunk, QString sessionID, qint64 offset,
                                       QString remotePath) override;
    QCoro::Task<> download(QString remotePath, QString destination, Progress progress) override;

private:
    DropboxClient m_client;
};

} // namespace arklet::bench
