#pragma once

#include "platform/error.h"

#include <QString>

namespace arklet {

/// The restore side's errors. The destination is the path of the folder the restore would create.
class RestoreError : public Error
{
public:
    enum class Kind {
        DestinationOccupied,
        DestinationWriteFailed,
        DropboxReconnectRequired,
        InvalidBundle,
        InvalidRepositoryName,
        CloudUnavailable,
        EmptyBackup,
    };

    static RestoreError destinationOccupied(const QString &destination);
    static RestoreError destinationWriteFailed(const QString &destination, const QString &reason);
    /// `message` is shown unchanged; a new Dropbox sign-in cures it.
    static RestoreError dropboxReconnectRequired(const QString &message);
    static RestoreError invalidBundle(const QString &reason);
    static RestoreError invalidRepositoryName();
    static RestoreError cloudUnavailable();
    static RestoreError emptyBackup();

    Kind kind() const { return m_kind; }
    /// Destination path for the two destination cases, else empty.
    QString destination() const { return m_destination; }
    /// The reason or message text of the cases that carry one, else empty.
    QString text() const { return m_text; }

    QString description() const override;
    /// True only for DropboxReconnectRequired.
    bool needsDropboxReconnect() const { return m_kind == Kind::DropboxReconnectRequired; }

    bool operator==(const RestoreError &other) const
    {
        return m_kind == other.m_kind && m_destination == other.m_destination && m_text == other.m_text;
    }

private:
    RestoreError(Kind kind, QString destination, QString text);

    Kind m_kind;
    QString m_destination;
    QString m_text;
};

} // namespace arklet
