/*
 * Builds DropboxError values and funnels any failure into one, keeping an existing DropboxError
 * unchanged.
 */
#include "dropboxerror.h"

#include <QCoreApplication>

namespace arklet {

DropboxError::DropboxError(QString message)
    : m_message(std::move(message))
{ }

DropboxError DropboxError::signInRequired(QString message)
{
    DropboxError error(std::move(message));
    error.m_needsNewSignIn = true;
    return error;
}

QString DropboxError::description() const
{
    // A sign-in request is shown bare; every other message gets the "Dropbox: " prefix.
    if (m_needsNewSignIn)
        return m_message;
    return QCoreApplication::translate("arklet::DropboxError", "Dropbox: %1").arg(m_message);
}

void rethrowAsDropboxError(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const DropboxError &) {
        // Rethrowing keeps the original object, including its sign-in flag.
        throw;
    } catch (...) {
        throw DropboxError(describeCurrentException(std::current_exception()));
    }
}

} // namespace arklet
