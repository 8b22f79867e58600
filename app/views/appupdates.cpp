/*
 * Supplies the process-wide update service and the driver through which it reaches the user. The
 * driver raises the front window and shows alerts as the application's message dialogs.
 * frontWindow picks the window that both of those actions target.
 */
#include "appupdates.h"

#include "dialogs.h"
#include "frameworkupdateservice.h"
#include "platform/appbundle.h"
#include "updatealert.h"

#include <QApplication>
#include <QDesktopServices>
#include <QWidget>

namespace arklet {

namespace {
QWidget *frontWindow()
{
    // Prefers the active window, then the first visible top-level widget with no parent. Returns
    // null when there is neither.
    if (auto *active = QApplication::activeWindow())
        return active;
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && !widget->parentWidget())
            return widget;
    }
    return nullptr;
}
} // namespace

UpdateService &updateService()
{
    // Lives until the process ends, as its controller does.
    static UpdateService *const service
        = new FrameworkUpdateService(UpdaterController::Environment::fromBundle(
            AppBundle::main(), std::make_shared<DialogUpdateUserDriver>()));
    return *service;
}

void DialogUpdateUserDriver::activateApplication()
{
    // With no window at all, activation does nothing.
    if (auto *window = frontWindow()) {
        window->raise();
        window->activateWindow();
    }
}

void DialogUpdateUserDriver::showAlert(const UpdateAlert &alert)
{
    MessageDialog dialog;
    dialog.title = alert.title;
    dialog.text = alert.title;
    dialog.informativeText = alert.text;
    dialog.icon = alert.kind == UpdateAlert::Kind::failed ? QMessageBox::Warning : QMessageBox::Information;
    // The action button comes first, so it is index 0. With no action title, the dismiss button
    // becomes index 0 instead and the page stays empty, so pressing it opens nothing.
    if (!alert.actionTitle.isEmpty())
        dialog.buttons.append(alert.actionTitle);
    dialog.buttons.append(alert.dismissTitle);
    const QUrl page = alert.actionTitle.isEmpty() ? QUrl() : alert.releasePage;
    Dialogs::showMessage(frontWindow(), dialog, [page](int pressed) {
        if (pressed == 0 && !page.isEmpty())
            QDesktopServices::openUrl(page);
    });
}

} // namespace arklet
