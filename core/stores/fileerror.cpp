/*
 * Builds the user-facing sentence for a failed store file operation, choosing a translatable
 * template by operation and filling in the path and the system's reason.
 */
#include "fileerror.h"

#include <QCoreApplication>

namespace arklet {

FileError::FileError(Operation operation, QString path, QString reason)
    : m_operation(operation)
    , m_path(std::move(path))
    , m_reason(std::move(reason))
{ }

QString FileError::description() const
{
    // QT_TRANSLATE_NOOP only marks the templates for the translation tools; the lookup below uses
    // the same context.
    const char *text = nullptr;
    switch (m_operation) {
    case Operation::read:
        text = QT_TRANSLATE_NOOP("arklet::FileError", "The file “%1” couldn’t be read: %2.");
        break;
    case Operation::write:
        text = QT_TRANSLATE_NOOP("arklet::FileError", "The file “%1” couldn’t be saved: %2.");
        break;
    case Operation::createFolder:
        text = QT_TRANSLATE_NOOP("arklet::FileError", "The folder “%1” couldn’t be created: %2.");
        break;
    case Operation::move:
        text = QT_TRANSLATE_NOOP("arklet::FileError", "The file “%1” couldn’t be moved: %2.");
        break;
    case Operation::remove:
        text = QT_TRANSLATE_NOOP("arklet::FileError", "The file “%1” couldn’t be removed: %2.");
        break;
    case Operation::locateFolder:
        text = QT_TRANSLATE_NOOP("arklet::FileError", "The folder “%1” couldn’t be found: %2.");
        break;
    }
    // Path "/tmp/jobs.json" and reason "Permission denied" for a write give "The file
    // “/tmp/jobs.json” couldn’t be saved: Permission denied."
    return QCoreApplication::translate("arklet::FileError", text).arg(m_path, m_reason);
}

} // namespace arklet
