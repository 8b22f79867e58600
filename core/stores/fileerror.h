#pragma once

#include "platform/error.h"

#include <QString>

namespace arklet {

/// A file or folder operation of a store failed; carries the system's own reason.
class FileError : public Error
{
public:
    enum class Operation { read, write, createFolder, move, remove, locateFolder };

    FileError(Operation operation, QString path, QString reason);

    Operation operation() const { return m_operation; }
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }
    QString description() const override;

private:
    Operation m_operation;
    QString m_path;
    QString m_reason;
};

} // namespace arklet
