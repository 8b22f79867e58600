/*
 * Builds the settings window's account tab as two form sections, GitHub and Dropbox. Every row and
 * button is created once in the constructor and afterwards is only shown, hidden, restyled or
 * given new text. updateGitHub and updateDropbox run once at the end of construction, then again
 * on each of the model's GitHub token, login and Dropbox state signals, and they read everything
 * from the model each time. The buttons never change the widgets themselves: they call the model,
 * its Dropbox connection or the OpenWindow callback, and the tab follows whatever state change the
 * model then signals.
 */
#include "accountsettingsview.h"

#include "appmodel.h"
#include "busyindicator.h"
#include "connectdropbox.h"
#include "dropboxconnection.h"
#include "formsection.h"
#include "linkstyle.h"
#include "serviceicon.h"
#include "styles.h"
#include "windowregistry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

/// A value that comes from data: shown verbatim, selectable, cut nowhere but wrapped.
QLabel *valueLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Plain text, so a login or message that contains markup characters shows exactly as the data
    // has it and is not rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton *button(const QString &text, const QString &name, QWidget *parent)
{
    auto *result = new QPushButton(text, parent);
    result->setObjectName(name);
    // Off, so focusing the button never makes it the default button that Return would press.
    result->setAutoDefault(false);
    return result;
}

} // namespace

AccountSettingsView::AccountSettingsView(AppModel &model, OpenWindow openWindow, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_openWindow(std::move(openWindow))
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(18);

    // GitHub.
    auto *gitHub = new FormSection(
        formSectionHeader(new ServiceIcon(ServiceIcon::Service::gitHub, 16), tr("GitHub")), content);
    // The object names let findChild look up each section, label and button by name.
    gitHub->setObjectName(u"gitHubSection"_s);
    m_gitHubAccount = valueLabel(content);
    m_gitHubAccount->setObjectName(u"gitHubAccount"_s);
    gitHub->addLabeledRow(tr("Account"), m_gitHubAccount);

    auto *signedIn = new QHBoxLayout;
    m_gitHubInstall = button(tr("Add Account or Repositories…"), u"gitHubInstall"_s, content);
    LinkStyle::apply(m_gitHubInstall);
    signedIn->addWidget(m_gitHubInstall, 0, Qt::AlignVCenter);
    signedIn->addStretch(1);
    auto *gitHubSignOut = button(tr("Sign Out"), u"gitHubSignOut"_s, content);
    signedIn->addWidget(gitHubSignOut, 0, Qt::AlignVCenter);
    // The row with the install link and Sign Out is kept so that updateGitHub can show it only
    // while signed in. The Sign In row below is its exact opposite.
    m_gitHubSignedInRow = gitHub->addRow(signedIn);

    auto *signedOut = new QHBoxLayout;
    signedOut->addStretch(1);
    auto *gitHubSignIn = button(tr("Sign In…"), u"gitHubSignIn"_s, content);
    signedOut->addWidget(gitHubSignIn);
    m_gitHubSignInRow = gitHub->addRow(signedOut);
    layout->addWidget(gitHub);

    // Dropbox.
    auto *dropbox = new FormSection(
        formSectionHeader(new ServiceIcon(ServiceIcon::Service::dropbox, 16), tr("Dropbox")), content);
    dropbox->setObjectName(u"dropboxSection"_s);
    m_dropboxAccount = valueLabel(content);
    m_dropboxAccount->setObjectName(u"dropboxAccount"_s);
    // updateDropbox shows or hides the returned rows by state, so each row handle is kept
    // alongside the widget inside it.
    m_dropboxAccountRow = dropbox->addLabeledRow(tr("Account"), m_dropboxAccount);

    m_dropboxMessage = new QLabel(content);
    m_dropboxMessage->setObjectName(u"dropboxMessage"_s);
    m_dropboxMessage->setTextFormat(Qt::PlainText);
    m_dropboxMessage->setWordWrap(true);
    m_dropboxMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_dropboxMessageRow = dropbox->addRow(m_dropboxMessage);

    auto *waiting = new QHBoxLayout;
    waiting->setSpacing(8);
    auto *waitingLabel = new QLabel(tr("Waiting for Dropbox…"), content);
    waitingLabel->setObjectName(u"dropboxWaiting"_s);
    m_dropboxProgress = new BusyIndicator(content);
    m_dropboxProgress->setObjectName(u"dropboxProgress"_s);
    // The spinner gets the same words as the label beside it, so assistive technology announces
    // what is being waited on.
    m_dropboxProgress->setAccessibleName(waitingLabel->text());
    waiting->addWidget(m_dropboxProgress, 0, Qt::AlignVCenter);
    waiting->addWidget(waitingLabel, 1, Qt::AlignVCenter);
    m_dropboxWaitingRow = dropbox->addRow(waiting);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_dropboxSignOut = button(tr("Sign Out"), u"dropboxSignOut"_s, content);
    m_dropboxSignIn = button(tr("Sign In…"), u"dropboxSignIn"_s, content);
    m_dropboxCancel = button(tr("Cancel"), u"dropboxCancel"_s, content);
    // All three buttons share one right-aligned row. For any of the five kinds in updateDropbox,
    // at most one of them is visible.
    for (auto *each : {m_dropboxSignOut, m_dropboxSignIn, m_dropboxCancel})
        buttons->addWidget(each);
    m_dropboxButtonRow = dropbox->addRow(buttons);
    layout->addWidget(dropbox);
    layout->addStretch(1);

    // The tab scrolls when a long Dropbox message makes it taller than the window.
    setScrollingFormContent(this, content);

    connect(m_gitHubInstall, &QPushButton::clicked, this, [this] {
        // Does nothing when no installation URL is configured; updateGitHub also hides the button
        // in that case.
        if (const auto url = m_model.configuration().gitHubAppInstallationURL())
            m_model.environment().openUrl(*url);
    });
    connect(gitHubSignOut, &QPushButton::clicked, this, [this] { m_model.signOutOfGitHub(); });
    // Only opens the sign-in window; the sign-in starts there.
    connect(gitHubSignIn, &QPushButton::clicked, this, [this] {
        if (m_openWindow)
            m_openWindow(WindowRegistry::gitHubSignInWindow);
    });
    connect(m_dropboxSignOut, &QPushButton::clicked, this, [this] {
        // After unlinking, the model's state is set to disconnected directly. The resulting
        // dropboxStateChanged signal then redraws this tab through updateDropbox.
        m_model.dropbox()->unlink();
        m_model.setDropboxState(DropboxState::disconnected());
    });
    connect(m_dropboxSignIn, &QPushButton::clicked, this, [this] { connectDropboxTask(m_model); });
    // The waiting sign-in turns the cancel into disconnected itself.
    connect(m_dropboxCancel, &QPushButton::clicked, this,
            [this] { m_model.dropbox()->cancelPendingAuthorization(); });

    // Token and login changes both go to updateGitHub because it reads both values. A login that
    // arrives after the token replaces the "Signed in" fallback.
    connect(&m_model, &AppModel::hasGitHubTokenChanged, this, &AccountSettingsView::updateGitHub);
    connect(&m_model, &AppModel::gitHubLoginChanged, this, &AccountSettingsView::updateGitHub);
    connect(&m_model, &AppModel::dropboxStateChanged, this, &AccountSettingsView::updateDropbox);
    // Running both updates once fills the widgets from the model's current state, since the
    // signals only report later changes.
    updateGitHub();
    updateDropbox();
}

