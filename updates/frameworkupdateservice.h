#pragma once

#include "updatercontroller.h"
#include "updateservice.h"

#include <memory>

namespace arklet {

/// The update service over Arklet's own updater: one controller for the life of the process, made by the
/// first start or check.
class FrameworkUpdateService : public UpdateService
{
public:
    explicit FrameworkUpdateService(UpdaterController::Environment environment);
    ~FrameworkUpdateService() override;

    bool isAvailable() const override { return true; }
    /// Makes the controller with its updater started; nothing when it exists.
    void start() override;
    /// Makes the controller when needed, brings Arklet to the front and checks.
    void checkForUpdates() override;

    /// Null until the first start or check.
    UpdaterController *controller() const { return m_controller.get(); }

private:
    void makeController();

    UpdaterController::Environment m_environment;
    std::unique_ptr<UpdaterController> m_controller;
};

} // namespace arklet
