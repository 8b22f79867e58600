/*
 * Persists the welcome-window choice in QSettings as a negated flag, so a missing key reads as
 * showing the window.
 */
#include "firstlaunchstore.h"

#include <QSettings>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
const auto hidesWelcomeKey = u"hidesWelcomeAtLaunch"_s;
}

FirstLaunchStore::FirstLaunchStore(std::shared_ptr<QSettings> defaults)
    : m_defaults(std::move(defaults))
{ }

FirstLaunchStore FirstLaunchStore::standard(const QString &bundleIdentifier)
{
    return FirstLaunchStore(std::make_shared<QSettings>(bundleIdentifier, QString()));
}

bool FirstLaunchStore::showsWelcomeAtLaunch() const
{
    return !m_defaults->value(hidesWelcomeKey, false).toBool();
}

void FirstLaunchStore::setShowsWelcomeAtLaunch(bool shows)
{
    m_defaults->setValue(hidesWelcomeKey, !shows);
    // Syncing at once puts the choice in storage now rather than at QSettings' later automatic
    // sync.
    m_defaults->sync();
}

} // namespace arklet
