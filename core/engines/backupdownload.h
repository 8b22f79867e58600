#pragma once

#include <QList>
#include <QString>

namespace arklet {

/// The result of restoring every repository of a backup.
struct BackupDownload
{
    /// One repository that was not restored.
    struct Failure
    {
        qint64 id = 0; ///< the repository's GitHub id
        QString repository; ///< owner login, "/", name
        QString message;
        bool needsDropboxReconnect = false;

        bool operator==(const Failure &) const = default;
    };

    /// The restored folders, in the backup's repository order.
    QList<QString> repositories;
    QList<Failure> failures;

    bool operator==(const BackupDownload &) const = default;
};

} // namespace arklet
