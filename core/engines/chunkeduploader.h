#pragma once

#include "engines/backupuploader.h"

#include <memory>

namespace arklet {

class ChunkedUploadTransport;
struct RemoteFileInfo;

/// The uploader the application uses: one request for small files, else an upload session of fixed-size
/// chunks.
class ChunkedUploader : public BackupUploader
{
public:
    static constexpr qint64 defaultSingleRequestLimit = 150 * 1024 * 1024;
    static constexpr qint64 defaultChunkSize = 8 * 1024 * 1024;

    /// Requires chunkSize > 0 and singleRequestLimit >= chunkSize, so a session file is always larger than
    /// one chunk.
    explicit ChunkedUploader(std::shared_ptr<ChunkedUploadTransport> transport,
                             qint64 singleRequestLimit = defaultSingleRequestLimit,
                             qint64 chunkSize = defaultChunkSize);

    const std::shared_ptr<ChunkedUploadTransport> &transport() const { return m_transport; }
    qint64 singleRequestLimit() const { return m_singleRequestLimit; }
    qint64 chunkSize() const { return m_chunkSize; }

    QCoro::Task<UploadReceipt> upload(QString localFile, QString remotePath) override;

private:
    // Runs on a copy, so the upload does not depend on this object staying alive.
    static QCoro::Task<UploadReceipt> send(ChunkedUploader uploader, QString localFile, QString remotePath);
    static QCoro::Task<RemoteFileInfo> sendSession(ChunkedUploader uploader, QString localFile, qint64 size,
                                                   QString remotePath);

    std::shared_ptr<ChunkedUploadTransport> m_transport;
    qint64 m_singleRequestLimit;
    qint64 m_chunkSize;
};

} // namespace arklet
