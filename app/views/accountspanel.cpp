/*
 * Shows GitHub and Dropbox sign-in status as two compact rows with small buttons. The text and
 * button for every state are created once and placed in the same row. updateGitHub and
 * updateDropbox run at construction and on the model's signals; they only set texts and choose
 * what is visible, so each row shows one text and at most one button at a time. AccountName pairs
 * an elided name with a green check whose size follows the font. Buttons act on the model, its
 * Dropbox connection or the OpenWindow callback, and the panel then follows the model's change
 * signals.
 */
#include "accountspanel.h"

#include "appmodel.h"
#include "connectdropbox.h"
#include "dropboxconnection.h"
#include "elidedtext.h"
#include "fonts.h"
#include "serviceicon.h"
#include "symbols.h"
#include "symbolview.h"
#include "windowregistry.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

/// A small push button: as wide as its text needs, without the style's minimum width for dialog buttons.
class SmallButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

    // Width is the text's advance plus two average characters plus 8 pixels, capped at the style's
    // own width. Height is 4 pixels less than the style's. For example, a 50-pixel label with
    // 6-pixel average characters asks for 50 + 12 + 8 = 70, and gets 70 if the style wanted 90.
    QSize sizeHint() const override
    {
        const QSize full = QPushButton::sizeHint();
        const int width = fontMetrics().horizontalAdvance(text()) + 2 * fontMetrics().averageCharWidth() + 8;
        return {std::min(full.width(), width), full.height() - 4};
    }
    // Returning the same size keeps layouts from shrinking the button below its hint.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

QPushButton *smallButton(const QString &text, QWidget *parent)
{
    auto *button = new SmallButton(text, parent);
    // Asks for the small control size on macOS.
    button->setAttribute(Qt::WA_MacSmallSize);
    // Fixed in both directions, so the row's spare width goes to the text, not to the buttons.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

/// A caption under the rows whose text can be selected and copied.
QLabel *captionLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // Keyboard selection is allowed as well as mouse selection, so the reason can be copied
    // without a pointer.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Fonts::apply(label, FontRole::caption);
    Styles::apply(label, TextStyle::secondary);
    return label;
}

/// "<service> · Not signed in", the second part in the secondary style, on one line.
ElidedText *signedOutText(const QString &service, QWidget *parent)
{
    auto *text = new ElidedText(service, parent);
    // Translated in AccountsPanel's context, since this free function has no tr of its own.
    text->setSuffix(AccountsPanel::tr(" · Not signed in"), TextStyle::secondary);
    return text;
}

} // namespace

AccountName::AccountName(const QString &name, QWidget *parent)
    : QWidget(parent)
    , m_name(new ElidedText(name))
    , m_check(new SymbolView(u"checkmark.circle.fill"_s, Symbols::sizeFor(font()), TextStyle::green))
{
    // Middle elision keeps both ends of a long name visible.
    m_name->setElideMode(Qt::ElideMiddle);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_name, 0, Qt::AlignVCenter);
    layout->addWidget(m_check, 0, Qt::AlignVCenter);
    // The trailing stretch takes the leftover width, so the check stays right beside the name
    // instead of drifting to the far edge.
    layout->addStretch(0);
}

QString AccountName::name() const
{
    return m_name->text();
}

void AccountName::setName(const QString &name)
{
    m_name->setText(name);
}

void AccountName::changeEvent(QEvent *event)
{
    // The check mark keeps the size of the text beside it.
    if (event->type() == QEvent::FontChange)
        m_check->setSymbolSize(Symbols::sizeFor(font()));
    // Passes the event on so that QWidget's own handling still runs.
    QWidget::changeEvent(event);
}

