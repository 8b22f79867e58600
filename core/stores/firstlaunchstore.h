#pragma once

#include <QString>
#include <memory>

class QSettings;

namespace arklet {

/// Remembers whether the welcome window opens at launch, as "hidesWelcomeAtLaunch" in the user defaults.
class FirstLaunchStore
{
public:
    explicit FirstLaunchStore(std::shared_ptr<QSettings> defaults);
    /// The user's defaults of the application with this bundle identifier.
    static FirstLaunchStore standard(const QString &bundleIdentifier);

    /// True unless the welcome window was turned off.
    bool showsWelcomeAtLaunch() const;
    void setShowsWelcomeAtLaunch(bool shows);

private:
    std::shared_ptr<QSettings> m_defaults;
};

} // namespace arklet
