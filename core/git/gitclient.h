#pragma once

#include "git/gitcredentials.h"

#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

namespace arklet {

/// The git operations a backup needs. Every operation may throw GitError or ProcessStartError.
/// The client must outlive the tasks it returns.
class GitClient
{
public:
    virtual ~GitClient() = default;

    /// Succeeds when git can run.
    virtual QCoro::Task<> checkAvailability() = 0;
    /// Makes a mirror of `remote` in the folder `destination` (an absolute path that does not exist yet).
    virtual QCoro::Task<> mirrorClone(QUrl remote, std::optional<GitCredentials> credentials,
                                      QString destination)
        = 0;
    /// Writes one bundle of every ref of `mirror` to the file `bundleFile`.
    virtual QCoro::Task<> createBundle(QString mirror, QString bundleFile) = 0;
};

} // namespace arklet
