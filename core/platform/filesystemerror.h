#pragma once

#include "platform/error.h"

#include <QString>

namespace arklet {

/// A failed file-system call, with the path it concerned and the system's error number.
class FileSystemError : public Error
{
public:
    enum class Operation { createFolder, examineFile, openFile, readFile, writeFile };

    /// mkdir of `path` failed with `code`.
    static FileSystemError folderNotCreated(const QString &path, int code);
    /// The attributes (size) of the file could not be read.
    static FileSystemError fileNotExamined(const QString &path, int code);
    static FileSystemError fileNotOpened(const QString &path, int code);
    static FileSystemError fileNotRead(const QString &path, int code);
    static FileSystemError fileNotWritten(const QString &path, int code);

    Operation operation() const { return m_operation; }
    QString path() const { return m_path; }
    int code() const { return m_code; }
    QString description() const override;

    friend bool operator==(const FileSystemError &a, const FileSystemError &b)
    {
        return a.m_operation == b.m_operation && a.m_path == b.m_path && a.m_code == b.m_code;
    }

private:
    FileSystemError(Operation operation, QString path, int code);

    Operation m_operation = Operation::createFolder;
    QString m_path;
    int m_code = 0;
};

/// The system's text for an errno value (as strerror gives it).
QString systemErrorText(int code);

} // namespace arklet
