#include "client/dropboxtypes.h"

#include "client/dropboxjson.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::DropboxClient", text);
}

bool fail(QString *problem, QString text)
{
    if (problem)
        *problem = std::move(text);
    return false;
}

bool readString(const QJsonObject &object, const QString &key, QString *out, QString *problem)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return fail(problem, tr("the field “%1” is missing or not a text.").arg(key));
    *out = value.toString();
    return true;
}

bool readOptionalString(const QJsonObject &object, const QString &key, std::optional<QString> *out,
                        QString *problem)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return fail(problem, tr("the field “%1” is not a text.").arg(key));
    *out = value.toString();
    return true;
}

bool readTimestamp(const QJsonObject &object, const QString &key, QDateTime *out, QString *problem)
{
    QString text;
    if (!readString(object, key, &text, problem))
        return false;
    const auto time = parseDropboxTimestamp(text);
    if (!time)
        return fail(problem, tr("the field “%1” is not a valid time.").arg(key));
    *out = *time;
    return true;
}

bool readSize(const QJsonObject &object, const QString &key, qint64 *out, QString *problem)
{
    const QJsonValue value = object.value(key);
    const double number = value.toDouble(-1);
    // Sizes stay far below 2^53, so a double holds them exactly.
    if (!value.isDouble() || number < 0 || number > 9007199254740992.0 || number != qint64(number))
        return fail(problem, tr("the field “%1” is missing or not a byte count.").arg(key));
    *out = qint64(number);
    return true;
}
} // namespace

QJsonObject DropboxCommitInfo::toJson() const
{
    QJsonObject json{{"path"_L1, path},
                     {"autorename"_L1, autorename},
                     {"mute"_L1, mute},
                     {"strict_conflict"_L1, strictConflict}};
    switch (mode.kind) {
    case DropboxWriteMode::Kind::add:
        json.insert("mode"_L1, "add"_L1);
        break;
    case DropboxWriteMode::Kind::overwrite:
        json.insert("mode"_L1, "overwrite"_L1);
        break;
    case DropboxWriteMode::Kind::update:
        json.insert("mode"_L1, QJsonObject{{".tag"_L1, "update"_L1}, {"update"_L1, mode.rev}});
        break;
    }
    if (clientModified)
        json.insert("client_modified"_L1, formatDropboxTimestamp(*clientModified));
    return json;
}

QJsonObject DropboxUploadSessionCursor::toJson() const
{
    return {{"session_id"_L1, sessionId}, {"offset"_L1, double(offset)}};
}

std::optional<DropboxFileMetadata> DropboxFileMetadata::fromJson(const QJsonValue &json, QString *problem)
{
    if (!json.isObject()) {
        fail(problem, tr("the file metadata is missing."));
        return std::nullopt;
    }
    const QJsonObject object = json.toObject();
    DropboxFileMetadata metadata;
    const bool ok = readString(object, u"name"_s, &metadata.name, problem)
        && readString(object, u"id"_s, &metadata.id, problem)
        && readOptionalString(object, u"path_lower"_s, &metadata.pathLower, problem)
        && readOptionalString(object, u"path_display"_s, &metadata.pathDisplay, problem)
        && readTimestamp(object, u"client_modified"_s, &metadata.clientModified, problem)
        && readTimestamp(object, u"server_modified"_s, &metadata.serverModified, problem)
        && readString(object, u"rev"_s, &metadata.rev, problem)
        && readSize(object, u"size"_s, &metadata.size, problem)
        && readOptionalString(object, u"content_hash"_s, &metadata.contentHash, problem);
    if (!ok)
        return std::nullopt;
    return metadata;
}

std::optional<DropboxAccount> DropboxAccount::fromJson(const QJsonValue &json, QString *problem)
{
    const QJsonObject object = json.toObject();
    DropboxAccount account;
    const bool ok = readString(object, u"account_id"_s, &account.accountId, problem)
        && readString(object.value("name"_L1).toObject(), u"display_name"_s, &account.displayName, problem);
    if (!ok)
        return std::nullopt;
    account.email = object.value("email"_L1).toString();
    return account;
}

} // namespace arklet
