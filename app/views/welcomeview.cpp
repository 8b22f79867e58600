/*
 * Builds the welcome panel. It has a header with a shield symbol and three WelcomePoint rows, each
 * pairing a tinted symbol with a title and a secondary description. Below them come a row of help
 * link buttons and a bottom row with a check box and a prominent default Continue button. The
 * check box holds the reverse of the model's first-launch setting and writes it back on each
 * toggle. The panel is 520 pixels wide, and its height comes from the layout, recomputed on font
 * and style changes.
 */
#include "welcomeview.h"

#include "appmodel.h"
#include "controlstyle.h"
#include "defaultbutton.h"
#include "externallinkbutton.h"
#include "fonts.h"
#include "linkstyle.h"
#include "styles.h"
#include "symbols.h"
#include "symbolview.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// The panel's fixed width, margins included; fitHeight asks the layout for the height at this
// width.
constexpr int windowWidth = 520;

// Plain text format shows any markup in translated strings literally. Top-left alignment keeps
// wrapped lines anchored as the row grows taller.
QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

WelcomePoint::WelcomePoint(const QString &symbol, const QString &title, const QString &description,
                           QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_title(title)
    , m_description(description)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *picture = new SymbolView(symbol, Symbols::sizeFor(Fonts::title3()), TextStyle::tint, this);
    // A fixed column of 24 makes the texts of all three points start at the same x, whatever the
    // glyph.
    picture->setFixedWidth(24);
    layout->addWidget(picture, 0, Qt::AlignTop | Qt::AlignHCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *heading = wrappedLabel(title, this);
    heading->setObjectName(u"pointTitle"_s);
    Fonts::apply(heading, FontRole::headline);
    auto *body = wrappedLabel(description, this);
    body->setObjectName(u"pointDescription"_s);
    Fonts::apply(body, FontRole::callout);
    Styles::apply(body, TextStyle::secondary);
    texts->addWidget(heading);
    texts->addWidget(body);
    layout->addLayout(texts, 1);
}

WelcomeView::WelcomeView(AppModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(20);

    // Header.
    auto *header = new QHBoxLayout;
    header->setSpacing(14);
    auto *shield
        = new SymbolView(u"lock.shield"_s, Symbols::sizeFor(Fonts::system(36)), TextStyle::tint, this);
    header->addWidget(shield, 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto *title = wrappedLabel(tr("Welcome to Arklet"), this);
    title->setObjectName(u"welcomeTitle"_s);
    Fonts::apply(title, FontRole::title2, QFont::DemiBold);
    auto *subtitle = wrappedLabel(tr("How Arklet works with your accounts and data."), this);
    subtitle->setObjectName(u"welcomeSubtitle"_s);
    Styles::apply(subtitle, TextStyle::secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    // The points.
    auto *points = new QVBoxLayout;
    points->setSpacing(14);
    points->addWidget(new WelcomePoint(
        u"arrow.left.arrow.right"_s, tr("Direct between GitHub and Dropbox"),
        tr("Arklet works directly between your GitHub account and your Dropbox from your computer. No "
           "Quorvane server or service is involved, and nothing is sent to us."),
        this));
    points->addWidget(new WelcomePoint(u"key"_s, tr("Only a sign-in token is kept"),
                                       tr("You sign in on GitHub’s and Dropbox’s own pages. Arklet keeps "
                                          "only the sign-in token, in your system keyring."),
                                       this));
    points->addWidget(new WelcomePoint(
        u"internaldrive"_s, tr("Temporary sync cache"),
        tr("Each backup caches one repository at a time on your computer and clears its cache after each "
           "repository. If the app quits during a sync, the next sync clears the leftover cache."),
        this));
    layout->addLayout(points);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // The help links; one without an address shows disabled.
    auto *links = new QHBoxLayout;
    links->setSpacing(14);
    // One button per link case, in allCases order; the stretch added after them keeps the row at
    // the left.
    for (const auto link : AppLink::allCases()) {
        auto *button = new ExternalLinkButton(link, this);
        LinkStyle::apply(button);
        links->addWidget(button, 0, Qt::AlignVCenter);
    }
    links->addStretch(1);
    layout->addLayout(links);

    // Bottom row.
    auto *bottom = new QHBoxLayout;
    m_hidesAtLaunch = new QCheckBox(tr("Don't show this again"), this);
    m_hidesAtLaunch->setObjectName(u"hidesAtLaunch"_s);
    m_continue = new QPushButton(tr("Continue"), this);
    m_continue->setObjectName(u"continue"_s);
    // The view is a plain widget, so keyPressEvent below also routes Return and Enter to this
    // button itself.
    m_continue->setDefault(true);
    DefaultButton::makeProminent(m_continue);
    ControlStyle::applyTo(m_hidesAtLaunch);
    bottom->addWidget(m_hidesAtLaunch, 0, Qt::AlignVCenter);
    bottom->addStretch(1);
    bottom->addWidget(m_continue, 0, Qt::AlignVCenter);
    layout->addLayout(bottom);

    // Checked means the panel is not shown at launch, the reverse of the stored flag. It is loaded
    // before the toggled connection exists, so this first load writes nothing back.
    m_hidesAtLaunch->setChecked(!m_model.firstLaunch().showsWelcomeAtLaunch());
    // Stored the moment it changes; "Continue" saves nothing.
    connect(m_hidesAtLaunch, &QCheckBox::toggled, this,
            [this](bool hides) { m_model.firstLaunch().setShowsWelcomeAtLaunch(!hides); });
    connect(m_continue, &QPushButton::clicked, this, &WelcomeView::dismissWindow);
    // Focus starts on Continue, so the keyboard acts on it at once.
    m_continue->setFocus();
    // This runs once all rows exist, so the first show already has the right height.
    fitHeight();
}

bool WelcomeView::hidesAtLaunch() const
{
    return m_hidesAtLaunch->isChecked();
}

QList<WelcomePoint *> WelcomeView::points() const
{
    // The three rows are direct children because each is created with this view as parent, even
    // though they sit in a nested layout.
    return findChildren<WelcomePoint *>(QString(), Qt::FindDirectChildrenOnly);
}

void WelcomeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring the window. Only a show
    // the program asks for reloads the choice.
    if (event->spontaneous())
        return;
    // The stored choice may have changed while the window was closed; loading it is no change.
    const QSignalBlocker blocker(m_hidesAtLaunch);
    // Signals are blocked so reloading the value does not fire toggled and write it straight back.
    m_hidesAtLaunch->setChecked(!m_model.firstLaunch().showsWelcomeAtLaunch());
}

void WelcomeView::keyPressEvent(QKeyEvent *event)
{
    // "Continue" is the window's default button, wherever the focus is.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_continue->isEnabled()) {
        m_continue->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WelcomeView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitHeight();
}

void WelcomeView::fitHeight()
{
    // 520 wide, margins included; the height follows the wrapped texts at that width.
    if (auto *own = layout()) {
        // activate() is called first so the layout's constraints reflect the current fonts before
        // heightForWidth is asked.
        own->activate();
        setFixedSize(windowWidth, own->heightForWidth(windowWidth));
    }
}

void WelcomeView::dismissWindow()
{
    // Closes the top-level window that contains the view, not the view alone.
    if (QWidget *own = window())
        own->close();
}

} // namespace arklet
