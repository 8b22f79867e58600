#pragma once

#include "platform/jsoncoding.h"

#include <QString>
#include <optional>

namespace arklet {

/// The signed-in GitHub user: the login the windows show.
struct GitHubUser
{
    QString login;
    std::optional<QString> name;

    /// "login", and "name" only when present.
    QJsonObject toJson() const;
    /// "login" is required; "name" may be missing or null.
    static GitHubUser fromJson(const JsonField &field);

    bool operator==(const GitHubUser &) const = default;
};

} // namespace arklet
