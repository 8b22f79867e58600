#pragma once

#include <QString>

namespace arklet {

/// The folder that holds every store's files: "jobs.json", "settings.json" and "run-history/".
struct StoreLocation
{
    QString folder;

    /// <Application Support>/<folderName>; creates the Application Support folder when missing (not the
    /// named folder). Throws FileSystemError when it can be neither found nor created.
    static StoreLocation inApplicationSupport(const QString &folderName);

    QString jobsFile() const;
    QString settingsFile() const;
    QString runHistoryFolder() const;

    friend bool operator==(const StoreLocation &, const StoreLocation &) = default;
};

} // namespace arklet
