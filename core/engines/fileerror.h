#pragma once

#include "platform/error.h"

#include <QString>

namespace arklet {

/// A local file or folder operation of the engines that the system refused; carries the system's reason.
class FileError : public Error
{
public:
    static FileError cannotReadAttributes(const QString &path, const QString &reason);
    static FileError cannotOpen(const QString &path, const QString &reason);
    static FileError cannotRead(const QString &path, const QString &reason);
    static FileError cannotCreateFolder(const QString &path, const QString &reason);

    /// The system's reason for an errno value.
    static QString reasonForErrno(int error);

    QString path() const { return m_path; }
    QString description() const override { return m_description; }

    friend bool operator==(const FileError &a, const FileError &b)
    {
        return a.m_path == b.m_path && a.m_description == b.m_description;
    }

private:
    FileError(QString path, QString description) : m_path(std::move(path)), m_description(std::move(description))
    {
    }
    QString m_path;
    QString m_description;
};

} // namespace arklet
