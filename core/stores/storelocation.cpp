/*
 * Places the store folder under the platform's generic data location and derives the jobs,
 * settings and run-history paths from it.
 */
#include "storelocation.h"

#include "platform/filesystemerror.h"
#include "stores/storefiles.h"

#include <QDir>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace arklet {

StoreLocation StoreLocation::inApplicationSupport(const QString &folderName)
{
    const auto base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty location means Qt could not determine where data belongs, so no folder can be
    // chosen.
    if (base.isEmpty())
        throw FileSystemError(FileSystemError::Operation::locateFolder, u"Application Support"_s,
                              u"The home folder is unknown"_s);
    // Only the base is created here; the store folder itself appears when a store first writes.
    storefiles::createFolder(base);
    return {QDir(base).filePath(folderName)};
}

QString StoreLocation::jobsFile() const
{
    return QDir(folder).filePath(u"jobs.json"_s);
}

QString StoreLocation::settingsFile() const
{
    return QDir(folder).filePath(u"settings.json"_s);
}

QString StoreLocation::runHistoryFolder() const
{
    return QDir(folder).filePath(u"run-history"_s);
}

} // namespace arklet
