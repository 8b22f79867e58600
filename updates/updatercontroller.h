#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>
#include <chrono>
#include <memory>

namespace arklet {

class AppBundle;
class HTTPClient;
class UpdateUserDriver;

/// The updater: checks the feed when it starts and then once a day without a word unless a newer version
/// exists, and answers a user's check with an alert in every case. One check runs at a time.
class UpdaterController : public QObject
{
    Q_OBJECT
public:
    struct Environment
    {
        /// The appcast's address; empty when this build has no feed.
        QUrl feed;
        /// The running version, as shown to the user.
        QString currentVersion;
        std::shared_ptr<HTTPClient> http;
        std::shared_ptr<UpdateUserDriver> userDriver;
        std::chrono::milliseconds checkInterval = std::chrono::hours(24);

        /// The feed address and version of the bundle's information dictionary, over the shared network
        /// manager.
        static Environment fromBundle(const AppBundle &bundle, std::shared_ptr<UpdateUserDriver> userDriver);
    };

    /// With `startingUpdater`, the first automatic check runs at once.
    UpdaterController(Environment environment, bool startingUpdater, QObject *parent = nullptr);
    ~UpdaterController() override;

    /// Starts the automatic checks; does nothing when they run already or there is no feed.
    void startUpdater();
    /// A check the user asked for; its outcome is always shown.
    void checkForUpdates();

    bool isChecking() const { return m_checking; }
    bool isUpdaterStarted() const { return m_started; }

Q_SIGNALS:
    /// A check has ended, whether or not it showed anything.
    void checkFinished();

private:
    void beginCheck(bool userInitiated);
    QCoro::Task<> runCheck();

    Environment m_environment;
    QTimer m_timer;
    bool m_started = false;
    bool m_checking = false;
    bool m_showOutcome = false;
};

} // namespace arklet
