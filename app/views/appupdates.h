#pragma once

#include "updateuserdriver.h"

namespace arklet {

class UpdateService;

/// The process's update service, made on first use: Arklet's own updater over the running bundle's feed,
/// telling the user through the application's dialogs.
UpdateService &updateService();

/// Shows the updater's alerts in the application's dialogs.
class DialogUpdateUserDriver : public UpdateUserDriver
{
public:
    void activateApplication() override;
    void showAlert(const UpdateAlert &alert) override;
};

} // namespace arklet
