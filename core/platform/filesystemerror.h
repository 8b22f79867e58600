#pragma once

#include "platform/error.h"

#include <QString>

namespace arklet {

/// A failed file-system call, with the path it concerned and the system's error number.
class FileSystemError : public Error
{
public:
    /// mkdir of `path` failed with `code`.
    static FileSystemError folderNotCreated(const QString &path, int code);

    QString path() const { return m_path; }
    int code() const { return m_code; }
    QString description() const override;

    bool operator==(const FileSystemError &) const = default;

private:
    FileSystemError(QString path, int code);

    QString m_path;
    int m_code = 0;
};

/// The system's text for an errno value (as strerror gives it).
QString systemErrorText(int code);

} // namespace arklet
