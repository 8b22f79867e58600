/*
 * Runs update checks against the feed, either automatically on a daily timer after startUpdater or
 * on a user's request, and reports the outcome through the user driver. beginCheck lets only one
 * check run at a time; a request that arrives during a check only raises m_showOutcome, so the
 * running check answers it. runCheck awaits UpdateChecker, then clears the state and decides which
 * alert, if any, to show. A newer version is always announced, while up-to-date and failure
 * results are shown only for user checks.
 */
#include "updatercontroller.h"

#include "platform/appbundle.h"
#include "platform/networkhttpclient.h"
#include "platform/servicehosts.h"
#include "updatealert.h"
#include "updatechecker.h"
#include "updateuserdriver.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace arklet {

UpdaterController::Environment
UpdaterController::Environment::fromBundle(const AppBundle &bundle,
                                           std::shared_ptr<UpdateUserDriver> userDriver)
{
    Environment environment;
    // The current version is read only when the bundle has an information dictionary; otherwise it
    // stays empty.
    environment.feed = ServiceHosts::fromInfoDictionary(bundle.infoDictionary()).updateFeed;
    if (bundle.infoDictionary())
        environment.currentVersion = bundle.infoDictionary()->value(u"BundleVersion"_s).toString().trimmed();
    environment.http = std::make_shared<NetworkHTTPClient>();
    environment.userDriver = std::move(userDriver);
    return environment;
}

UpdaterController::UpdaterController(Environment environment, bool startingUpdater, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    m_timer.setInterval(m_environment.checkInterval);
    // Timer checks are automatic, so they stay silent unless a newer version exists.
    connect(&m_timer, &QTimer::timeout, this, [this] { beginCheck(false); });
    if (startingUpdater)
        startUpdater();
}

UpdaterController::~UpdaterController() = default;

void UpdaterController::startUpdater()
{
    // Without a feed the updater never starts, so the timer never runs.
    if (m_started || m_environment.feed.isEmpty())
        return;
    m_started = true;
    m_timer.start();
    beginCheck(false);
}

void UpdaterController::checkForUpdates()
{
    beginCheck(true);
}

void UpdaterController::beginCheck(bool userInitiated)
{
    if (m_checking) {
        // The running check answers the user instead of a second one.
        m_showOutcome = m_showOutcome || userInitiated;
        return;
    }
    if (m_environment.feed.isEmpty()) {
        // With no feed, a user check gets the noFeed alert and an automatic check ends silently.
        if (userInitiated && m_environment.userDriver)
            m_environment.userDriver->showAlert(UpdateAlert::noFeed());
        return;
    }
    m_checking = true;
    m_showOutcome = userInitiated;
    runCheck();
}

QCoro::Task<> UpdaterController::runCheck()
{
    // The controller can be destroyed while the fetch is awaited; the guard below stops the
    // coroutine from touching members afterwards.
    QPointer self(this);
    const auto current = m_environment.currentVersion;
    std::optional<UpdateCheckResult> result;
    QString failure;
    try {
        // An unreadable running version becomes an empty QVersionNumber, which any version in the
        // feed compares above.
        result = co_await UpdateChecker::check(m_environment.http, m_environment.feed,
                                               Appcast::versionFromText(current).value_or(QVersionNumber()));
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    if (!self)
        co_return;
    m_checking = false;
    // Reads the flag and clears it in one step, so the next check starts silent.
    const bool showOutcome = std::exchange(m_showOutcome, false);

    std::optional<UpdateAlert> alert;
    // A newer version alerts even on automatic checks; otherwise only a shown outcome produces an
    // up-to-date or failure alert.
    if (result && result->isNewer)
        alert = UpdateAlert::newerVersion(result->latest, current);
    else if (showOutcome)
        alert = result ? UpdateAlert::upToDate(current) : UpdateAlert::failed(failure);
    if (alert && m_environment.userDriver)
        m_environment.userDriver->showAlert(*alert);
    // The signal fires on success and on failure, but not when the controller was destroyed during
    // the fetch.
    Q_EMIT checkFinished();
}

} // namespace arklet
