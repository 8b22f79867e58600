#pragma once

#include <QObject>
#include <memory>

namespace arklet {

class AppBundle;
class AppModel;
class SingleInstance;
class UpdateService;
struct AppEnvironment;

/// The application delegate: owns the process's one AppModel, takes the URLs handed over by later starts
/// (the Dropbox sign-in's redirect), starts the update service once launching is done, and has the
/// application quit when its last window closes.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    /// Makes the model from the bundle and the environment.
    AppDelegate(const AppBundle &bundle, AppEnvironment environment, UpdateService &updates,
                QObject *parent = nullptr);
    ~AppDelegate() override;

    AppModel &model() const { return *m_model; }

    /// Registers the handler of the URLs that later starts hand over; `instance` may be null.
    void applicationWillFinishLaunching(SingleInstance *instance);
    /// Starts the update service.
    void applicationDidFinishLaunching();
    /// True: the application quits when its last window closes.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    /// A URL the desktop opened Arklet with: text that is no URL is ignored; a URL goes to the Dropbox
    /// connection, then the application is activated whatever the connection made of it.
    void handleGetURL(const QString &text);

Q_SIGNALS:
    /// Brings the application to the front.
    void activationRequested();
    /// A later start without a URL asks for the main window.
    void mainWindowRequested();

private:
    std::unique_ptr<AppModel> m_model;
    UpdateService &m_updates;
};

} // namespace arklet
