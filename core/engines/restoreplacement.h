#pragma once

#include <QString>
#include <functional>

namespace arklet {

/// Moves a path to a new one; 0 on success, else the errno value.
using PathMove = std::function<int(const QString &source, const QString &target)>;

/// Plain rename(2); used for the children in the fallback placement.
int renamePath(const QString &source, const QString &target);

/// Puts the folder `clone` at `destination` without ever replacing anything there: by `exclusiveRename`,
/// or, where the file system cannot rename exclusively, by a new owner-only folder that receives the
/// clone's children one by one (moved with `moveChild`) and the clone's permissions at the end.
/// A failed fallback moves every child back. Throws RestoreError.
void placeRestoredFolder(const QString &clone, const QString &destination, const PathMove &exclusiveRename,
                         const PathMove &moveChild = renamePath);

} // namespace arklet
