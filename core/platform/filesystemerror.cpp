/*
 * Builds file-system errors from an operation, a path and a reason, given either as words or as an
 * errno value, and formats them as a translated sentence. The named factories cover the four
 * engine operations that come from a system call's number. description() picks one template for
 * each operation and fills in the path and the reason.
 */
#include "filesystemerror.h"

#include <QCoreApplication>

namespace arklet {

FileSystemError::FileSystemError(Operation operation, QString path, QString reason)
    : m_operation(operation)
    , m_path(std::move(path))
    , m_reason(std::move(reason))
{ }

// Both the number and its system text are kept. The word-only constructor leaves m_code at 0,
// which is how code() tells the two apart.
FileSystemError::FileSystemError(Operation operation, QString path, int code)
    : m_operation(operation)
    , m_path(std::move(path))
    , m_reason(systemErrorText(code))
    , m_code(code)
{ }

FileSystemError FileSystemError::folderNotCreated(const QString &path, int code)
{
    // The braced return selects the int constructor. For example, folderNotCreated("/tmp/w",
    // EACCES) gives createWorkFolder with the system's text for EACCES as the reason.
    return {Operation::createWorkFolder, path, code};
}

FileSystemError FileSystemError::fileNotExamined(const QString &path, int code)
{
    return {Operation::examineFile, path, code};
}

FileSystemError FileSystemError::fileNotOpened(const QString &path, int code)
{
    return {Operation::openFile, path, code};
}

FileSystemError FileSystemError::fileNotRead(const QString &path, int code)
{
    return {Operation::readFile, path, code};
}

QString FileSystemError::description() const
{
    const char *text = "";
    // The two groups differ only in "couldn’t" versus "could not", so each operation keeps its own
    // source text for translators.
    switch (m_operation) {
    case Operation::read:
        // QT_TRANSLATE_NOOP only marks the text for extraction. The lookup happens once, at the
        // end, in translate() with the same context.
        text = QT_TRANSLATE_NOOP("arklet::FileSystemError", "The file “%1” couldn’t be read: %2.");
        break;
    case Operation::write:
        text = QT_TRANSLATE_NOOP("arklet::FileSystemError", "The file “%1” couldn’t be saved: %2.");
        break;
    case Operation::createFolder:
        text = QT_TRANSLATE_NOOP("arklet::FileSystemError", "The folder “%1” couldn’t be created: %2.");
        break;
    case Operation::move:
        text = QT_TRANSLATE_NOOP("arklet::FileSystemError", "The file “%1” couldn’t be moved: %2.");
        break;
    case Operation::remove:
        text = QT_TRANSLATE_NOOP("arklet::FileSystemError", "The file “%1” couldn’t be removed: %2.");
        break;
    case Operation::locateFolder:
        text = QT_TRANSLATE_NOOP("arklet::FileSystemError", "The folder “%1” couldn’t be found: %2.");
        break;
    case Operation::createWorkFolder:
        text = QT_TRANSLATE_NOOP("arklet::FileSystemError", "The folder “%1” could not be created: %2.");
        break;
    case Operation::examineFile:
        text = QT_TRANSLATE_NOOP("arklet::FileSystemError", "The file “%1” could not be examined: %2.");
        break;
    case Operation::openFile:
        text = QT_TRANSLATE_NOOP("arklet::FileSystemError", "The file “%1” could not be opened: %2.");
        break;
    case Operation::readFile:
        text = QT_TRANSLATE_NOOP("arklet::FileSystemError", "The file “%1” could not be read: %2.");
        break;
    }
    // %1 is the path and %2 the reason, e.g. "The file “a.txt” couldn’t be read: Permission
    // denied.".
    return QCoreApplication::translate("arklet::FileSystemError", text).arg(m_path, m_reason);
}

QString systemErrorText(int code)
{
    // Returns the platform's message for the number; the word-only constructor never calls it.
    return qt_error_string(code);
}

} // namespace arklet
