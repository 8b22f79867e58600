#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

class QAction;
class QMainWindow;
class QMenuBar;
class QSettings;
class QWidget;

namespace arklet {

class AppDelegate;
class AppModel;
class UpdateService;
class WindowRegistry;

/// The application: its windows (scenes) and the menu commands of the main window.
class ArkletApp : public QObject
{
    Q_OBJECT
public:
    /// `defaults` keeps the main window's frame between launches; may be null.
    ArkletApp(AppDelegate &delegate, UpdateService &updates, std::shared_ptr<QSettings> defaults,
              QObject *parent = nullptr);
    ~ArkletApp() override;

    AppModel &model() const;
    WindowRegistry &windows() const { return *m_windows; }

    /// Opens the window of the identifier, or brings it to the front.
    void openWindow(const QString &identifier);
    /// Shows the main window, the one window of a launch.
    void launch();
    /// Brings the front window forward, or the main window when none is open.
    void activate();

    /// The "Unpack Backup File…" panel; returns at once.
    void showUnpackPanel();
    /// The panel's completion: a chosen bundle becomes the download request and the download window opens.
    void unpackChosenFile(const std::optional<QString> &path);

private:
    void installMenus(QMainWindow *window);
    void showAbout();
    void closeFrontWindow();
    void quit();

    AppDelegate &m_delegate;
    UpdateService &m_updates;
    std::unique_ptr<WindowRegistry> m_windows;
};

} // namespace arklet
