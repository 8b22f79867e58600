/*
 * Carries the chunked uploader's and the restore engine's operations straight over a Dropbox
 * client. Each coroutine copies the client, makes one client call and turns Dropbox file metadata
 * into RemoteFileInfo. Uploads commit in overwrite mode, so a file already at the path is
 * replaced. Session calls pass the session ID and byte offset in a cursor; the caller keeps the
 * offsets.
 */
#include "interimtransport.h"

namespace arklet::bench {

namespace {

RemoteFileInfo infoOf(const DropboxFileMetadata &metadata, const QString &asked)
{
    // When the metadata carries no display path, the path that was asked for is reported.
    return {metadata.pathDisplay.value_or(asked), metadata.size, metadata.serverModified};
}

DropboxCommitInfo overwriting(const QString &path)
{
    DropboxCommitInfo commit;
    commit.path = path;
    commit.mode = DropboxWriteMode::overwrite();
    return commit;
}

} // namespace

QCoro::Task<RemoteFileInfo> InterimTransport::uploadFile(QString localFile, QString remotePath)
{
    // The copy lives in the coroutine frame, so the awaited call keeps its client across the
    // suspension.
    const DropboxClient client = m_client;
    co_return infoOf(co_await client.upload(localFile, overwriting(remotePath)), remotePath);
}

QCoro::Task<QString> InterimTransport::startSession(QByteArray firstChunk)
{
    const DropboxClient client = m_client;
    co_return co_await client.startUploadSession(firstChunk);
}

QCoro::Task<> InterimTransport::append(QByteArray chunk, QString sessionID, qint64 offset)
{
    const DropboxClient client = m_client;
    const DropboxUploadSessionCursor cursor{sessionID, offset};
    co_await client.appendUploadSession(chunk, cursor);
}

QCoro::Task<RemoteFileInfo> InterimTransport::finish(QByteArray lastChunk, QString sessionID, qint64 offset,
                                                     QString remotePath)
{
    const DropboxClient client = m_client;
    const DropboxUploadSessionCursor cursor{sessionID, offset};
    co_return infoOf(co_await client.finishUploadSession(lastChunk, cursor, overwriting(remotePath)), remotePath);
}

QCoro::Task<> InterimTransport::download(QString remotePath, QString destination, Progress)
{
    const DropboxClient client = m_client;
    co_await client.download(remotePath, destination);
}

} // namespace arklet::bench
