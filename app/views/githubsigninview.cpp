/*
 * Presents the GitHub device-flow sign-in as one fixed-width column whose parts are all built up
 * front. refresh hides every part, shows only those the model's current GitHubSignIn state calls
 * for, picks the default button and refits the height. Buttons only call into AppModel, and the
 * model's change signals drive refresh, so the view keeps no sign-in state itself. An event filter
 * follows whichever top-level window holds the view, so closing that window cancels a code request
 * or wait still in progress.
 */
#include "githubsigninview.h"

#include "appmodel.h"
#include "busyindicator.h"
#include "contentheight.h"
#include "defaultbutton.h"
#include "fonts.h"
#include "linkstyle.h"
#include "styles.h"
#include "symbols.h"
#include "symbolview.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

constexpr int windowWidth = 420;
constexpr int margin = 28;

// Button texts take '&' as a mnemonic marker; texts from data must show as they are.
QString buttonText(QString text)
{
    // E.g. a host "a&b.example" becomes "a&&b.example", which a button displays with one
    // ampersand.
    return text.replace(u'&', u"&&"_s);
}

QLabel *centredLabel()
{
    auto *label = new QLabel;
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

QPushButton *linkButton()
{
    auto *link = new QPushButton;
    LinkStyle::apply(link);
    return link;
}

// Stretches on both sides centre the widgets, and a negative spacing keeps the style's default.
QWidget *row(std::initializer_list<QWidget *> widgets, int spacing = -1)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        layout->setSpacing(spacing);
    layout->addStretch(1);
    for (QWidget *widget : widgets)
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

BusyIndicator *busyIndicator(const QString &name)
{
    auto *indicator = new BusyIndicator;
    indicator->setAccessibleName(name);
    return indicator;
}

} // namespace

