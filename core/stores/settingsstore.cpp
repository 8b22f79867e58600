/*
 * Loads and saves the user's settings as compact JSON in one file, giving default settings while
 * the file does not exist yet.
 */
#include "settingsstore.h"

#include "stores/storefiles.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace arklet {

SettingsStore::SettingsStore(QString filePath)
    : m_filePath(std::move(filePath))
{ }

SettingsStore::SettingsStore(const StoreLocation &location)
    : m_filePath(location.settingsFile())
{ }

BackupSettings SettingsStore::load() const
{
    if (!storefiles::exists(m_filePath))
        return {};
    // Settings hold no dates; the coding is irrelevant.
    return decodeJson<BackupSettings>(parseJson(storefiles::read(m_filePath)), DateCoding::iso8601);
}

void SettingsStore::save(const BackupSettings &settings) const
{
    // Settings are written compact with escaped slashes, unlike the indented jobs.json.
    storefiles::writeAtomically(m_filePath, storefiles::plainJson(settings.toJson()));
}

} // namespace arklet
