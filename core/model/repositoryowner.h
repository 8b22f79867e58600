#pragma once

#include "platform/jsoncoding.h"

#include <QHashFunctions>
#include <QString>
#include <optional>
#include <utility>

namespace arklet {

/// The account that owns a repository: a user or an organization.
struct RepositoryOwner
{
    enum class Kind { user, organization };

    RepositoryOwner() = default;
    RepositoryOwner(QString login, Kind kind)
        : login(std::move(login))
        , kind(kind)
    { }

    /// The account's login; also the owner's identity in lists.
    QString login;
    Kind kind = Kind::user;

    /// The JSON form of a kind: "user" or "organization".
    static QString kindRawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString &rawValue);

    QJsonObject toJson(DateCoding dates) const;
    static RepositoryOwner fromJson(const JsonField &field);

    friend bool operator==(const RepositoryOwner &, const RepositoryOwner &) = default;
};

inline size_t qHash(const RepositoryOwner &owner, size_t seed = 0) noexcept
{
    return qHashMulti(seed, owner.login, qToUnderlying(owner.kind));
}

} // namespace arklet
