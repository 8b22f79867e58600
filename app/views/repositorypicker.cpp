/*
 * Builds the step of the backup sheet where repositories are picked. RepositoryPicker stacks five
 * pages (sign-in, the list, a failed load, no installation, loading) and picks one from the
 * model's token and list state. The list page runs the prepared repositories through the sheet's
 * RepositoryFilter into a RepositoryListModel, which RepositoryRowDelegate paints. A second model
 * inside MissingRepositoryList shows the selected repositories that the loaded list lacks. Every
 * tick goes to the sheet's draft; the picker only rebuilds its widgets from the sheet's draft,
 * filter and save-error signals and from the change signals of the model and of
 * PreparedRepositories.
 */
#include "repositorypicker.h"

#include "appmodel.h"
#include "busyindicator.h"
#include "controlstyle.h"
#include "fonts.h"
#include "github/githubapierror.h"
#include "linkstyle.h"
#include "model/repositoryfilter.h"
#include "newbackupsheet.h"
#include "preparedrepositories.h"
#include "styles.h"
#include "symbollabel.h"
#include "symbols.h"
#include "symbolview.h"
#include "windowregistry.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// The filter bar's inset; the rows' check boxes line up with its left edge.
constexpr int barInset = 12;
// Vertical padding above and below a row's text; sizeHint adds it twice.
constexpr int rowPadding = 6;
// Horizontal slot reserved for a listed row's lock or book symbol, even when the drawn symbol is
// smaller.
constexpr int symbolWidth = 16;
// Horizontal space between the check box, the symbol, the name and any trailing caption.
constexpr int gap = 6;

// A sunken horizontal rule; the caller's layout places it.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Plain text keeps any markup in the caption from being interpreted; the label wraps and uses the
// secondary colour.
QLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    Fonts::apply(label, FontRole::caption);
    Styles::apply(label, TextStyle::secondary);
    return label;
}

QPushButton *plainButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // With autoDefault off, a focused button in the dialog does not become the default button, so
    // Return stays with the footer's default.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// ---- RepositoryListModel

RepositoryListModel::RepositoryListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

// Both callbacks stay empty until set. data() then reports every row unchecked, and setData()
// refuses edits.
void RepositoryListModel::setSelection(std::function<bool(qint64)> isSelected,
                                       std::function<void(qint64, bool)> setSelected)
{
    m_isSelected = std::move(isSelected);
    m_setSelected = std::move(setSelected);
}

// Resets the whole model and switches it to full repositories; the status string set by
// setReferences is kept but unused in this mode.
void RepositoryListModel::setRepositories(const QList<Repository> &repositories)
{
    beginResetModel();
    m_showsReferences = false;
    m_repositories = repositories;
    m_references.clear();
    endResetModel();
}

// Switches to reference mode, in which every row shows this one status string next to its name.
void RepositoryListModel::setReferences(const QList<RepositoryRef> &references, const QString &status)
{
    beginResetModel();
    m_showsReferences = true;
    m_references = references;
    m_repositories.clear();
    m_status = status;
    endResetModel();
}

// The selection lives in the sheet's draft, so a change there only needs a repaint of the check
// state of all rows; with zero rows the guard avoids index(-1).
void RepositoryListModel::selectionChanged()
{
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
}

qint64 RepositoryListModel::idAt(int row) const
{
    // Reads the id from whichever list the current mode uses.
    return m_showsReferences ? m_references.at(row).id : m_repositories.at(row).id();
}

int RepositoryListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
    if (parent.isValid())
        return 0;
    return int(m_showsReferences ? m_references.size() : m_repositories.size());
}

QVariant RepositoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int row = index.row();
    if (role == Qt::CheckStateRole)
        return m_isSelected && m_isSelected(idAt(row)) ? Qt::Checked : Qt::Unchecked;
    if (role == IdRole)
        return idAt(row);
    // References carry only a name, privacy and the shared status; summary and archived roles
    // yield nothing for them.
    if (m_showsReferences) {
        const RepositoryRef &ref = m_references.at(row);
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return ref.fullName;
        case StatusRole:
            return m_status;
        case PrivateRole:
            return ref.isPrivate;
        default:
            return {};
        }
    }
    const Repository &repository = m_repositories.at(row);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return repository.fullName();
    case SummaryRole:
        // An absent summary becomes an empty string, which the delegate treats as having no second
        // line.
        return repository.summary().value_or(QString());
    case PrivateRole:
        return repository.isPrivate();
    case ArchivedRole:
        return repository.isArchived();
    default:
        return {};
    }
}

