/*
 * Builds the alert for each outcome of an update check, with texts translated under the
 * arklet::UpdateAlert context.
 */
#include "updatealert.h"

#include "appcast.h"

#include <QCoreApplication>

namespace arklet {

namespace {
// UpdateAlert is not a QObject and has no tr member, so this helper supplies the translation
// context.
QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::UpdateAlert", text);
}
} // namespace

UpdateAlert UpdateAlert::newerVersion(const AppcastItem &latest, const QString &currentVersion)
{
    UpdateAlert alert;
    alert.kind = Kind::newerVersion;
    alert.title = tr("A new version of Arklet is available");
    // The feed's own version text is shown unchanged, as in "Arklet 1.3.0 is available. You have
    // version 1.2.0."
    alert.text = tr("Arklet %1 is available. You have version %2.").arg(latest.versionText, currentVersion);
    alert.releasePage = latest.releasePage;
    // An action button appears only with a release page; the dismiss button then reads "Not Now",
    // and otherwise it reads "OK".
    if (!latest.releasePage.isEmpty())
        alert.actionTitle = tr("Open Release Page");
    alert.dismissTitle = latest.releasePage.isEmpty() ? tr("OK") : tr("Not Now");
    return alert;
}

UpdateAlert UpdateAlert::upToDate(const QString &currentVersion)
{
    UpdateAlert alert;
    alert.kind = Kind::upToDate;
    alert.title = tr("Arklet is up to date");
    alert.text = tr("Arklet %1 is the newest version available.").arg(currentVersion);
    alert.dismissTitle = tr("OK");
    return alert;
}

UpdateAlert UpdateAlert::failed(const QString &reason)
{
    UpdateAlert alert;
    alert.kind = Kind::failed;
    alert.title = tr("Arklet could not check for updates");
    // The reason is shown as given; the error that supplied it is responsible for translating it.
    alert.text = reason;
    alert.dismissTitle = tr("OK");
    return alert;
}

UpdateAlert UpdateAlert::noFeed()
{
    UpdateAlert alert;
    alert.kind = Kind::noFeed;
    alert.title = tr("Update checks are not available");
    alert.text = tr("This build of Arklet has no update feed configured.");
    alert.dismissTitle = tr("OK");
    return alert;
}

} // namespace arklet
