#include "fakebackupdownloader.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace arklet::test {

QString MissingRemoteFileError::description() const
{
    return u"No file at %1."_s.arg(m_path);
}

QCoro::Task<> FakeBackupDownloader::download(QString remotePath, QString destination, Progress progress,
                                             Written written)
{
    requests.append(remotePath);
    if (const auto failure = failures.value(remotePath))
        std::rethrow_exception(failure);
    const QString source = files.value(remotePath);
    QFile in(source);
    if (source.isEmpty() || !in.open(QIODevice::ReadOnly))
        throw MissingRemoteFileError(remotePath);
    const QByteArray bytes = in.readAll();
    const qint64 total = bytes.size();
    // The first report comes before the size is known, as a real transfer's first callback may.
    co_await progress(total / 2, std::nullopt);
    QFile out(destination);
    if (!out.open(QIODevice::NewOnly | QIODevice::WriteOnly))
        throw MissingRemoteFileError(destination);
    out.write(bytes);
    out.close();
    // Odd-sized pieces, so that neither the header's end nor the checksum falls on a piece's edge.
    constexpr qsizetype pieceSize = 997;
    for (qsizetype at = 0; written && at < bytes.size(); at += pieceSize)
        written(QByteArrayView(bytes).sliced(at, std::min(pieceSize, bytes.size() - at)));
    co_await progress(total, total);
}

} // namespace arklet::test
