/*
 * Builds SyncError values and turns each kind into a translated sentence that quotes the refused
 * name, login or clone address.
 */
#include "syncerror.h"

#include "platform/urlpath.h"

#include <QCoreApplication>

namespace arklet {

SyncError SyncError::foreignCloneAddress(const QUrl &address, const QUrl &host)
{
    // A user name or password in the address is never shown.
    return SyncError(Kind::foreignCloneAddress, address.toDisplayString(QUrl::RemoveUserInfo),
                     originOf(host).toDisplayString());
}

QString SyncError::description() const
{
    // A NUL would cut the sentence short wherever it is shown.
    QString shown = m_name;
    // Each NUL becomes U+FFFD, the Unicode replacement character, so the full text survives being
    // shown.
    shown.replace(QChar(u'\0'), QChar(0xFFFD));
    switch (m_kind) {
    case Kind::invalidRepositoryName:
        return QCoreApplication::translate("arklet::SyncError",
                                           "The repository name “%1” can’t be used as a file name, so it was "
                                           "not backed up.")
            .arg(shown);
    case Kind::invalidOwnerLogin:
        return QCoreApplication::translate("arklet::SyncError",
                                           "The owner name “%1” can’t be used as a folder name, so the "
                                           "repository was not backed up.")
            .arg(shown);
    case Kind::foreignCloneAddress:
        return QCoreApplication::translate("arklet::SyncError",
                                           "The clone address “%1” is not on %2, so the repository was not "
                                           "backed up.")
            .arg(shown, m_host);
    }
    // Every declared Kind returns from the switch above, so this line is reached only with a value
    // outside the enum.
    Q_UNREACHABLE();
}

} // namespace arklet