void AccountSettingsView::updateGitHub()
{
    const bool signedIn = m_model.hasGitHubToken();
    if (signedIn) {
        // A token held without a known login shows the words "Signed in" in place of a name.
        m_gitHubAccount->setText(m_model.gitHubLogin().value_or(tr("Signed in")));
        Styles::apply(m_gitHubAccount, TextStyle::primary);
    } else {
        m_gitHubAccount->setText(tr("Not signed in"));
        Styles::apply(m_gitHubAccount, TextStyle::secondary);
    }
    // The install link depends on configuration, not on sign-in. It can only appear while its
    // signed-in row is shown.
    m_gitHubInstall->setVisible(m_model.configuration().gitHubAppInstallationURL().has_value());
    m_gitHubSignedInRow->setVisible(signedIn);
    m_gitHubSignInRow->setVisible(!signedIn);
}

void AccountSettingsView::updateDropbox()
{
    const DropboxState state = m_model.dropboxState();
    using Kind = DropboxState::Kind;
    const Kind kind = state.kind();

    // The account text is set in every state, but its row shows only when connected. The fallback
    // therefore matters only for a connected state with no account name.
    m_dropboxAccount->setText(state.accountName().value_or(tr("Signed in")));
    switch (kind) {
    case Kind::unavailable:
    case Kind::failed:
        // These two kinds carry their own explanation in the state's message.
        m_dropboxMessage->setText(state.message());
        break;
    case Kind::disconnected:
        m_dropboxMessage->setText(tr("Not signed in"));
        break;
    case Kind::connected:
    case Kind::connecting:
        m_dropboxMessage->clear();
        break;
    }
    // Only failure is red. For example, a disconnected state shows "Not signed in" in the
    // secondary style.
    Styles::apply(m_dropboxMessage, kind == Kind::failed ? TextStyle::red : TextStyle::secondary);

    // For each of the five kinds, exactly one of the account, message and waiting rows shows:
    // connected shows the account, connecting shows the spinner, and the other three show the
    // message.
    m_dropboxAccountRow->setVisible(kind == Kind::connected);
    m_dropboxMessageRow->setVisible(kind == Kind::unavailable || kind == Kind::failed
                                    || kind == Kind::disconnected);
    m_dropboxWaitingRow->setVisible(kind == Kind::connecting);
    m_dropboxSignOut->setVisible(kind == Kind::connected);
    m_dropboxSignIn->setVisible(kind == Kind::failed || kind == Kind::disconnected);
    m_dropboxCancel->setVisible(kind == Kind::connecting);
    // Unavailable leaves all three buttons hidden, so the whole button row is hidden as well.
    m_dropboxButtonRow->setVisible(kind != Kind::unavailable);
}

} // namespace arklet
