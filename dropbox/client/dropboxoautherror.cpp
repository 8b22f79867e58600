/*
 * Holds an OAuth error code with Dropbox's optional description and builds the message shown from
 * them.
 */
#include "client/dropboxoautherror.h"

#include "platform/servertext.h"

#include <QCoreApplication>

namespace arklet {

DropboxOAuthError::DropboxOAuthError(QString error, std::optional<QString> errorDescription)
    : m_error(std::move(error))
    , m_errorDescription(std::move(errorDescription))
{ }

QString DropboxOAuthError::description() const
{
    // A description of only whitespace counts as none and gets the translated fallback.
    if (m_errorDescription && !m_errorDescription->trimmed().isEmpty())
        return shortenedServerText(*m_errorDescription);
    return QCoreApplication::translate("arklet::DropboxConnection", "Dropbox sign-in failed.");
}

} // namespace arklet
