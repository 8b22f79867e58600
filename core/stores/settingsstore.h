#pragma once

#include "model/backupsettings.h"
#include "stores/storelocation.h"

#include <QString>

namespace arklet {

/// Keeps the user's settings in "settings.json" beside "jobs.json".
class SettingsStore
{
public:
    explicit SettingsStore(QString filePath);
    /// "settings.json" in the location's folder, beside "jobs.json".
    explicit SettingsStore(const StoreLocation &location);

    QString filePath() const { return m_filePath; }

    /// The stored settings, or the defaults when there is no file. Throws FileSystemError or DecodingError.
    BackupSettings load() const;
    /// Writes the settings atomically, creating the folder first. Throws FileSystemError.
    void save(const BackupSettings &settings) const;

private:
    QString m_filePath;
};

} // namespace arklet