bool RepositoryListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only check-state edits are accepted, and only once a setter exists; the model itself never
    // stores the value.
    if (role != Qt::CheckStateRole || !index.isValid() || !m_setSelected)
        return false;
    // The setter receives the requested state. The picker's setter ignores it and toggles; the
    // missing list's setter passes it on.
    m_setSelected(idAt(index.row()), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags RepositoryListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // User-checkable, but RepositoryRowDelegate draws and toggles the check box; both lists switch
    // view selection off.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

// ---- RepositoryRowDelegate

RepositoryRowDelegate::RepositoryRowDelegate(Kind kind, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_kind(kind)
{ }

// Paints a row by hand: the item background without text or indicator, then the check box, an
// optional symbol, the middle-elided name, a summary line or trailing label in the secondary
// colour, and finally the focus frame.
void RepositoryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Text and the built-in indicator are cleared so the style draws only the background;
    // everything else is painted below.
    background.text.clear();
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool enabled = option.state.testFlag(QStyle::State_Enabled);
    const QColor primary
        = option.palette.color(enabled ? QPalette::Normal : QPalette::Disabled, QPalette::Text);
    const QColor secondary = Styles::secondary(option.palette);
    // The content area: barInset on the left and right lines the check box up with the filter bar,
    // and rowPadding on the top and bottom.
    const QRect area = option.rect.adjusted(barInset, rowPadding, -barInset, -rowPadding);
    const QFont nameFont = option.font;
    const QFont captionFont = Fonts::caption();
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics captionMetrics(captionFont);

    // The check box, on the first line.
    QStyle::State checkState = option.state & QStyle::State_Enabled;
    checkState |= index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? QStyle::State_On
                                                                                        : QStyle::State_Off;
    const int checkSide = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
    // The check box is centred on the first text line. For example, a 17-pixel name line and a
    // 13-pixel indicator put it (17 − 13) / 2 = 2 pixels below the area's top.
    const QRect check(area.left(), area.top() + (nameMetrics.height() - checkSide) / 2, checkSide, checkSide);
    ControlStyle::drawCheckIndicator(painter, check, checkState, option.palette);

    int x = check.right() + 1 + gap;
    painter->save();
    // Only listed rows get a symbol, a lock for private repositories and a closed book otherwise;
    // missing rows start the name right after the check box.
    if (m_kind == Kind::listed) {
        const QString symbol
            = index.data(RepositoryListModel::PrivateRole).toBool() ? u"lock"_s : u"book.closed"_s;
        // The symbol shrinks to the name's line height when that is under 16 pixels, and is
        // centred both ways in the 16-pixel slot.
        const int side = std::min(symbolWidth, nameMetrics.height());
        // Rendered at the device pixel ratio so it stays sharp on high-density screens.
        const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
        const QPixmap picture = Symbols::pixmap(symbol, side, secondary, ratio);
        painter->drawPixmap(
            QPoint(x + (symbolWidth - side) / 2, area.top() + (nameMetrics.height() - side) / 2), picture);
        x += symbolWidth + gap;
    }

    const QString name = index.data(Qt::DisplayRole).toString();
    QString trailing;
    // Trailing text is "Archived" for an archived listed row and the shared status for a missing
    // row; other rows have none.
    if (m_kind == Kind::listed && index.data(RepositoryListModel::ArchivedRole).toBool())
        trailing = RepositoryPicker::tr("Archived");
    else if (m_kind == Kind::missing)
        trailing = index.data(RepositoryListModel::StatusRole).toString();
    // The trailing label's advance plus one gap, or zero when there is no trailing label.
    const int trailingWidth = trailing.isEmpty() ? 0 : captionMetrics.horizontalAdvance(trailing) + gap;
    // Listed rows keep room on the right for the trailing label; missing rows subtract it only
    // when eliding the name. For example, with area.right() 389, x 60 and a trailing width of 50,
    // a listed row gets 389 + 1 − 60 − 50 = 280. The result is clamped at zero for very narrow
    // rows.
    const int textWidth = std::max(0, area.right() + 1 - x - (m_kind == Kind::listed ? trailingWidth : 0));

    painter->setFont(nameFont);
    painter->setPen(primary);
    // Middle elision keeps both the start and the end of the full name visible.
    const QString shownName = nameMetrics.elidedText(
        name, Qt::ElideMiddle, m_kind == Kind::listed ? textWidth : textWidth - trailingWidth);
    painter->drawText(QPoint(x, area.top() + nameMetrics.ascent()), shownName);

    painter->setFont(captionFont);
    painter->setPen(secondary);
    // Caption texts share the name's baseline.
    const int baseline = area.top() + nameMetrics.ascent();
    if (m_kind == Kind::listed) {
        const QString summary = index.data(RepositoryListModel::SummaryRole).toString();
        QString shownSummary;
        if (!summary.isEmpty()) {
            shownSummary = captionMetrics.elidedText(summary.simplified(), Qt::ElideRight, textWidth);
            painter->drawText(QPoint(x, area.top() + nameMetrics.height() + 2 + captionMetrics.ascent()),
                              shownSummary);
        }
        // "Archived" follows the name block.
        const int blockWidth = std::max(nameMetrics.horizontalAdvance(shownName),
                                        captionMetrics.horizontalAdvance(shownSummary));
        if (!trailing.isEmpty())
            painter->drawText(QPoint(x + std::min(blockWidth, textWidth) + gap, baseline), trailing);
    } else if (!trailing.isEmpty()) {
        // In a missing row, the status follows the drawn name directly.
        const int nameWidth = nameMetrics.horizontalAdvance(shownName);
        painter->drawText(QPoint(x + nameWidth + gap, baseline), trailing);
    }
    painter->restore();

    // With selection switched off, this frame, inset by one pixel, is the only mark of the row
    // that has keyboard focus.
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = option.rect.adjusted(1, 1, -1, -1);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

// Caches the line heights for one font and recomputes them only when the font passed in differs.
// The cache is mutable state changed inside a const method.
const RepositoryRowDelegate::LineHeights &RepositoryRowDelegate::lineHeights(const QFont &font) const
{
    // The caption font follows the application font, and so does the list's.
    if (m_heights.name == 0 || !(m_heights.font == font)) {
        m_heights.font = font;
        m_heights.name = QFontMetrics(font).height();
        m_heights.caption = QFontMetrics(Fonts::caption()).height();
    }
    return m_heights;
}

QSize RepositoryRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A listed row has a second line only for a summary; without one it is as high as its name.
    const LineHeights &heights = lineHeights(option.font);
    const bool summary
        = m_kind == Kind::listed && !index.data(RepositoryListModel::SummaryRole).toString().isEmpty();
    // For example, a 17-pixel name and a 14-pixel caption give 17 + 2 + 14 = 33 with a summary and
    // 17 without; adding 12 of padding gives 45 or 29.
    const int height = summary ? heights.name + 2 + heights.caption : std::max(heights.name, heights.caption);
    return {200, height + 2 * rowPadding};
}

// Makes the whole row act as a check box: a left-button release inside the row, or Space or
// Select, flips the check state through setData.
bool RepositoryRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                        const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Reads the current state and asks for the opposite; the result is whether the model accepted
    // the edit.
    const auto toggle = [&] {
        const bool ticked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        return model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    };
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint()))
            return false;
        return toggle();
    }
    // Consumed with no action; only the release events change the state.
    case QEvent::MouseButtonDblClick:
        // The second click's release toggles again, as on a check box.
        return true;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
        return toggle();
    }
    default:
        return false;
    }
}

