/*
 * Makes one updater controller, with its updater started, on the first start or check, and sends
 * each user check to it; later starts find the controller already made and do nothing.
 */
#include "frameworkupdateservice.h"

#include "updateuserdriver.h"

namespace arklet {

FrameworkUpdateService::FrameworkUpdateService(UpdaterController::Environment environment)
    : m_environment(std::move(environment))
{ }

FrameworkUpdateService::~FrameworkUpdateService() = default;

void FrameworkUpdateService::makeController()
{
    if (!m_controller)
        m_controller = std::make_unique<UpdaterController>(m_environment, true);
}

void FrameworkUpdateService::start()
{
    makeController();
}

void FrameworkUpdateService::checkForUpdates()
{
    makeController();
    // The user driver brings the application to the front before the check, so the alert that
    // follows is not hidden.
    if (m_environment.userDriver)
        m_environment.userDriver->activateApplication();
    if (m_controller)
        m_controller->checkForUpdates();
}

} // namespace arklet
