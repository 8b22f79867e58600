#pragma once

#include <QString>
#include <optional>

namespace arklet {

/// A fresh work-folder name: ".arklet-restore-" + this process id + "-" + a new upper-case UUID.
QString newRestoreWorkFolderName();

/// Creates a new work folder (mode 0700) directly inside `parent`, which must exist, and returns
/// its path. Throws FileSystemError.
QString makeRestoreWorkFolder(const QString &parent);

/// Removes a work folder with everything in it; failures are ignored.
void removeRestoreWorkFolder(const QString &path);

/// The process id that a work-folder name carries, or nothing when the name is not one.
std::optional<qint32> restoreWorkFolderProcess(const QString &name);

/// Removes the work folders in `folder` whose process no longer runs. Quiet on every failure.
void sweepStaleRestoreWorkFolders(const QString &folder);

} // namespace arklet
