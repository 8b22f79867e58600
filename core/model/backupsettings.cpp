/*
 * Holds and serializes the user's settings: the folder a new backup starts with and an optional
 * download directory.
 */
#include "backupsettings.h"

#include "model/backupdestination.h"

using namespace Qt::StringLiterals;

namespace arklet {

void BackupSettings::setCloudFolder(const QString &input)
{
    // normalizedFolderPath runs before the assignment, so when it throws, cloudFolder keeps its
    // old value.
    cloudFolder = BackupDestination::normalizedFolderPath(input);
}

QJsonObject BackupSettings::toJson() const
{
    QJsonObject object{{u"cloudFolder"_s, cloudFolder}};
    // The key is left out when no directory is set; fromJson reads its absence back as nullopt.
    if (downloadDirectory)
        object.insert(u"downloadDirectory"_s, encodeUrl(*downloadDirectory));
    return object;
}

BackupSettings BackupSettings::fromJson(const JsonField &field)
{
    BackupSettings settings;
    // Read as stored, without passing through normalizedFolderPath.
    settings.cloudFolder = field.member(u"cloudFolder"_s).string();
    if (const auto directory = field.optionalMember(u"downloadDirectory"_s))
        settings.downloadDirectory = directory->url();
    return settings;
}

} // namespace arklet
