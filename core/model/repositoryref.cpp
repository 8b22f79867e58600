/*
 * Serializes the reference a backup stores for each repository, one JSON member per field, and
 * hashes each field that equality compares.
 */
#include "repositoryref.h"

using namespace Qt::StringLiterals;

namespace arklet {

QJsonObject RepositoryRef::toJson(DateCoding) const
{
    return QJsonObject{
        {u"id"_s, id},
        {u"fullName"_s, fullName},
        {u"ownerLogin"_s, ownerLogin},
        {u"name"_s, name},
        {u"cloneURL"_s, encodeUrl(cloneURL)},
        {u"isPrivate"_s, isPrivate},
    };
}

RepositoryRef RepositoryRef::fromJson(const JsonField &field)
{
    // Each member is required, under the same keys toJson writes, and the values follow the
    // struct's field order.
    return RepositoryRef{
        field.member(u"id"_s).integer(),        field.member(u"fullName"_s).string(),
        field.member(u"ownerLogin"_s).string(), field.member(u"name"_s).string(),
        field.member(u"cloneURL"_s).url(),      field.member(u"isPrivate"_s).boolean(),
    };
}

size_t qHash(const RepositoryRef &repository, size_t seed) noexcept
{
    return qHashMulti(seed, repository.id, repository.fullName, repository.ownerLogin, repository.name,
                      repository.cloneURL, repository.isPrivate);
}

} // namespace arklet
