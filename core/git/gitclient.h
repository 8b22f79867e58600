#pragma once

#include "git/gitcredentials.h"

#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

namespace arklet {

/// The git operations the backup and restore engines need. Every operation may throw GitError or
/// ProcessStartError. The client must outlive the tasks it returns.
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
    /// Proves that `bundleFile` is a complete, readable bundle: git checks its header in a scratch bare
    /// repository that this call creates at `scratchRepository` (and leaves for the caller to remove), and
    /// the pack's trailing checksum is checked over every byte. `packProblem` is what a BundlePackChecker
    /// found while the file was written (empty when whole); without it the file is read again for the check.
    virtual QCoro::Task<> verifyBundle(QString bundleFile, QString scratchRepository,
                                       std::optional<QString> packProblem)
        = 0;
    /// Makes a working repository at `repository` (not existing yet) with every branch and ref of the bundle,
    /// a checked-out branch, and "origin" set to `origin` or removed when none is given.
    virtual QCoro::Task<> cloneFromBundle(QString bundleFile, QString repository, std::optional<QUrl> origin)
        = 0;
};

} // namespace arklet
