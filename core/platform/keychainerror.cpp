/*
 * Builds the shown text of a keyring failure from its message, or from its code when the message
 * is blank.
 */
#include "keychainerror.h"

#include <QCoreApplication>

namespace arklet {

KeychainError::KeychainError(int code, QString message)
    : m_code(code)
    , m_message(std::move(message))
{ }

QString KeychainError::description() const
{
    // Whitespace-only messages count as blank.
    if (!m_message.trimmed().isEmpty())
        return QCoreApplication::translate("arklet::KeychainError", "Keychain error: %1").arg(m_message);
    return QCoreApplication::translate("arklet::KeychainError", "Keychain error: error code %1").arg(m_code);
}

} // namespace arklet
