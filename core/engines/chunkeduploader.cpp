#include "chunkeduploader.h"

#include "engines/chunkeduploadtransport.h"
#include "engines/fileerror.h"
#include "engines/uploaderror.h"
#include "model/uploadreceipt.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>

namespace arklet {

namespace {

qint64 measuredSize(const QString &path)
{
    struct stat attributes {};
    if (::stat(QFile::encodeName(path).constData(), &attributes) != 0)
        throw FileError::cannotReadAttributes(path, FileError::reasonForErrno(errno));
    return static_cast<qint64>(attributes.st_size);
}

// Gives exactly `count` bytes; a short read means the file shrank since it was measured.
QByteArray readExactly(QFile &file, qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 received = 0;
    while (received < count) {
        const qint64 got = file.read(bytes.data() + received, count - received);
        if (got < 0)
            throw FileError::cannotRead(file.fileName(), file.errorString());
        if (got == 0)
            break;
        received += got;
    }
    if (received < count)
        throw UploadError::fileChangedDuringUpload();
    return bytes;
}

} // namespace

ChunkedUploader::ChunkedUploader(std::shared_ptr<ChunkedUploadTransport> transport, qint64 singleRequestLimit,
                                 qint64 chunkSize)
    : m_transport(std::move(transport)), m_singleRequestLimit(singleRequestLimit), m_chunkSize(chunkSize)
{
    Q_ASSERT_X(m_chunkSize > 0 && m_singleRequestLimit >= m_chunkSize, "ChunkedUploader",
               "chunkSize must be positive and no larger than singleRequestLimit");
    Q_ASSERT(m_transport);
}

QCoro::Task<UploadReceipt> ChunkedUploader::upload(QString localFile, QString remotePath)
{
    return send(*this, std::move(localFile), std::move(remotePath));
}

QCoro::Task<UploadReceipt> ChunkedUploader::send(ChunkedUploader uploader, QString localFile, QString remotePath)
{
    const qint64 size = measuredSize(localFile);
    RemoteFileInfo info;
    if (size <= uploader.m_singleRequestLimit)
        info = co_await uploader.m_transport->uploadFile(localFile, remotePath);
    else
        info = co_await sendSession(uploader, localFile, size, remotePath);
    co_return UploadReceipt{info.path, info.size, info.savedAt};
}

QCoro::Task<RemoteFileInfo> ChunkedUploader::sendSession(ChunkedUploader uploader, QString localFile, qint64 size,
                                                         QString remotePath)
{
    // Unbuffered, so no more than the chunk being sent is held in memory. The file closes when this frame
    // ends, whether the session finished or failed.
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileError::cannotOpen(localFile, file.errorString());

    const qint64 chunkSize = uploader.m_chunkSize;
    const auto transport = uploader.m_transport;
    const QString sessionID = co_await transport->startSession(readExactly(file, chunkSize));
    qint64 offset = chunkSize;
    while (size - offset > chunkSize) {
        co_await transport->append(readExactly(file, chunkSize), sessionID, offset);
        offset += chunkSize;
    }
    // Never beyond the measured size: a file that grew meanwhile is sent as it was measured.
    RemoteFileInfo info = co_await transport->finish(readExactly(file, size - offset), sessionID, offset, remotePath);
    file.close();
    co_return info;
}

} // namespace arklet