// ---- PickerPlaceholder

PickerPlaceholder::PickerPlaceholder(const QString &symbol, const QString &title, const QString &description,
                                     const QList<QPushButton *> &buttons, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_title(new QLabel(title, this))
    , m_description(new QLabel(this))
{
    // The symbol, title, description and button row sit between two stretches, so they are centred
    // vertically; the buttons have a stretch on each side.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(8);
    layout->addStretch(1);
    layout->addWidget(new SymbolView(symbol, 40, TextStyle::secondary, this), 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    Fonts::apply(m_title, FontRole::title3, QFont::Bold);
    layout->addWidget(m_title);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_description->setWordWrap(true);
    m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Styles::apply(m_description, TextStyle::secondary);
    layout->addWidget(m_description);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (QPushButton *button : buttons) {
        // The placeholder takes the given buttons as its children and fixes their size.
        button->setParent(this);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(button);
    }
    row->addStretch(1);
    layout->addSpacing(4);
    layout->addLayout(row);
    layout->addStretch(1);
    // Goes through setDescription so that an empty description starts hidden.
    setDescription(description);
}

QString PickerPlaceholder::title() const
{
    return m_title->text();
}

QString PickerPlaceholder::description() const
{
    return m_description->text();
}

void PickerPlaceholder::setDescription(const QString &description)
{
    m_description->setText(description);
    // A hidden label takes no space in the layout, so an empty description leaves no gap.
    m_description->setVisible(!description.isEmpty());
}

// ---- MissingRepositoryList

MissingRepositoryList::MissingRepositoryList(NewBackupSheet &sheet, QWidget *parent)
    : QWidget(parent)
    , m_list(new QListView(this))
    , m_rows(new RepositoryListModel(this))
{
    // The callbacks keep this pointer, so the sheet must outlive the list.
    NewBackupSheet *s = &sheet;
    // The check state reads the sheet's draft, and a tick sets exactly the requested state through
    // setSelected; the listed rows toggle instead.
    m_rows->setSelection([s](qint64 id) { return s->draft().selectedRepositoryIDs.contains(id); },
                         [s](qint64 id, bool selected) { s->setSelected({id}, selected); });
    // Every change to the draft repaints the check boxes.
    connect(s, &NewBackupSheet::draftChanged, m_rows, &RepositoryListModel::selectionChanged);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new RepositoryRowDelegate(RepositoryRowDelegate::Kind::missing, m_list));
    // Missing rows never have a summary line, so all rows share one height and the view can
    // measure just one.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

void MissingRepositoryList::setRepositories(const QList<RepositoryRef> &repositories, const QString &status)
{
    m_status = status;
    m_rows->setReferences(repositories, status);
    // As high as its rows, at most 140; more rows scroll.
    const int rowHeight = repositories.isEmpty() ? 0 : m_list->sizeHintForRow(0);
    const int height = std::min(140, int(repositories.size()) * rowHeight + 2 * m_list->frameWidth());
    m_list->setFixedHeight(height);
}

// ---- RepositoryPicker

RepositoryPicker::RepositoryPicker(NewBackupSheet &sheet, QWidget *parent)
    : QWidget(parent)
    , m_sheet(sheet)
    , m_model(sheet.model())
    , m_prepared(PreparedRepositories::of(sheet.model()))
    , m_area(new QStackedWidget(this))
{
    const ServiceConfiguration &configuration = m_model.configuration();
    const std::optional<QUrl> installationURL = configuration.gitHubAppInstallationURL();

    // 1. Not signed in to GitHub.
    m_signInButton = plainButton(tr("Sign In…"), this);
    // The sign-in button shows only when a GitHub sign-in client ID is configured; without one,
    // the page shows the configured unavailability message, or nothing, in place of the prompt.
    m_signInButton->setVisible(configuration.gitHubSignInClientID().has_value());
    connect(m_signInButton, &QPushButton::clicked, this,
            [this] { m_sheet.openWindow(WindowRegistry::gitHubSignInWindow); });
    m_signIn = new PickerPlaceholder(u"person.badge.key"_s, tr("Sign In to GitHub"),
                                     configuration.gitHubSignInClientID()
                                         ? tr("Arklet needs your GitHub account to list repositories.")
                                         : configuration.gitHubSignInUnavailableMessage().value_or(QString()),
                                     {m_signInButton}, this);

    // 3. The load failed.
    m_tryAgain = plainButton(tr("Try Again"), this);
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { m_sheet.reloadRepositories(); });
    // Starts with no description; updateArea fills it in from the list's message each time this
    // page is chosen.
    m_failed = new PickerPlaceholder(u"exclamationmark.triangle"_s, tr("Couldn’t Load Repositories"), {},
                                     {m_tryAgain}, this);

    // 4. The App is installed nowhere.
    QString installText = GitHubAPIError::noInstallations().description();
    // Any configured unavailability message is added after a blank line below the standard
    // no-installations text.
    if (const auto message = configuration.gitHubAppInstallationUnavailableMessage())
        installText += u"\n\n"_s + *message;
    m_installButton = plainButton(tr("Install on GitHub…"), this);
    // The prominent style: filled with the accent colour. Not the dialog's default button, which stays the
    // footer's.
    ControlStyle::makeProminent(m_installButton);
    m_installButton->setVisible(installationURL.has_value());
    // The URL is captured by value, and the check keeps a click from doing anything when no URL is
    // configured.
    connect(m_installButton, &QPushButton::clicked, this, [this, installationURL] {
        if (installationURL)
            m_sheet.openInstallationPage(*installationURL);
    });
    m_checkAgain = plainButton(tr("Check Again"), this);
    connect(m_checkAgain, &QPushButton::clicked, this, [this] { m_sheet.reloadRepositories(); });
    m_install = new PickerPlaceholder(u"square.and.arrow.down.on.square"_s, tr("Install Arklet on GitHub"),
                                      installText, {m_installButton, m_checkAgain}, this);

    // 5. Loading.
    m_loadingPage = new QWidget(this);
    {
        auto *layout = new QVBoxLayout(m_loadingPage);
        layout->addStretch(1);
        m_progress = new BusyIndicator(m_loadingPage);
        layout->addWidget(m_progress, 0, Qt::AlignHCenter);
        m_loadingLabel = new QLabel(tr("Loading repositories…"), m_loadingPage);
        m_progress->setAccessibleName(m_loadingLabel->text());
        Styles::apply(m_loadingLabel, TextStyle::secondary);
        layout->addWidget(m_loadingLabel, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }

    // 2. The list.
    m_listPage = makeListView();

    // The order of the pages in the stack does not matter, because updateArea picks pages by
    // widget, not by index.
    for (QWidget *page : {static_cast<QWidget *>(m_signIn), m_listPage, static_cast<QWidget *>(m_failed),
                          static_cast<QWidget *>(m_install), m_loadingPage})
        m_area->addWidget(page);

    m_missingArea = new QWidget(this);
    {
        auto *layout = new QVBoxLayout(m_missingArea);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(divider(m_missingArea));
        m_missing = new MissingRepositoryList(m_sheet, m_missingArea);
        layout->addWidget(m_missing);
    }
    // The note shows only when an existing backup is being edited.
    m_removalNote = captionLabel(tr("Removing a repository leaves its existing copy in Dropbox."), this);
    m_removalNote->setContentsMargins(8, 8, 8, 8);
    m_removalNote->setVisible(m_sheet.job().has_value());
    // The save error sits under the picker; updateError sets its text and shows or hides it.
    m_error = new SymbolLabel(u"exclamationmark.triangle.fill"_s, {}, TextStyle::red, this);
    m_error->setContentsMargins(8, 8, 8, 8);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_area, 1);
    layout->addWidget(m_missingArea);
    layout->addWidget(m_removalNote);
    layout->addWidget(m_error);

    // The page depends on the token and list state; the owner menu on the prepared list, the login
    // and the filter; the shown rows on the prepared list and the filter; the check boxes on the
    // draft.
    connect(&m_model, &AppModel::hasGitHubTokenChanged, this, &RepositoryPicker::updateArea);
    connect(&m_model, &AppModel::repositoriesChanged, this, [this] {
        updateArea();
        updateMissing();
    });
    connect(&m_model, &AppModel::gitHubLoginChanged, this, &RepositoryPicker::updateOwners);
    // PreparedRepositories signals both a new result and a dropped one, so everything built from
    // it is refreshed together.
    connect(m_prepared, &PreparedRepositories::changed, this, [this] {
        updateArea();
        updateOwners();
        updateShown();
        updateMissing();
    });
    connect(&m_sheet, &NewBackupSheet::filterChanged, this, [this] {
        updateOwners();
        updateShown();
    });
    connect(&m_sheet, &NewBackupSheet::draftChanged, this, &RepositoryPicker::updateSelection);
    connect(&m_sheet, &NewBackupSheet::saveErrorChanged, this, &RepositoryPicker::updateError);

    // The first pass fills every part from the current state, because the signals report only
    // later changes.
    updateArea();
    updateOwners();
    updateShown();
    updateMissing();
    updateError();
}

QWidget *RepositoryPicker::makeListView()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The filter bar.
    auto *bar = new QWidget(page);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(barInset, barInset, barInset, barInset);
    barLayout->setSpacing(10);
    m_owner = new QComboBox(bar);
    m_owner->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_owner->setAccessibleName(tr("Owner"));
    // activated fires only when the user chooses, not on setCurrentIndex, so updateOwners can set
    // the index without coming back through chooseOwner.
    connect(m_owner, &QComboBox::activated, this, &RepositoryPicker::chooseOwner);
    barLayout->addWidget(m_owner, 0, Qt::AlignVCenter);
    m_search = new QLineEdit(bar);
    m_search->setPlaceholderText(tr("Search repositories"));
    m_search->setClearButtonEnabled(true);
    // Each keystroke copies the sheet's filter, changes only the search text and hands the filter
    // back; the sheet's filterChanged then refreshes the shown rows.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        RepositoryFilter filter = m_sheet.filter();
        filter.searchText = text;
        m_sheet.setFilter(filter);
    });
    barLayout->addWidget(m_search, 1, Qt::AlignVCenter);
    m_refresh = new QToolButton(bar);
    m_refresh->setIcon(Symbols::icon(u"arrow.clockwise"_s));
    m_refresh->setToolTip(tr("Refresh from GitHub"));
    m_refresh->setAccessibleName(tr("Refresh from GitHub"));
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_sheet.reloadRepositories(); });
    barLayout->addWidget(m_refresh, 0, Qt::AlignVCenter);
    layout->addWidget(bar);
    layout->addWidget(divider(page));

    // The list, with the no-results placeholder laid over it.
    auto *listArea = new QWidget(page);
    auto *grid = new QGridLayout(listArea);
    grid->setContentsMargins(0, 0, 0, 0);
    m_rows = new RepositoryListModel(this);
    NewBackupSheet *sheet = &m_sheet;
    // A tick here toggles the repository through the sheet and ignores the requested state.
    m_rows->setSelection([sheet](qint64 id) { return sheet->draft().selectedRepositoryIDs.contains(id); },
                         [sheet](qint64 id, bool) { sheet->toggleRepository(id); });
    m_list = new QListView(listArea);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new RepositoryRowDelegate(RepositoryRowDelegate::Kind::listed, m_list));
    // Rows with a summary are taller.
    m_list->setUniformItemSizes(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    // Per-pixel scrolling, because rows have different heights.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid->addWidget(m_list, 0, 0);
    m_noResults = new QWidget(listArea);
    {
        auto *noResultsLayout = new QVBoxLayout(m_noResults);
        noResultsLayout->setSpacing(6);
        noResultsLayout->addWidget(
            new SymbolView(u"magnifyingglass"_s, 32, TextStyle::secondary, m_noResults), 0, Qt::AlignHCenter);
        m_noResultsTitle = new QLabel(m_noResults);
        m_noResultsTitle->setTextFormat(Qt::PlainText);
        m_noResultsTitle->setAlignment(Qt::AlignCenter);
        m_noResultsTitle->setWordWrap(true);
        Fonts::apply(m_noResultsTitle, FontRole::headline);
        noResultsLayout->addWidget(m_noResultsTitle);
        m_noResultsDescription = captionLabel(tr("Check the spelling or try a new search."), m_noResults);
        m_noResultsDescription->setAlignment(Qt::AlignCenter);
        noResultsLayout->addWidget(m_noResultsDescription);
    }
    // The placeholder shares the list's grid cell, lets mouse events through to the list, and is
    // raised so it paints above it.
    m_noResults->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(m_noResults, 0, 0, Qt::AlignCenter);
    m_noResults->raise();
    layout->addWidget(listArea, 1);
    layout->addWidget(divider(page));

    // The list footer.
    auto *footer = new QWidget(page);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(12, 8, 12, 8);
    m_selectShown = plainButton(tr("Select Shown"), footer);
    Fonts::apply(m_selectShown, FontRole::callout);
    connect(m_selectShown, &QPushButton::clicked, this, [this] {
        const QList<qint64> ids = shownIDs();
        const auto &selection = m_sheet.draft().selectedRepositoryIDs;
        // If every shown repository is already selected, the click deselects them all; otherwise
        // it selects them all. With nothing shown it selects an empty list, though the button is
        // disabled then.
        const bool allSelected = !ids.isEmpty()
            && std::all_of(ids.cbegin(), ids.cend(), [&](qint64 id) { return selection.contains(id); });
        m_sheet.setSelected(ids, !allSelected);
    });
    footerLayout->addWidget(m_selectShown, 0, Qt::AlignVCenter);
    footerLayout->addStretch(1);
    m_addAccount = new QPushButton(tr("Add Account or Repositories…"), footer);
    LinkStyle::apply(m_addAccount);
    m_addAccount->setToolTip(
        tr("Install Arklet on another account or organization, or give it more repositories"));
    Fonts::apply(m_addAccount, FontRole::callout);
    // The link shows only when an installation URL is configured, just like the install page's
    // button.
    const std::optional<QUrl> installationURL = m_model.configuration().gitHubAppInstallationURL();
    m_addAccount->setVisible(installationURL.has_value());
    connect(m_addAccount, &QPushButton::clicked, this, [this, installationURL] {
        if (installationURL)
            m_sheet.openInstallationPage(*installationURL);
    });
    footerLayout->addWidget(m_addAccount, 0, Qt::AlignVCenter);
    m_count = new QLabel(footer);
    m_count->setTextFormat(Qt::PlainText);
    Fonts::apply(m_count, FontRole::callout);
    Styles::apply(m_count, TextStyle::secondary);
    footerLayout->addWidget(m_count, 0, Qt::AlignVCenter);
    layout->addWidget(footer);
    return page;
}