AccountsPanel::AccountsPanel(AppModel &model, OpenWindow openWindow, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_openWindow(std::move(openWindow))
{
    // Set on the panel so that child widgets inherit it through Qt's font propagation, unless they
    // set their own font.
    Fonts::apply(this, FontRole::callout);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 12);
    layout->setSpacing(10);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // GitHub: vertically centred.
    auto *gitHubRow = new QHBoxLayout;
    gitHubRow->addWidget(new ServiceIcon(ServiceIcon::Service::gitHub, 16, this), 0, Qt::AlignVCenter);
    // The name and the signed-out text get the same stretch and occupy the same place.
    // updateGitHub keeps exactly one of them visible.
    m_gitHubName = new AccountName(QString(), this);
    m_gitHubSignedOut = signedOutText(tr("GitHub"), this);
    // The text takes the row's free space, so the button sits at its end.
    gitHubRow->addWidget(m_gitHubName, 1, Qt::AlignVCenter);
    gitHubRow->addWidget(m_gitHubSignedOut, 1, Qt::AlignVCenter);
    m_gitHubSignOut = smallButton(tr("Sign Out"), this);
    m_gitHubSignIn = smallButton(tr("Sign In…"), this);
    gitHubRow->addWidget(m_gitHubSignOut, 0, Qt::AlignVCenter);
    gitHubRow->addWidget(m_gitHubSignIn, 0, Qt::AlignVCenter);
    layout->addLayout(gitHubRow);

    // Dropbox: top-aligned, as a failure may take several lines.
    auto *dropboxRow = new QHBoxLayout;
    dropboxRow->addWidget(new ServiceIcon(ServiceIcon::Service::dropbox, 16, this), 0, Qt::AlignTop);
    m_dropboxName = new AccountName(QString(), this);
    m_dropboxFailed = new ElidedText(QString(), this);
    m_dropboxFailed->setStyle(TextStyle::red);
    // A failure message may take up to three lines before it is elided.
    m_dropboxFailed->setMaximumLines(3);
    m_dropboxWaiting = new ElidedText(tr("Waiting for Dropbox…"), this);
    m_dropboxSignedOut = signedOutText(tr("Dropbox"), this);
    m_dropboxUnavailable = new ElidedText(tr("Dropbox unavailable"), this);
    m_dropboxUnavailable->setStyle(TextStyle::secondary);
    // All five Dropbox texts share the row with stretch 1, top-aligned beside the icon and
    // buttons.
    for (QWidget *text :
         {static_cast<QWidget *>(m_dropboxName), static_cast<QWidget *>(m_dropboxFailed),
          static_cast<QWidget *>(m_dropboxWaiting), static_cast<QWidget *>(m_dropboxSignedOut),
          static_cast<QWidget *>(m_dropboxUnavailable)})
        dropboxRow->addWidget(text, 1, Qt::AlignTop);
    m_dropboxSignOut = smallButton(tr("Sign Out"), this);
    m_dropboxTryAgain = smallButton(tr("Try Again"), this);
    m_dropboxCancel = smallButton(tr("Cancel"), this);
    m_dropboxSignIn = smallButton(tr("Sign In…"), this);
    for (auto *button : {m_dropboxSignOut, m_dropboxTryAgain, m_dropboxCancel, m_dropboxSignIn})
        dropboxRow->addWidget(button, 0, Qt::AlignTop);
    // The object names let findChild tell the buttons apart, since both rows repeat the same
    // visible texts.
    m_gitHubSignOut->setObjectName(u"gitHubSignOut"_s);
    m_gitHubSignIn->setObjectName(u"gitHubSignIn"_s);
    m_dropboxSignOut->setObjectName(u"dropboxSignOut"_s);
    m_dropboxTryAgain->setObjectName(u"dropboxTryAgain"_s);
    m_dropboxCancel->setObjectName(u"dropboxCancel"_s);
    m_dropboxSignIn->setObjectName(u"dropboxSignIn"_s);
    // Both rows have buttons of the same text; a screen reader hears which service each one acts on.
    m_gitHubSignOut->setAccessibleName(tr("Sign Out of GitHub"));
    m_gitHubSignIn->setAccessibleName(tr("Sign In to GitHub…"));
    m_dropboxSignOut->setAccessibleName(tr("Sign Out of Dropbox"));
    m_dropboxTryAgain->setAccessibleName(tr("Try Signing In to Dropbox Again"));
    m_dropboxCancel->setAccessibleName(tr("Cancel Signing In to Dropbox"));
    m_dropboxSignIn->setAccessibleName(tr("Sign In to Dropbox…"));
    layout->addLayout(dropboxRow);

    // The captions sit below both rows, Dropbox's first. Each stays hidden unless its own update
    // shows it.
    m_dropboxUnavailableReason = captionLabel(this);
    layout->addWidget(m_dropboxUnavailableReason);
    m_gitHubUnavailable = captionLabel(this);
    layout->addWidget(m_gitHubUnavailable);

    connect(m_gitHubSignOut, &QPushButton::clicked, this, [this] { m_model.signOutOfGitHub(); });
    connect(m_gitHubSignIn, &QPushButton::clicked, this, [this] {
        // Only opens the window; the sign-in starts there.
        if (m_openWindow)
            m_openWindow(WindowRegistry::gitHubSignInWindow);
    });
    connect(m_dropboxSignOut, &QPushButton::clicked, this, [this] {
        // After unlinking, the state is set to disconnected directly, and dropboxStateChanged then
        // runs updateDropbox.
        m_model.dropbox()->unlink();
        m_model.setDropboxState(DropboxState::disconnected());
    });
    // Try Again and Sign In start the same connectDropboxTask; they differ only in which state
    // shows them.
    connect(m_dropboxTryAgain, &QPushButton::clicked, this, [this] { connectDropboxTask(m_model); });
    connect(m_dropboxSignIn, &QPushButton::clicked, this, [this] { connectDropboxTask(m_model); });
    // The waiting sign-in turns the cancel into disconnected itself.
    connect(m_dropboxCancel, &QPushButton::clicked, this,
            [this] { m_model.dropbox()->cancelPendingAuthorization(); });

    connect(&m_model, &AppModel::hasGitHubTokenChanged, this, &AccountsPanel::updateGitHub);
    connect(&m_model, &AppModel::gitHubLoginChanged, this, &AccountsPanel::updateGitHub);
    connect(&m_model, &AppModel::dropboxStateChanged, this, &AccountsPanel::updateDropbox);
    // Fills the panel from the model's current state, since the signals only report later changes.
    updateGitHub();
    updateDropbox();
}

