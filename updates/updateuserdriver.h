#pragma once

namespace arklet {

struct UpdateAlert;

/// How the updater reaches the user: the application shows the alerts in its own dialogs.
class UpdateUserDriver
{
public:
    virtual ~UpdateUserDriver() = default;

    /// Brings Arklet to the front, before other applications.
    virtual void activateApplication() = 0;
    /// Shows the alert without waiting for it; its action button opens the release page.
    virtual void showAlert(const UpdateAlert &alert) = 0;
};

} // namespace arklet
