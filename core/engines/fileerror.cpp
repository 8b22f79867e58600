/*
 * Builds the messages of FileError, each factory quoting the path's last component (or the whole
 * path when that component is empty) and appending the system's reason, under the translation
 * context arklet::FileError.
 */
#include "fileerror.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace arklet {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::FileError", text);
}

// A path that ends in a slash, such as "/data/", has an empty file name, so the whole path is
// quoted instead; an empty path stays empty.
QString nameOf(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}
} // namespace

FileError FileError::cannotReadAttributes(const QString &path, const QString &reason)
{
    return FileError(path, tr("The file “%1” couldn’t be examined: %2.").arg(nameOf(path), reason));
}

FileError FileError::cannotOpen(const QString &path, const QString &reason)
{
    return FileError(path, tr("The file “%1” couldn’t be opened: %2.").arg(nameOf(path), reason));
}

FileError FileError::cannotRead(const QString &path, const QString &reason)
{
    return FileError(path, tr("The file “%1” couldn’t be read: %2.").arg(nameOf(path), reason));
}

FileError FileError::cannotCreateFolder(const QString &path, const QString &reason)
{
    return FileError(path, tr("The folder “%1” couldn’t be created: %2.").arg(nameOf(path), reason));
}

QString FileError::reasonForErrno(int error)
{
    return qt_error_string(error);
}

} // namespace arklet
