#include "chunkeduploader.h"

#include "engines/chunkeduploadtransport.h"
#include "engines/uploaderror.h"
#include "model/uploadreceipt.h"
#include "platform/backgroundwork.h"
#include "platform/filesystemerror.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace arklet {

namespace {

qint64 measuredSize(const QString &path)
{
    struct stat attributes
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &attributes) != 0)
        throw FileSystemError::fileNotExamined(path, errno);
    return static_cast<qint64>(attributes.st_size);
}

// The file being sent, read without a buffer of its own so that only the chunk in hand is in memory.
// Closed when it goes out of scope, on success and failure alike.
class OpenFile
{
public:
    explicit OpenFile(QString path)
        : m_path(std::move(path))
    {
        m_descriptor = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (m_descriptor < 0)
            throw FileSystemError::fileNotOpened(m_path, errno);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile() { ::close(m_descriptor); }

    // Gives exactly `count` bytes; a short read means the file shrank since it was measured.
    // Every chunk is read into the same buffer: once the previous request has let go of it, no new
    // block is needed (glibc would keep freed blocks of this size resident). A request still holding
    // it makes the buffer detach, so a chunk in flight is never overwritten.
    QByteArray readExactly(qint64 count)
    {
        if (m_buffer.isDetached())
            m_buffer.resize(count);
        else
            m_buffer = QByteArray(count, Qt::Uninitialized); // no copy of bytes about to be overwritten
        char *bytes = m_buffer.data();
        qint64 received = 0;
        while (received < count) {
            const ssize_t got = ::read(m_descriptor, bytes + received, size_t(count - received));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw FileSystemError::fileNotRead(m_path, errno);
            if (got == 0)
                break;
            received += got;
        }
        if (received < count)
            throw UploadError::fileChangedDuringUpload();
        return m_buffer;
    }

private:
    QString m_path;
    int m_descriptor = -1;
    QByteArray m_buffer;
};

// Reads the next chunk on a pool thread: reading 8 MiB from a cold disk would stall the event loop.
QCoro::Task<QByteArray> nextChunk(OpenFile &file, qint64 count)
{
    QByteArray chunk;
    std::exception_ptr failure;
    // Named first: GCC 12 mishandles temporaries inside a co_await expression.
    const std::function<void()> reading = [&file, &chunk, &failure, count] {
        try {
            chunk = file.readExactly(count);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    co_await runInBackground(reading);
    if (failure)
        std::rethrow_exception(failure);
    co_return chunk;
}

} // namespace

ChunkedUploader::ChunkedUploader(std::shared_ptr<ChunkedUploadTransport> transport, qint64 singleRequestLimit,
                                 qint64 chunkSize)
    : m_transport(std::move(transport))
    , m_singleRequestLimit(singleRequestLimit)
    , m_chunkSize(chunkSize)
{
    Q_ASSERT_X(m_chunkSize > 0 && m_singleRequestLimit >= m_chunkSize, "ChunkedUploader",
               "chunkSize must be positive and no larger than singleRequestLimit");
    Q_ASSERT(m_transport);
}

QCoro::Task<UploadReceipt> ChunkedUploader::upload(QString localFile, QString remotePath)
{
    return send(*this, std::move(localFile), std::move(remotePath));
}

QCoro::Task<UploadReceipt> ChunkedUploader::send(ChunkedUploader uploader, QString localFile,
                                                 QString remotePath)
{
    const qint64 size = measuredSize(localFile);
    RemoteFileInfo info;
    if (size <= uploader.m_singleRequestLimit)
        info = co_await uploader.m_transport->uploadFile(localFile, remotePath);
    else
        info = co_await sendSession(uploader, localFile, size, remotePath);
    co_return UploadReceipt{info.path, info.size, info.savedAt};
}

QCoro::Task<RemoteFileInfo> ChunkedUploader::sendSession(ChunkedUploader uploader, QString localFile,
                                                         qint64 size, QString remotePath)
{
    OpenFile file(localFile);
    const qint64 chunkSize = uploader.m_chunkSize;
    const auto transport = uploader.m_transport;
    QByteArray first = co_await nextChunk(file, chunkSize);
    const QString sessionID = co_await transport->startSession(std::move(first));
    qint64 offset = chunkSize;
    while (size - offset > chunkSize) {
        QByteArray chunk = co_await nextChunk(file, chunkSize);
        co_await transport->append(std::move(chunk), sessionID, offset);
        offset += chunkSize;
    }
    // Never beyond the measured size: a file that grew meanwhile is sent as it was measured.
    QByteArray last = co_await nextChunk(file, size - offset);
    co_return co_await transport->finish(std::move(last), sessionID, offset, remotePath);
}

} // namespace arklet
