/*
 * Creates RestoreError values and turns each kind into a translated message only when description
 * is called, so the stored destination and text stay readable by callers. The kinds that carry a
 * reason or message keep it in m_text, and only the two destination kinds fill m_destination.
 */
#include "restoreerror.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::RestoreError", text);
}
} // namespace

RestoreError::RestoreError(Kind kind, QString destination, QString text)
    : m_kind(kind)
    , m_destination(std::move(destination))
    , m_text(std::move(text))
{ }

RestoreError RestoreError::destinationOccupied(const QString &destination)
{
    return {Kind::DestinationOccupied, destination, {}};
}

RestoreError RestoreError::destinationWriteFailed(const QString &destination, const QString &reason)
{
    return {Kind::DestinationWriteFailed, destination, reason};
}

RestoreError RestoreError::dropboxReconnectRequired(const QString &message)
{
    return {Kind::DropboxReconnectRequired, {}, message};
}

RestoreError RestoreError::invalidBundle(const QString &reason)
{
    return {Kind::InvalidBundle, {}, reason};
}

RestoreError RestoreError::invalidRepositoryName()
{
    return {Kind::InvalidRepositoryName, {}, {}};
}

RestoreError RestoreError::cloudUnavailable()
{
    return {Kind::CloudUnavailable, {}, {}};
}

RestoreError RestoreError::emptyBackup()
{
    return {Kind::EmptyBackup, {}, {}};
}

QString RestoreError::description() const
{
    switch (m_kind) {
    case Kind::DestinationOccupied:
        // Only the last component of the destination is named, since the user picked the folder it
        // sits in: "/home/u/src/app" shows as “app”.
        return tr("“%1” already exists in this folder. Choose a different destination folder.")
            .arg(QFileInfo(m_destination).fileName());
    case Kind::DestinationWriteFailed:
        // Here m_text is the system's reason, appended after the full destination path.
        return tr("The restored repository could not be saved at “%1”. %2").arg(m_destination, m_text);
    case Kind::DropboxReconnectRequired:
        return m_text;
    case Kind::InvalidBundle:
        return tr("This backup could not be verified. %1").arg(m_text);
    case Kind::InvalidRepositoryName:
        return tr("The backup does not have a valid repository name.");
    case Kind::CloudUnavailable:
        return tr("Sign in to Dropbox to download this backup.");
    case Kind::EmptyBackup:
        return tr("This backup has no repositories to download.");
    }
    // Reached only for a value outside the enumerators, which gets an empty message.
    return {};
}

} // namespace arklet
