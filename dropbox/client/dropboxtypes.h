#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace arklet {

class JsonField;

/// What an upload does when a file already exists at its path.
struct DropboxWriteMode
{
    enum class Kind { add, overwrite, update };
    Kind kind = Kind::add;
    QString rev; ///< the revision to replace; update only

    static DropboxWriteMode add() { return {Kind::add, {}}; }
    static DropboxWriteMode overwrite() { return {Kind::overwrite, {}}; }
    static DropboxWriteMode update(QString rev) { return {Kind::update, std::move(rev)}; }
};

/// Where and how an upload is stored (Dropbox's CommitInfo).
struct DropboxCommitInfo
{
    QString path;
    DropboxWriteMode mode;
    bool autorename = false;
    bool mute = false;
    bool strictConflict = false;
    std::optional<QDateTime> clientModified;

    QJsonObject toJson() const;
};

/// A position in an upload session: the bytes it has accepted so far.
struct DropboxUploadSessionCursor
{
    QString sessionId;
    qint64 offset = 0;

    QJsonObject toJson() const;
};

/// The metadata of a stored file, as uploads answer it and downloads send it along.
struct DropboxFileMetadata
{
    QString name;
    QString id;
    std::optional<QString> pathLower;
    std::optional<QString> pathDisplay;
    QDateTime clientModified;
    QDateTime serverModified;
    QString rev;
    qint64 size = 0;
    std::optional<QString> contentHash;

    /// Throws DecodingError, whose description is the client's sentence for the missing or malformed field.
    static DropboxFileMetadata fromJson(const JsonField &json);
};

/// The signed-in account, as users/get_current_account answers it.
struct DropboxAccount
{
    QString accountId;
    QString displayName;
    QString email;

    /// Throws DecodingError like DropboxFileMetadata::fromJson.
    static DropboxAccount fromJson(const JsonField &json);
};

} // namespace arklet
