#pragma once

#include "engines/backupdownloader.h"
#include "platform/error.h"

#include <QHash>
#include <QList>
#include <QString>
#include <exception>

namespace arklet::test {

/// Serves bundles from local files by remote path, reporting two progress steps per download and
/// handing the written bytes over in small pieces.
class FakeBackupDownloader : public BackupDownloader
{
public:
    /// Remote path → local file whose bytes are "downloaded".
    QHash<QString, QString> files;
    /// Remote path → error thrown instead of downloading.
    QHash<QString, std::exception_ptr> failures;
    /// Every remote path asked for, in order.
    QStringList requests;

    QCoro::Task<> download(QString remotePath, QString destination, Progress progress,
                           Written written) override;
};

/// The error a fake download throws for a path it does not know.
class MissingRemoteFileError : public Error
{
public:
    explicit MissingRemoteFileError(QString path)
        : m_path(std::move(path))
    { }
    QString description() const override;

private:
    QString m_path;
};

} // namespace arklet::test