GitHubSignInView::GitHubSignInView(AppModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_defaultButton(new DefaultButton(this))
{
    setObjectName(u"GitHubSignInView"_s);
    setFixedWidth(windowWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(16);

    auto *symbol
        = new SymbolView(u"person.badge.key"_s, Symbols::sizeFor(Fonts::system(40)), TextStyle::secondary);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);

    m_title = centredLabel();
    Fonts::apply(m_title, FontRole::headline);
    layout->addWidget(m_title);
    m_body = centredLabel();
    Styles::apply(m_body, TextStyle::secondary);
    layout->addWidget(m_body);

    auto *asking = new QLabel(tr("Asking GitHub for a code…"));
    m_requesting = new QWidget;
    auto *requesting = new QVBoxLayout(m_requesting);
    requesting->setContentsMargins(0, 0, 0, 0);
    requesting->setSpacing(6);
    requesting->addWidget(asking, 0, Qt::AlignHCenter);
    // The indicator is named with the label's text, so assistive tools announce the same phrase.
    requesting->addWidget(busyIndicator(asking->text()), 0, Qt::AlignHCenter);
    layout->addWidget(m_requesting);

    m_code = centredLabel();
    Fonts::apply(m_code, [] { return Fonts::code(32); });
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_code);
    m_copyCode = new QPushButton(tr("Copy Code"));
    m_openVerification = new QPushButton;
    DefaultButton::makeProminent(m_openVerification);
    m_codeButtons = row({m_copyCode, m_openVerification});
    layout->addWidget(m_codeButtons);
    m_verificationLink = linkButton();
    Fonts::apply(m_verificationLink, FontRole::caption);
    layout->addWidget(m_verificationLink, 0, Qt::AlignHCenter);
    auto *waitingText = new QLabel(tr("Waiting for confirmation on GitHub…"));
    Styles::apply(waitingText, TextStyle::secondary);
    m_waiting = row({busyIndicator(waitingText->text()), waitingText}, 8);
    layout->addWidget(m_waiting);
    m_cancel = new QPushButton(tr("Cancel"));
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);

    m_getCode = new QPushButton(tr("Get Code"));
    DefaultButton::makeProminent(m_getCode);
    layout->addWidget(m_getCode, 0, Qt::AlignHCenter);
    m_tryAgain = new QPushButton(tr("Try Again"));
    DefaultButton::makeProminent(m_tryAgain);
    layout->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    m_signOut = new QPushButton(tr("Sign Out"));
    m_signInAgain = new QPushButton(tr("Sign In Again"));
    m_signedInButtons = row({m_signOut, m_signInAgain});
    layout->addWidget(m_signedInButtons);
    m_chooseRepositories = linkButton();
    m_chooseRepositories->setText(tr("Choose Repositories on GitHub…"));
    m_done = new QPushButton(tr("Done"));
    DefaultButton::makeProminent(m_done);
    m_doneRow = row({m_chooseRepositories, m_done});
    layout->addWidget(m_doneRow);

    connect(m_getCode, &QPushButton::clicked, this, [this] { m_model.startGitHubSignIn(); });
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { m_model.startGitHubSignIn(); });
    connect(m_signInAgain, &QPushButton::clicked, this, [this] { m_model.startGitHubSignIn(); });
    connect(m_signOut, &QPushButton::clicked, this, [this] { m_model.signOutOfGitHub(); });
    connect(m_cancel, &QPushButton::clicked, this, &GitHubSignInView::cancelSignIn);
    connect(m_copyCode, &QPushButton::clicked, this, [this] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        // The button is visible only in the waiting state, which is the one where refresh shows a
        // device code.
        clipboard->setText(m_model.gitHubSignIn().deviceCode().userCode);
    });
    const auto openVerificationPage = [this] {
        const QUrl address = m_model.gitHubSignIn().deviceCode().verificationURI;
        // Both the page button and the link call this. Nothing opens when the environment has no
        // openUrl handler or the address is invalid.
        if (m_model.environment().openUrl && address.isValid())
            m_model.environment().openUrl(address);
    };
    connect(m_openVerification, &QPushButton::clicked, this, openVerificationPage);
    connect(m_verificationLink, &QPushButton::clicked, this, openVerificationPage);
    connect(m_chooseRepositories, &QPushButton::clicked, this, [this] {
        const std::optional<QUrl> page = m_model.configuration().gitHubAppInstallationURL();
        if (page && m_model.environment().openUrl)
            m_model.environment().openUrl(*page);
    });
    // The close also reaches windowClosed through the event filter, which leaves the signed-in
    // state shown with this button alone.
    connect(m_done, &QPushButton::clicked, this, [this] { window()->close(); });

    connect(&m_model, &AppModel::gitHubSignInChanged, this, &GitHubSignInView::refresh);
    connect(&m_model, &AppModel::gitHubLoginChanged, this, &GitHubSignInView::refresh);
    connect(&m_model, &AppModel::hasGitHubTokenChanged, this, &GitHubSignInView::refresh);
    // Filters its own events for parent changes, showing and layout requests; watchWindow then
    // adds the top-level window.
    installEventFilter(this);
    // Called here as well, in case the view already sits in a window when constructed.
    watchWindow();
    refresh();
}

void GitHubSignInView::cancelSignIn()
{
    // Any running task is cancelled before being dropped. The state then returns to idle, whose
    // screen offers Get Code or, with a token, the signed-in buttons.
    if (const auto task = m_model.signInTask())
        task->cancel();
    m_model.setSignInTask(nullptr);
    m_model.setGitHubSignIn(GitHubSignIn::idle());
}

void GitHubSignInView::windowClosed()
{
    // Only the two in-progress states are cancelled, and closing on a failed, signed-in or idle
    // screen leaves the model as it is. The second check sees the state after any first cancel,
    // which is idle, so at most one cancel runs.
    if (m_model.gitHubSignIn().kind() == GitHubSignIn::Kind::waiting)
        cancelSignIn();
    if (m_model.gitHubSignIn().kind() == GitHubSignIn::Kind::requestingCode)
        cancelSignIn();
}

void GitHubSignInView::watchWindow()
{
    QWidget *window = this->window();
    if (window == m_window)
        return;
    // When the view is its own top-level window, the constructor's self-filter already covers it,
    // so it is neither added nor removed here. A previous separate window loses the filter, so
    // closing it no longer cancels.
    if (m_window && m_window != this)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window != this)
        m_window->installEventFilter(this);
}

