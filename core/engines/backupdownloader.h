#pragma once

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace arklet {

/// Fetches a bundle from the cloud into a local file.
class BackupDownloader
{
public:
    /// Bytes received so far and the total byte count when known.
    using Progress = std::function<QCoro::Task<>(qint64 bytesReceived, std::optional<qint64> totalBytes)>;
    /// Given each piece of the file, in order, once it is written; it must return quickly. It may be
    /// called on a thread other than the caller's, one piece at a time.
    using Written = std::function<void(QByteArrayView piece)>;

    virtual ~BackupDownloader() = default;

    /// Downloads the file at `remotePath` (inside the app folder) to `destination`, a file that does not
    /// exist yet and holds the whole bundle once this returns. Every progress report is awaited. `written`,
    /// when set, sees every byte of the file.
    virtual QCoro::Task<> download(QString remotePath, QString destination, Progress progress,
                                   Written written)
        = 0;
};

} // namespace arklet