void AccountsPanel::updateGitHub()
{
    const bool signedIn = m_model.hasGitHubToken();
    const auto login = m_model.gitHubLogin();
    // A missing or empty login shows the service name instead. For example, a token with no login
    // yet reads "GitHub" beside the check.
    m_gitHubName->setName(login && !login->isEmpty() ? *login : tr("GitHub"));
    m_gitHubName->setVisible(signedIn);
    m_gitHubSignOut->setVisible(signedIn);
    m_gitHubSignedOut->setVisible(!signedIn);
    m_gitHubSignIn->setVisible(!signedIn);

    const auto unavailable = m_model.configuration().gitHubSignInUnavailableMessage();
    // The caption appears only when no sign-in client ID is configured and the user is signed out,
    // so a token already held hides it. Its text is the configured message, or empty if there is
    // none.
    const bool showUnavailable = !m_model.configuration().gitHubSignInClientID() && !signedIn;
    m_gitHubUnavailable->setText(unavailable.value_or(QString()));
    m_gitHubUnavailable->setVisible(showUnavailable);
}

void AccountsPanel::updateDropbox()
{
    const DropboxState state = m_model.dropboxState();
    using Kind = DropboxState::Kind;
    const Kind kind = state.kind();

    // Same fallback as GitHub: an absent or empty account name shows "Dropbox".
    m_dropboxName->setName(state.accountName() && !state.accountName()->isEmpty() ? *state.accountName()
                                                                                  : tr("Dropbox"));
    // Texts for hidden states are set anyway; only visibility depends on the kind. For example, a
    // failure message "timed out" reads "Dropbox: timed out".
    m_dropboxFailed->setText(tr("Dropbox: ") + state.message());
    // For unavailable, the reason becomes both the short line's tooltip and the caption's text;
    // every other kind clears both.
    m_dropboxUnavailable->setToolTip(kind == Kind::unavailable ? state.message() : QString());
    m_dropboxUnavailableReason->setText(kind == Kind::unavailable ? state.message() : QString());

    // Each of the five kinds shows exactly one text and its button. Connected shows Sign Out,
    // failed shows Try Again, connecting shows Cancel and disconnected shows Sign In. Unavailable
    // shows no button, only the caption.
    m_dropboxName->setVisible(kind == Kind::connected);
    m_dropboxSignOut->setVisible(kind == Kind::connected);
    m_dropboxFailed->setVisible(kind == Kind::failed);
    m_dropboxTryAgain->setVisible(kind == Kind::failed);
    m_dropboxWaiting->setVisible(kind == Kind::connecting);
    m_dropboxCancel->setVisible(kind == Kind::connecting);
    m_dropboxSignedOut->setVisible(kind == Kind::disconnected);
    m_dropboxSignIn->setVisible(kind == Kind::disconnected);
    m_dropboxUnavailable->setVisible(kind == Kind::unavailable);
    m_dropboxUnavailableReason->setVisible(kind == Kind::unavailable);
}

} // namespace arklet
