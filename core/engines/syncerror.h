#pragma once

#include "platform/error.h"

#include <QString>
#include <QUrl>

namespace arklet {

/// A repository that the sync engine refuses to handle.
class SyncError : public Error
{
public:
    enum class Kind { invalidRepositoryName, invalidOwnerLogin, foreignCloneAddress };

    /// The name cannot serve as the bundle's file name: it is empty, "." or "..", or holds "/" or a NUL.
    static SyncError invalidRepositoryName(QString name)
    {
        return SyncError(Kind::invalidRepositoryName, name);
    }
    /// The owner's login cannot serve as a folder of the remote path, for the same reasons.
    static SyncError invalidOwnerLogin(QString login) { return SyncError(Kind::invalidOwnerLogin, login); }
    /// The clone address is not on the GitHub host `host`, or not over its scheme.
    static SyncError foreignCloneAddress(const QUrl &address, const QUrl &host);

    Kind kind() const { return m_kind; }
    QString description() const override;

    friend bool operator==(const SyncError &a, const SyncError &b)
    {
        return a.m_kind == b.m_kind && a.m_name == b.m_name && a.m_host == b.m_host;
    }

private:
    SyncError(Kind kind, QString name, QString host = {})
        : m_kind(kind)
        , m_name(std::move(name))
        , m_host(std::move(host))
    { }
    Kind m_kind;
    QString m_name; ///< the name, login or address shown
    QString m_host;
};

} // namespace arklet
