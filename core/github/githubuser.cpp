/*
 * Encodes and decodes the signed-in user as JSON: "login" is always written and required when
 * read, while "name" is written only when present and read as optional.
 */
#include "githubuser.h"

using namespace Qt::StringLiterals;

namespace arklet {

QJsonObject GitHubUser::toJson() const
{
    QJsonObject object{{u"login"_s, login}};
    if (name)
        object.insert(u"name"_s, *name);
    return object;
}

GitHubUser GitHubUser::fromJson(const JsonField &field)
{
    const auto name = field.optionalMember(u"name"_s);
    return GitHubUser{field.member(u"login"_s).string(), name ? std::optional(name->string()) : std::nullopt};
}

} // namespace arklet