// Picks the page from the model's state. Without a token it is sign-in whatever the list holds,
// and a loaded list counts as loading until it is prepared.
RepositoryPicker::Area RepositoryPicker::area() const
{
    if (!m_model.hasGitHubToken())
        return Area::signIn;
    switch (m_model.repositories().kind()) {
    case RepositoryList::Kind::loaded:
        // Until the arrived list is sorted and folded on its pool thread, it is still on its way.
        return m_prepared->isReady() ? Area::list : Area::loading;
    case RepositoryList::Kind::failed:
        return Area::failed;
    case RepositoryList::Kind::noInstallations:
        return Area::install;
    case RepositoryList::Kind::idle:
    case RepositoryList::Kind::loading:
        return Area::loading;
    }
    // Reached only for a list kind outside the switch.
    return Area::loading;
}

QWidget *RepositoryPicker::areaWidget() const
{
    return m_area->currentWidget();
}

// The ids of the rows that currently pass the filter, in their shown order.
QList<qint64> RepositoryPicker::shownIDs() const
{
    QList<qint64> ids;
    ids.reserve(m_shown.size());
    for (const Repository &repository : m_shown)
        ids.append(repository.id());
    return ids;
}

// Focus moves to the search field only when the list page is the one showing.
void RepositoryPicker::takeFocus()
{
    if (area() == Area::list)
        m_search->setFocus(Qt::OtherFocusReason);
}

