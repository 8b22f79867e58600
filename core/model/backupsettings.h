#pragma once

#include "platform/jsoncoding.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace arklet {

/// The user's settings.
struct BackupSettings
{
    /// The folder path a new backup starts with.
    QString cloudFolder = QStringLiteral("/Backups");
    /// Where downloads go; none means the default download folder.
    std::optional<QUrl> downloadDirectory;

    /// Sets cloudFolder through the folder-path rule; throws BackupDestinationError and leaves it unchanged.
    void setCloudFolder(const QString &input);

    QJsonObject toJson() const;
    static BackupSettings fromJson(const JsonField &field);

    bool operator==(const BackupSettings &) const = default;
};

} // namespace arklet
