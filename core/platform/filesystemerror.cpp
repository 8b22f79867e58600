#include "filesystemerror.h"

#include <QCoreApplication>

namespace arklet {

FileSystemError::FileSystemError(QString path, int code) : m_path(std::move(path)), m_code(code) {}

FileSystemError FileSystemError::folderNotCreated(const QString &path, int code)
{
    return {path, code};
}

QString FileSystemError::description() const
{
    return QCoreApplication::translate("arklet::FileSystemError", "The folder “%1” could not be created: %2.")
        .arg(m_path, systemErrorText(m_code));
}

QString systemErrorText(int code)
{
    return qt_error_string(code);
}

} // namespace arklet