void RepositoryPicker::updateArea()
{
    const Area current = area();
    switch (current) {
    case Area::signIn:
        m_area->setCurrentWidget(m_signIn);
        break;
    case Area::list:
        m_area->setCurrentWidget(m_listPage);
        break;
    case Area::failed:
        // The failed page's text is refreshed from the list's message each time, so each failure
        // shows its own message.
        m_failed->setDescription(m_model.repositories().message());
        m_area->setCurrentWidget(m_failed);
        break;
    case Area::install:
        m_area->setCurrentWidget(m_install);
        break;
    case Area::loading:
        m_area->setCurrentWidget(m_loadingPage);
        break;
    }
}

// Rebuilds the owner menu from one repository per owner and the signed-in login, then selects the
// filter's owner.
void RepositoryPicker::updateOwners()
{
    const QList<RepositoryOwner> owners
        = RepositoryFilter::owners(m_prepared->ownerRepresentatives(), m_model.gitHubLogin());
    const std::optional<QString> &chosen = m_sheet.filter().ownerLogin;
    // m_ownerLogins mirrors the combo's rows. Index 0, "All owners", and index 1, the separator,
    // are empty strings, followed by one login per owner, so a combo index maps directly into this
    // list.
    QStringList logins{QString(), QString()};
    for (const RepositoryOwner &owner : owners)
        logins.append(owner.login);
    // An owner chosen before a reload that owns nothing now stays chosen, and shown.
    const bool chosenListed = !chosen || logins.mid(2).contains(*chosen);
    if (!chosenListed)
        logins.append(*chosen);

    // The combo is rebuilt only when the logins differ, so unrelated refreshes leave it alone; its
    // signals are blocked while it is cleared and refilled.
    if (logins != m_ownerLogins) {
        m_ownerLogins = logins;
        QSignalBlocker block(m_owner);
        m_owner->clear();
        m_owner->addItem(tr("All owners"));
        m_owner->insertSeparator(1);
        for (const RepositoryOwner &owner : owners) {
            const QString symbol
                = owner.kind == RepositoryOwner::Kind::organization ? u"building.2"_s : u"person"_s;
            m_owner->addItem(Symbols::icon(symbol), owner.login);
        }
        if (!chosenListed)
            m_owner->addItem(*chosen);
    }
    QSignalBlocker block(m_owner);
    // lastIndexOf finds the chosen login past the two empty leading entries; with no owner chosen,
    // index 0 selects "All owners".
    m_owner->setCurrentIndex(chosen ? int(m_ownerLogins.lastIndexOf(*chosen)) : 0);
}

