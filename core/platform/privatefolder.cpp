/*
 * Creates owner-only folders and deletes whole folder trees.
 */
#include "privatefolder.h"

#include "platform/filesystemerror.h"

#include <QFile>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace arklet {

void makePrivateFolder(const QString &path)
{
    // The 0700 mode can still be narrowed by the process umask, but never widened.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw FileSystemError::folderNotCreated(path, errno);
}

void removeTree(const QString &path)
{
    if (path.isEmpty())
        return;
    // The error_code overload keeps remove_all from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

} // namespace arklet
