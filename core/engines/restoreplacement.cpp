/*
 * Puts a verified clone at its destination without replacing anything. placeRestoredFolder tries
 * the exclusive rename first; when that reports EINVAL or EOPNOTSUPP, it falls back to creating
 * the destination folder itself and moving the clone's children into it one at a time. Both paths
 * turn errno values into RestoreError, telling an occupied destination apart from other write
 * failures.
 */
#include "restoreplacement.h"

#include "engines/restoreerror.h"
#include "platform/filesystemerror.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace arklet {

namespace {
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

/// The names in a folder, hidden ones included; errno when it cannot be listed.
std::optional<QStringList> childNames(const QString &folder, int &error)
{
    DIR *dir = ::opendir(encoded(folder).constData());
    if (!dir) {
        error = errno;
        return std::nullopt;
    }
    QStringList names;
    // readdir returns null both at the end and on error, so errno is cleared before each call to
    // tell the two apart.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u"..")
            names.append(name);
        errno = 0;
    }
    error = errno;
    ::closedir(dir);
    if (error != 0)
        return std::nullopt;
    return names;
}

void placeByMovingChildren(const QString &clone, const QString &destination, const PathMove &moveChild)
{
    struct stat cloneStatus
    {
    };
    std::optional<mode_t> permissions;
    // The mode is read before any move, so the destination ends with the clone's mode bits; if
    // stat fails, the new folder keeps 0700.
    if (::stat(encoded(clone).constData(), &cloneStatus) == 0)
        permissions = cloneStatus.st_mode & 07777;

    // In the fallback this mkdir is the step that refuses an occupied destination, since it fails
    // with EEXIST when anything is there; 0700 keeps the folder owner-only until the chmod at the
    // end.
    if (::mkdir(encoded(destination).constData(), 0700) != 0) {
        const int error = errno;
        if (error == EEXIST || error == ENOTEMPTY)
            throw RestoreError::destinationOccupied(destination);
        throw RestoreError::destinationWriteFailed(destination, systemErrorText(error));
    }

    int error = 0;
    QStringList moved;
    if (const auto names = childNames(clone, error)) {
        const QDir from(clone);
        const QDir to(destination);
        for (const QString &name : *names) {
            error = moveChild(from.filePath(name), to.filePath(name));
            if (error != 0)
                break;
            moved.append(name);
        }
    }
    // error is nonzero either because the clone could not be listed, with nothing moved, or
    // because a move failed partway.
    if (error != 0) {
        const QDir from(clone);
        const QDir to(destination);
        // Only the children already moved are taken back, restoring the clone; rmdir succeeds only
        // if the destination is then empty.
        for (const QString &name : std::as_const(moved))
            moveChild(to.filePath(name), from.filePath(name));
        ::rmdir(encoded(destination).constData());
        throw RestoreError::destinationWriteFailed(destination, systemErrorText(error));
    }

    if (permissions)
        ::chmod(encoded(destination).constData(), *permissions);
}
} // namespace

int renamePath(const QString &source, const QString &target)
{
    if (::rename(encoded(source).constData(), encoded(target).constData()) == 0)
        return 0;
    return errno;
}

void placeRestoredFolder(const QString &clone, const QString &destination, const PathMove &exclusiveRename,
                         const PathMove &moveChild)
{
    const int result = exclusiveRename(clone, destination);
    if (result == 0)
        return;
    // These two codes mean the file system cannot rename exclusively, not that the destination is
    // taken.
    if (result == EINVAL || result == EOPNOTSUPP)
        return placeByMovingChildren(clone, destination, moveChild);
    if (result == EEXIST || result == ENOTEMPTY)
        throw RestoreError::destinationOccupied(destination);
    throw RestoreError::destinationWriteFailed(destination, systemErrorText(result));
}

} // namespace arklet