void RepositoryPicker::chooseOwner(int index)
{
    RepositoryFilter filter = m_sheet.filter();
    // Index 0, the separator at index 1, and any index outside the mirrored list clear the owner;
    // any other index picks that login.
    if (index <= 1 || index >= m_ownerLogins.size())
        filter.ownerLogin.reset();
    else
        filter.ownerLogin = m_ownerLogins.at(index);
    m_sheet.setFilter(filter);
}

void RepositoryPicker::updateShown()
{
    const RepositoryFilter &filter = m_sheet.filter();
    // The field is set only when it differs, so text that the user just typed, which already
    // updated the filter, is not written back.
    if (m_search->text() != filter.searchText)
        m_search->setText(filter.searchText);
    // Nothing is shown until the list is prepared; after that, the filter runs over the whole
    // prepared index.
    m_shown = m_prepared->isReady() ? filter.apply(m_prepared->index()) : QList<Repository>();
    m_rows->setRepositories(m_shown);
    const bool nothingShown = m_shown.isEmpty();
    m_noResults->setVisible(nothingShown);
    // The platform's "no results" placeholder names the search text; an owner without repositories has none.
    const bool searching = !RepositoryFilter::searchWords(filter.searchText).isEmpty();
    m_noResultsTitle->setText(searching ? tr("No Results for “%1”").arg(filter.searchText)
                                        : tr("No Results"));
    m_noResultsDescription->setVisible(searching);
    // For example, 12 rows left by the filter out of 340 prepared read "12 shown of 340".
    m_count->setText(tr("%1 shown of %2").arg(m_shown.size()).arg(m_prepared->index().repositories().size()));
    // The check boxes and the Select Shown button depend on the new shown rows as well.
    updateSelection();
}

