/*
 * Converts owner kinds to and from their raw strings and encodes an owner as its login and kind.
 */
#include "repositoryowner.h"

using namespace Qt::StringLiterals;

namespace arklet {

QString RepositoryOwner::kindRawValue(Kind kind)
{
    switch (kind) {
    case Kind::user:
        return u"user"_s;
    case Kind::organization:
        return u"organization"_s;
    }
    Q_UNREACHABLE();
}

std::optional<RepositoryOwner::Kind> RepositoryOwner::kindFromRawValue(const QString &rawValue)
{
    // The match is exact and case-sensitive, so "User" names no kind.
    for (const Kind kind : {Kind::user, Kind::organization}) {
        if (rawValue == kindRawValue(kind))
            return kind;
    }
    return std::nullopt;
}

// The DateCoding goes unused because an owner holds no dates.
QJsonObject RepositoryOwner::toJson(DateCoding) const
{
    return QJsonObject{{u"login"_s, login}, {u"kind"_s, kindRawValue(kind)}};
}

RepositoryOwner RepositoryOwner::fromJson(const JsonField &field)
{
    const QString login = field.member(u"login"_s).string();
    const JsonField kindField = field.member(u"kind"_s);
    const QString raw = kindField.string();
    const auto kind = kindFromRawValue(raw);
    // An unknown kind is reported as corrupted data, with the field's path and the raw text in the
    // message.
    if (!kind)
        kindField.fail(DecodingError::Kind::dataCorrupted,
                       u"“%1” names an unknown owner kind “%2”."_s.arg(kindField.path(), raw));
    return RepositoryOwner(login, *kind);
}

} // namespace arklet
