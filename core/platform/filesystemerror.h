#pragma once

#include "platform/error.h"

#include <QString>

namespace arklet {

/// A file or folder operation failed; carries the path and the system's own reason, and the
/// system's error number where the failure came from a system call.
class FileSystemError : public Error
{
public:
    enum class Operation {
        // The stores' operations ("couldn’t be …").
        read,
        write,
        createFolder,
        move,
        remove,
        locateFolder,
        // The engines' operations ("could not be …"), each from a system call's error number.
        createWorkFolder,
        examineFile,
        openFile,
        readFile,
    };

    /// A failure the system described in words (e.g. QFile::errorString()).
    FileSystemError(Operation operation, QString path, QString reason);
    /// A failed system call, from its error number.
    FileSystemError(Operation operation, QString path, int code);

    /// mkdir of `path` failed with `code`.
    static FileSystemError folderNotCreated(const QString &path, int code);
    /// The attributes (size) of the file could not be read.
    static FileSystemError fileNotExamined(const QString &path, int code);
    static FileSystemError fileNotOpened(const QString &path, int code);
    static FileSystemError fileNotRead(const QString &path, int code);

    Operation operation() const { return m_operation; }
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }
    /// The error number; 0 when the failure was described in words only.
    int code() const { return m_code; }
    QString description() const override;

    friend bool operator==(const FileSystemError &a, const FileSystemError &b)
    {
        return a.m_operation == b.m_operation && a.m_path == b.m_path && a.m_reason == b.m_reason
            && a.m_code == b.m_code;
    }

private:
    Operation m_operation;
    QString m_path;
    QString m_reason;
    int m_code = 0;
};

/// The system's text for an errno value (as strerror gives it).
QString systemErrorText(int code);

} // namespace arklet
