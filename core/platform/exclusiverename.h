#pragma once

#include <QString>

namespace arklet {

/// Moves `source` to `target` only when nothing exists at `target`, in one step.
/// Returns 0 on success, else the errno value; EINVAL or EOPNOTSUPP mean the file system cannot do it.
int exclusiveRename(const QString &source, const QString &target);

} // namespace arklet
