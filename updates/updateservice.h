#pragma once

namespace arklet {

/// The application's update check, as the menu and the application delegate use it.
class UpdateService
{
public:
    virtual ~UpdateService() = default;

    /// Whether the application offers an update check at all.
    virtual bool isAvailable() const = 0;
    /// Starts the automatic checks; called once when launching has finished.
    virtual void start() = 0;
    /// A check the user started from the menu.
    virtual void checkForUpdates() = 0;
};

} // namespace arklet
