/*
 * Converts the upload request types to Dropbox's JSON and reads file metadata and account answers
 * back out of it. Each field is read through a small helper that catches the shared JSON reader's
 * DecodingError and fails again as dataCorrupted, with a translated sentence that names the key. A
 * caller therefore learns which field was wrong, not how the generic reader worded it. Timestamps
 * and byte counts add their own checks after the plain read.
 */
#include "client/dropboxtypes.h"

#include "client/dropboxjson.h"
#include "platform/jsoncoding.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
// Uses the DropboxClient translation context, so these sentences share one catalogue entry set
// with the client's other messages.
QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::DropboxClient", text);
}

// A field read with the shared reader; any fault becomes the client's own sentence for that field.
template <typename Read>
auto readField(const JsonField &object, const QString &key, const char *problem, Read read)
{
    // Only DecodingError is caught; any other exception passes through unchanged. The caught
    // fault's own wording is dropped in favour of the field sentence.
    try {
        return read();
    } catch (const DecodingError &) {
        object.fail(DecodingError::Kind::dataCorrupted, tr(problem).arg(key));
    }
}

QString readString(const JsonField &object, const QString &key)
{
    // The sentence is only marked for extraction here; it is translated when a failure happens,
    // through tr inside readField.
    return readField(object, key,
                     QT_TRANSLATE_NOOP("arklet::DropboxClient", "the field “%1” is missing or not a text."),
                     [&] { return object.member(key).string(); });
}

std::optional<QString> readOptionalString(const JsonField &object, const QString &key)
{
    return readField(object, key, QT_TRANSLATE_NOOP("arklet::DropboxClient", "the field “%1” is not a text."),
                     [&] { return object.optionalString(key); });
}

QDateTime readTimestamp(const JsonField &object, const QString &key)
{
    // The value is read as text first. A missing or non-text field therefore fails with the text
    // sentence, and only text that does not parse gets the time sentence.
    const auto time = parseDropboxTimestamp(readString(object, key));
    if (!time)
        object.fail(DecodingError::Kind::dataCorrupted, tr("the field “%1” is not a valid time.").arg(key));
    return *time;
}

qint64 readSize(const JsonField &object, const QString &key)
{
    const char *problem
        = QT_TRANSLATE_NOOP("arklet::DropboxClient", "the field “%1” is missing or not a byte count.");
    const auto size = readField(object, key, problem, [&] { return object.member(key).integer(); });
    // A negative count fails with the same sentence as a missing one, e.g. "size": -1 gives "the
    // field “size” is missing or not a byte count."
    if (size < 0)
        object.fail(DecodingError::Kind::dataCorrupted, tr(problem).arg(key));
    return size;
}
} // namespace

QJsonObject DropboxCommitInfo::toJson() const
{
    // All four flags are always written, false included.
    QJsonObject json{{"path"_L1, path},
                     {"autorename"_L1, autorename},
                     {"mute"_L1, mute},
                     {"strict_conflict"_L1, strictConflict}};
    // add and overwrite are bare strings, while update is a tagged object carrying the revision:
    // {".tag": "update", "update": rev}.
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
    // client_modified is left out entirely when unset.
    if (clientModified)
        json.insert("client_modified"_L1, formatDropboxTimestamp(*clientModified));
    return json;
}

QJsonObject DropboxUploadSessionCursor::toJson() const
{
    // QJsonValue keeps numbers as doubles, so the offset is exact up to 2^53 bytes.
    return {{"session_id"_L1, sessionId}, {"offset"_L1, double(offset)}};
}

DropboxFileMetadata DropboxFileMetadata::fromJson(const JsonField &json)
{
    // A non-object, such as null, fails as valueNotFound, unlike the per-field failures, which are
    // dataCorrupted.
    if (!json.value().isObject())
        json.fail(DecodingError::Kind::valueNotFound, tr("the file metadata is missing."));
    DropboxFileMetadata metadata;
    metadata.name = readString(json, u"name"_s);
    metadata.id = readString(json, u"id"_s);
    // Absent keys become nullopt; a present key that is not text fails.
    metadata.pathLower = readOptionalString(json, u"path_lower"_s);
    metadata.pathDisplay = readOptionalString(json, u"path_display"_s);
    metadata.clientModified = readTimestamp(json, u"client_modified"_s);
    metadata.serverModified = readTimestamp(json, u"server_modified"_s);
    metadata.rev = readString(json, u"rev"_s);
    metadata.size = readSize(json, u"size"_s);
    metadata.contentHash = readOptionalString(json, u"content_hash"_s);
    return metadata;
}

DropboxAccount DropboxAccount::fromJson(const JsonField &json)
{
    DropboxAccount account;
    account.accountId = readString(json, u"account_id"_s);
    // The display name sits nested under "name". A fault at either level is reported under the key
    // "display_name".
    account.displayName
        = readField(json, u"display_name"_s,
                    QT_TRANSLATE_NOOP("arklet::DropboxClient", "the field “%1” is missing or not a text."),
                    [&] { return json.member(u"name"_s).member(u"display_name"_s).string(); });
    // The email is read leniently: missing or non-text gives an empty string, never a failure.
    account.email = json.value().toObject().value("email"_L1).toString();
    return account;
}

} // namespace arklet
