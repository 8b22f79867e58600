#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace arklet {

class AppModel;
class DefaultButton;

/// The content of the "github-sign-in" window: walks the user through GitHub's device-flow sign-in. Shows
/// the model's sign-in state, starts and stops the sign-in through the model, and cancels a sign-in under
/// way when its window closes.
class GitHubSignInView : public QWidget
{
    Q_OBJECT
public:
    explicit GitHubSignInView(AppModel &model, QWidget *parent = nullptr);

    /// "Cancel": stops the sign-in task, forgets it and goes back to idle; the window stays open.
    void cancelSignIn();
    /// The window closed: a sign-in that waits for its code or for the user is cancelled; a finished or
    /// failed one stays for the next time the window opens.
    void windowClosed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void watchWindow();

    AppModel &m_model;
    DefaultButton *m_defaultButton;
    QWidget *m_window = nullptr;

    QLabel *m_title;
    QLabel *m_body;
    QWidget *m_requesting;
    QLabel *m_code;
    QWidget *m_codeButtons;
    QPushButton *m_copyCode;
    QPushButton *m_openVerification;
    QPushButton *m_verificationLink;
    QWidget *m_waiting;
    QPushButton *m_cancel;
    QPushButton *m_getCode;
    QPushButton *m_tryAgain;
    QWidget *m_signedInButtons;
    QPushButton *m_signOut;
    QPushButton *m_signInAgain;
    QWidget *m_doneRow;
    QPushButton *m_chooseRepositories;
    QPushButton *m_done;
};

} // namespace arklet