bool GitHubSignInView::eventFilter(QObject *watched, QEvent *event)
{
    // A new parent or a showing can change the top-level window, so the watched window is looked
    // up again.
    if (watched == this && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
        watchWindow();
    if (watched == m_window && event->type() == QEvent::Close)
        windowClosed();
    // Any relayout, such as a longer body text wrapping onto more lines, refits the fixed-width
    // view's height.
    if (watched == this && event->type() == QEvent::LayoutRequest)
        fitHeightToContent(this);
    // Events are not consumed, so the watched widgets still handle them.
    return QWidget::eventFilter(watched, event);
}

void GitHubSignInView::refresh()
{
    // Hiding every part first means each state lists only what it shows, and nothing from the
    // previous state stays visible.
    for (QWidget *part :
         {static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_body), m_requesting,
          static_cast<QWidget *>(m_code), m_codeButtons, static_cast<QWidget *>(m_verificationLink),
          m_waiting, static_cast<QWidget *>(m_cancel), static_cast<QWidget *>(m_getCode),
          static_cast<QWidget *>(m_tryAgain), m_signedInButtons, m_doneRow})
        part->hide();
    // Reset on every pass. Only showBody with selectable true turns selection back on, so failure
    // and unavailable messages can be copied.
    m_body->setTextInteractionFlags(Qt::NoTextInteraction);
    const auto showBody = [this](const QString &text, bool selectable) {
        m_body->setText(text);
        if (selectable)
            m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_body->show();
    };
    const auto showTitle = [this](const QString &text) {
        m_title->setText(text);
        m_title->show();
    };

    QPushButton *defaultButton = nullptr;
    const GitHubSignIn &state = m_model.gitHubSignIn();
    // Without a client ID, this screen replaces every state, with no buttons and no default.
    if (!m_model.configuration().gitHubSignInClientID()) {
        showTitle(tr("GitHub Sign-In Unavailable"));
        showBody(m_model.configuration().gitHubSignInUnavailableMessage().value_or(QString()), true);
    } else {
        switch (state.kind()) {
        case GitHubSignIn::Kind::waiting: {
            const DeviceCode &code = state.deviceCode();
            showTitle(tr("Enter this code on GitHub"));
            m_code->setText(code.userCode);
            m_code->show();
            // The button names the page's host, e.g. "Open github.com", and falls back to "Open
            // GitHub" when the URI has no host.
            const QString host = code.verificationURI.host(QUrl::FullyEncoded);
            m_openVerification->setText(tr("Open ") + buttonText(host.isEmpty() ? tr("GitHub") : host));
            m_codeButtons->show();
            m_verificationLink->setText(buttonText(code.verificationURI.toString(QUrl::FullyEncoded)));
            m_verificationLink->show();
            m_waiting->show();
            m_cancel->show();
            defaultButton = m_openVerification;
            break;
        }
        case GitHubSignIn::Kind::signedIn:
            showTitle(tr("Signed in as ") + state.login());
            showBody(tr("Arklet reads the repositories where it is installed — on your account or your "
                        "organizations. It cannot change them."),
                     false);
            // m_chooseRepositories is not in the hide list, so its visibility is set on each pass
            // through this state, from whether an installation page is configured.
            m_chooseRepositories->setVisible(m_model.configuration().gitHubAppInstallationURL().has_value());
            m_doneRow->show();
            defaultButton = m_done;
            break;
        case GitHubSignIn::Kind::failed:
            showTitle(tr("Sign-In Failed"));
            showBody(state.message(), true);
            m_tryAgain->show();
            defaultButton = m_tryAgain;
            break;
        case GitHubSignIn::Kind::idle:
            // Idle with a stored token shows the account with Sign Out and Sign In Again, and no
            // default button.
            if (m_model.hasGitHubToken()) {
                const std::optional<QString> &login = m_model.gitHubLogin();
                // The login may not be known yet; a generic title is shown then.
                showTitle(login ? tr("Signed in as ") + *login : tr("Signed in to GitHub"));
                m_signedInButtons->show();
            } else {
                showTitle(tr("Sign In to GitHub"));
                showBody(
                    tr("GitHub will show a page where you enter a short code. Arklet gets read-only access "
                       "to the repositories where you install it, including private ones."),
                    false);
                m_getCode->show();
                defaultButton = m_getCode;
            }
            break;
        case GitHubSignIn::Kind::requestingCode:
            showTitle(tr("Sign In to GitHub"));
            // Only the busy row shows, and no button is made default while the request runs.
            m_requesting->show();
            break;
        }
    }
    // Null clears the default, as on the unavailable, requesting and idle signed-in screens.
    m_defaultButton->setButton(defaultButton);
    // Refits at once, rather than waiting for the LayoutRequest the filter also handles.
    fitHeightToContent(this);
}

} // namespace arklet
