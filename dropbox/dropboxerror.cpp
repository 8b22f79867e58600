#include "dropboxerror.h"

#include <QCoreApplication>

namespace arklet {

DropboxError::DropboxError(QString message)
    : m_message(std::move(message))
{ }

QString DropboxError::description() const
{
    return QCoreApplication::translate("arklet::DropboxError", "Dropbox: %1").arg(m_message);
}

void rethrowAsDropboxError(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const DropboxError &) {
        throw;
    } catch (...) {
        throw DropboxError(describeCurrentException(std::current_exception()));
    }
}

} // namespace arklet
