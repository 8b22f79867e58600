#pragma once

#include "engines/remotefileinfo.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace arklet {

/// The cloud's upload primitives that ChunkedUploader drives. Every operation may throw.
class ChunkedUploadTransport
{
public:
    virtual ~ChunkedUploadTransport() = default;

    /// Sends the whole file at `localFile` in one request.
    virtual QCoro::Task<RemoteFileInfo> uploadFile(QString localFile, QString remotePath) = 0;
    /// Opens an upload session with its first bytes; gives the session id.
    virtual QCoro::Task<QString> startSession(QByteArray firstChunk) = 0;
    /// Adds bytes to the session; `offset` is the number of bytes already sent in it.
    virtual QCoro::Task<> append(QByteArray chunk, QString sessionID, qint64 offset) = 0;
    /// Sends the last bytes at `offset` and commits the session's content to `remotePath`.
    virtual QCoro::Task<RemoteFileInfo> finish(QByteArray lastChunk, QString sessionID, qint64 offset,
                                               QString remotePath)
        = 0;
};

} // namespace arklet
