#pragma once

#include <QString>

namespace arklet {

/// Makes the folder (not its parents) with access for this user only, since work folders hold copies
/// of possibly private repositories. Throws FileSystemError.
void makePrivateFolder(const QString &path);

/// Removes a file, link or whole folder tree, ignoring failures. A symbolic link is removed, never
/// followed.
void removeTree(const QString &path);

} // namespace arklet