void RepositoryPicker::updateSelection()
{
    m_rows->selectionChanged();
    const auto &selection = m_sheet.draft().selectedRepositoryIDs;
    // The same rule as the button's click: when every shown row is ticked, the label becomes
    // "Deselect Shown"; an empty list keeps "Select Shown" and disables the button.
    const bool allSelected = !m_shown.isEmpty()
        && std::all_of(m_shown.cbegin(), m_shown.cend(),
                       [&](const Repository &repository) { return selection.contains(repository.id()); });
    m_selectShown->setText(allSelected ? tr("Deselect Shown") : tr("Select Shown"));
    m_selectShown->setEnabled(!m_shown.isEmpty());
}

void RepositoryPicker::updateMissing()
{
    const QList<RepositoryRef> missing = m_sheet.missingRepositories();
    const RepositoryList::Kind kind = m_model.repositories().kind();
    // Once the list is loaded or known to have no installations, a missing repository is reported
    // as not accessible; in any other list state, its access is unverified.
    const QString status
        = kind == RepositoryList::Kind::loaded || kind == RepositoryList::Kind::noInstallations
        ? tr("not accessible")
        : tr("access unverified");
    m_missing->setRepositories(missing, status);
    // The section, with its divider, shows only when at least one selected repository is missing.
    m_missingArea->setVisible(!missing.isEmpty());
}

void RepositoryPicker::updateError()
{
    m_error->setText(m_sheet.saveError().value_or(QString()));
    // The label shows whenever the sheet holds an error, even one with empty text.
    m_error->setVisible(m_sheet.saveError().has_value());
}

} // namespace arklet
