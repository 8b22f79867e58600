#pragma once

#include "platform/jsoncoding.h"

#include <QString>
#include <QUrl>

namespace arklet {

/// A repository as stored in a backup; `id` (GitHub's repository id) is its identity in lists.
struct RepositoryRef
{
    qint64 id = 0;
    QString fullName;
    QString ownerLogin;
    QString name;
    /// The HTTPS clone address.
    QUrl cloneURL;
    bool isPrivate = false;

    QJsonObject toJson(DateCoding dates) const;
    static RepositoryRef fromJson(const JsonField &field);

    bool operator==(const RepositoryRef &) const = default;
};

size_t qHash(const RepositoryRef &repository, size_t seed = 0) noexcept;

} // namespace arklet
