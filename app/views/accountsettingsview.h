#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace arklet {

class AppModel;
class BusyIndicator;

/// The settings window's "Accounts" tab: signing in to and out of GitHub and Dropbox. It keeps no state of
/// its own and follows the model's GitHub token and login, its Dropbox state and the service configuration.
class AccountSettingsView : public QWidget
{
    Q_OBJECT
public:
    /// Opens a window by its identifier ("github-sign-in").
    using OpenWindow = std::function<void(const QString &)>;

    AccountSettingsView(AppModel &model, OpenWindow openWindow, QWidget *parent = nullptr);

private:
    void updateGitHub();
    void updateDropbox();

    AppModel &m_model;
    OpenWindow m_openWindow;

    QLabel *m_gitHubAccount = nullptr;
    QWidget *m_gitHubSignedInRow = nullptr;
    QPushButton *m_gitHubInstall = nullptr;
    QWidget *m_gitHubSignInRow = nullptr;

    QWidget *m_dropboxAccountRow = nullptr;
    QLabel *m_dropboxAccount = nullptr;
    QWidget *m_dropboxMessageRow = nullptr;
    QLabel *m_dropboxMessage = nullptr;
    QWidget *m_dropboxWaitingRow = nullptr;
    BusyIndicator *m_dropboxProgress = nullptr;
    QWidget *m_dropboxButtonRow = nullptr;
    QPushButton *m_dropboxSignOut = nullptr;
    QPushButton *m_dropboxSignIn = nullptr;
    QPushButton *m_dropboxCancel = nullptr;
};

} // namespace arklet
