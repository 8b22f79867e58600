/*
 * Serializes one repository's sync result, writing bundleByteCount only when it holds a value and
 * reading its absence back as nullopt.
 */
#include "repositorybackupresult.h"

using namespace Qt::StringLiterals;

namespace arklet {

QJsonObject RepositoryBackupResult::toJson(DateCoding dates) const
{
    QJsonObject object{
        {u"repositoryID"_s, repositoryID},
        {u"fullName"_s, fullName},
        {u"outcome"_s, outcome.toJson(dates)},
    };
    if (bundleByteCount)
        object.insert(u"bundleByteCount"_s, *bundleByteCount);
    return object;
}

RepositoryBackupResult RepositoryBackupResult::fromJson(const JsonField &field)
{
    // The result is built without a count, which is filled in only when the optional member
    // exists.
    RepositoryBackupResult result{
        field.member(u"repositoryID"_s).integer(),
        field.member(u"fullName"_s).string(),
        BackupOutcome::fromJson(field.member(u"outcome"_s)),
        std::nullopt,
    };
    if (const auto count = field.optionalMember(u"bundleByteCount"_s))
        result.bundleByteCount = count->integer();
    return result;
}

size_t qHash(const RepositoryBackupResult &result, size_t seed) noexcept
{
    // Presence is hashed, and the count only when it exists, following equality, in which an
    // absent count differs from a count of 0.
    seed = qHashMulti(seed, result.repositoryID, result.fullName, result.outcome,
                      result.bundleByteCount.has_value());
    return result.bundleByteCount ? qHashMulti(seed, *result.bundleByteCount) : seed;
}

} // namespace arklet
