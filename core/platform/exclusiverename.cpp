/*
 * Wraps Linux renameat2 with RENAME_NOREPLACE, so the check that the target is absent and the move
 * happen as one kernel step.
 */
#include "exclusiverename.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace arklet {

int exclusiveRename(const QString &source, const QString &target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    // Both paths are resolved against the current directory and are encoded the way QFile encodes
    // file names. errno is read right after the failed call.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

} // namespace arklet
