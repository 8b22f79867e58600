#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace arklet {

class AppModel;
class ElidedText;
class SymbolView;

/// A signed-in account's name on one line, cut in the middle when it does not fit, then a green check.
class AccountName : public QWidget
{
    Q_OBJECT
public:
    explicit AccountName(const QString &name = {}, QWidget *parent = nullptr);

    QString name() const;
    void setName(const QString &name);
    ElidedText *nameText() const { return m_name; }

protected:
    void changeEvent(QEvent *event) override;

private:
    ElidedText *m_name;
    SymbolView *m_check;
};

/// The GitHub and Dropbox sign-in state, pinned to the bottom of the main window's sidebar, with the
/// buttons that sign in and out.
class AccountsPanel : public QWidget
{
    Q_OBJECT
public:
    using OpenWindow = std::function<void(const QString &identifier)>;

    AccountsPanel(AppModel &model, OpenWindow openWindow, QWidget *parent = nullptr);

private:
    void updateGitHub();
    void updateDropbox();

    AppModel &m_model;
    OpenWindow m_openWindow;

    AccountName *m_gitHubName;
    ElidedText *m_gitHubSignedOut;
    QPushButton *m_gitHubSignOut;
    QPushButton *m_gitHubSignIn;
    QLabel *m_gitHubUnavailable;

    AccountName *m_dropboxName;
    ElidedText *m_dropboxFailed;
    ElidedText *m_dropboxWaiting;
    ElidedText *m_dropboxSignedOut;
    ElidedText *m_dropboxUnavailable;
    QPushButton *m_dropboxSignOut;
    QPushButton *m_dropboxTryAgain;
    QPushButton *m_dropboxCancel;
    QPushButton *m_dropboxSignIn;
    QLabel *m_dropboxUnavailableReason;
};

} // namespace arklet
