/*
 * Builds and keeps current the detail of one backup job. It holds a toolbar, a details grid with a
 * status line and a Dropbox sign-in button, a list of per-repository rows, and a run-history
 * inspector in a splitter. Model signals filtered by the job's id drive jobChanged, syncChanged
 * and updateHistory. jobChanged rebuilds the cached base rows, and updateRows lays the live sync
 * stages over a copy of them before handing them to the row model. A timer advances the busy-row
 * spinner only while some row is busy, and download requests go to the model and ask the host to
 * open the download window.
 */
#include "jobdetailview.h"

#include "appmodel.h"
#include "busyindicator.h"
#include "connectdropbox.h"
#include "defaultbutton.h"
#include "displayformats.h"
#include "elidedtext.h"
#include "fonts.h"
#include "repositorystatusrow.h"
#include "runhistoryview.h"
#include "statusline.h"
#include "styles.h"
#include "symbols.h"
#include "windowregistry.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace arklet {

namespace {

// Inspector widths in pixels: its pane is clamped between the minimum and maximum, and
// setShowsHistory gives it the ideal width each time it is shown again.
constexpr int inspectorMinimum = 240;
constexpr int inspectorIdeal = 290;
constexpr int inspectorMaximum = 480;

// Forcing plain text makes names and paths that look like markup appear literally instead of being
// auto-detected and rendered as rich text.
QLabel *plainLabel(const QString &text = QString())
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The rows without their live stage: they change only with the backup.
QList<RepositoryStatusRow> baseRows(const BackupJob &job)
{
    // Maps each repository id to the index of its first result in the last run. Walking backwards
    // lets earlier entries overwrite later ones, so results for ids A, B, A give A→0, B→1.
    QHash<qint64, qsizetype> firstResult;
    if (job.lastRun()) {
        const QList<RepositoryBackupResult> &results = job.lastRun()->results;
        for (qsizetype i = results.size() - 1; i >= 0; --i)
            firstResult.insert(results.at(i).repositoryID, i);
    }
    QList<RepositoryStatusRow> rows;
    rows.reserve(job.repositories().size());
    // One row per repository in the backup's order. A repository with no result in the last run,
    // or when there is no last run, keeps an empty lastResult.
    for (const RepositoryRef &repository : job.repositories()) {
        RepositoryStatusRow row;
        row.repository = repository;
        const auto found = firstResult.constFind(repository.id);
        // A hit means lastRun() was set, because the map is filled only in that case.
        if (found != firstResult.cend())
            row.lastResult = job.lastRun()->results.at(*found);
        row.canDownload = job.canDownload(repository);
        rows.append(std::move(row));
    }
    return rows;
}

/// The detail's toolbar: its title shrinks first, and its minimum width keeps every action in sight, so
/// the bar never moves one into its overflow menu.
class DetailToolBar : public QToolBar
{
public:
    explicit DetailToolBar(QWidget *parent)
        : QToolBar(parent)
    { }

    void setTitle(QWidget *title) { m_title = title; }

    // Example: a layout wanting 500 px, with a title preferring 200 and needing at least 40, gives
    // 500 - 200 + 40 = 340. The larger of that and QToolBar's own hint is returned.
    QSize minimumSizeHint() const override
    {
        QSize size = QToolBar::minimumSizeHint();
        // With no layout yet, or once the title widget is gone (the QPointer turns null), the base
        // hint stands.
        if (!layout() || !m_title)
            return size;
        // Everything at its preferred width but the title, which may shrink to its own minimum.
        const int needed
            = layout()->sizeHint().width() - m_title->sizeHint().width() + m_title->minimumSizeHint().width();
        size.setWidth(std::max(size.width(), needed));
        return size;
    }

private:
    // Guarded, so a deleted title leaves this null rather than dangling.
    QPointer<QWidget> m_title;
};

} // namespace

// When the model has no job with this id, a placeholder job with that id and no name, repositories
// or run is shown. jobChanged replaces it only once the model returns a job.
JobDetailView::JobDetailView(AppModel &model, const QUuid &id, OpenWindow openWindow,
                             std::function<void()> onEdit, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_id(id)
    , m_openWindow(std::move(openWindow))
    , m_onEdit(std::move(onEdit))
    , m_job(model.job(id).value_or(BackupJob(id, QString(), {}, BackupDestination(), QDateTime())))
    , m_toolbar(new DetailToolBar(this))
    , m_title(new ElidedText)
    , m_syncProgress(new BusyIndicator)
    , m_splitter(new QSplitter(Qt::Horizontal, this))
    , m_destination(new ElidedText)
    , m_lastSync(plainLabel())
    , m_status(new StatusLine(QStringLiteral("info.circle"), TextStyle::secondary))
    , m_signIn(new QPushButton(tr("Sign In to Dropbox")))
    , m_repositoriesHeader(plainLabel(tr("Repositories")))
    , m_list(new QListView)
    , m_rows(new RepositoryStatusModel(this))
    , m_delegate(new RepositoryStatusDelegate(m_list))
    , m_spinner(new QTimer(this))
    , m_inspector(new QWidget)
    , m_runHistory(new RunHistoryView)
{
    // No margins or spacing, so the toolbar and splitter meet the window edges and each other
    // directly.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Toolbar: the backup's name, then the four items. The actions belong to the view, which may outlive
    // its place in a host's toolbar row.
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    Fonts::apply(m_title, FontRole::headline);
    m_title->setContentsMargins(8, 0, 8, 0);
    // It takes the free room and is the first to give it up.
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // m_toolbar was created as a DetailToolBar in the initializer list, so the downcast yields
    // that object. Registering the title lets minimumSizeHint count only its minimum width.
    static_cast<DetailToolBar *>(m_toolbar.data())->setTitle(m_title);
    m_toolbar->addWidget(m_title);
    m_edit = new QAction(Symbols::icon(QStringLiteral("pencil")), tr("Edit Backup…"), this);
    m_toolbar->addAction(m_edit);
    connect(m_edit, &QAction::triggered, this, [this] {
        if (m_onEdit)
            m_onEdit();
    });
    m_sync = new QAction(Symbols::icon(QStringLiteral("arrow.triangle.2.circlepath.icloud")), tr("Sync Now"),
                         this);
    m_toolbar->addAction(m_sync);
    connect(m_sync, &QAction::triggered, this, [this] { m_model.sync(m_id); });
    // addWidget returns the action that controls the indicator in the toolbar; updateToolbar shows
    // and hides the indicator through this action.
    m_syncProgressAction = m_toolbar->addWidget(m_syncProgress);
    m_download = new QAction(tr("Download…"), this);
    m_toolbar->addAction(m_download);
    m_download->setToolTip(tr("Download every repository in this backup"));
    connect(m_download, &QAction::triggered, this, &JobDetailView::downloadBackup);
    m_history = new QAction(Symbols::icon(QStringLiteral("sidebar.right")), tr("Run History"), this);
    m_toolbar->addAction(m_history);
    m_history->setToolTip(tr("Show or hide run history"));
    m_history->setCheckable(true);
    // The action toggles from m_showsHistory rather than from its own checked state, and
    // setShowsHistory then sets the check mark to match.
    m_history->setChecked(true);
    connect(m_history, &QAction::triggered, this, [this] { setShowsHistory(!m_showsHistory); });
    layout->addWidget(m_toolbar);
    layout->addWidget(m_splitter, 1);

    // The list: the details, then the repositories.
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 16, 16, 16);
    contentLayout->setSpacing(12);

    auto *details = new QGridLayout;
    details->setHorizontalSpacing(12);
    details->setVerticalSpacing(8);
    details->setColumnStretch(1, 1);
    details->addWidget(plainLabel(tr("Destination")), 0, 0);
    // Paths are shortened in the middle, where their least telling part is.
    m_destination->setElideMode(Qt::ElideMiddle);
    m_destination->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignored lets the grid squeeze the destination to any width, so elision absorbs long paths
    // instead of widening the window.
    m_destination->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    details->addWidget(m_destination, 0, 1);
    details->addWidget(plainLabel(tr("Last sync")), 1, 0);
    m_lastSync->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    details->addWidget(m_lastSync, 1, 1);
    details->addWidget(m_status, 2, 0, 1, 2);
    DefaultButton::makeProminent(m_signIn);
    // Return anywhere in the view presses Sign In when the button is shown.
    m_signIn->setDefault(true);
    connect(m_signIn, &QPushButton::clicked, this, [this] { connectDropboxTask(m_model); });
    details->addWidget(m_signIn, 3, 0, 1, 2, Qt::AlignLeft);
    contentLayout->addLayout(details);

    Fonts::apply(m_repositoriesHeader, FontRole::headline);
    contentLayout->addWidget(m_repositoriesHeader);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(m_delegate);
    // Status lines wrap, so rows differ in height.
    m_list->setUniformItemSizes(false);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setResizeMode(QListView::Adjust);
    // The detail's minimum width comes from what a row needs, so the window's minimum can honour it.
    m_list->setMinimumWidth(m_delegate->minimumWidth() + 2 * m_list->frameWidth()
                            + m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_list));
    // Copy on the list takes the current row's whole status line; its editor selects parts of it.
    auto *copy = new QAction(tr("Copy"), m_list);
    copy->setShortcut(QKeySequence::Copy);
    // Widget context fires only while the list itself has focus, so Copy inside an open row editor
    // is left to the editor.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &JobDetailView::copyCurrentStatus);
    m_list->addAction(copy);
    // Shows the list's actions, here just Copy, as its right-click menu.
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_delegate, &RepositoryStatusDelegate::downloadClicked, this, &JobDetailView::downloadRepository);
    // After a reset every row may differ, so the cached row measures are dropped. A dataChanged
    // range only remeasures the rows it covers.
    connect(m_rows, &QAbstractItemModel::modelReset, m_delegate, &RepositoryStatusDelegate::forgetMeasures);
    connect(m_rows, &QAbstractItemModel::dataChanged, m_delegate,
            [this](const QModelIndex &first, const QModelIndex &last) {
                m_delegate->remeasure(first.row(), last.row());
            });
    m_delegate->editCurrentRow();
    connect(m_delegate, &WrappedRowDelegate::rowEditorOpened, this, [this](QWidget *editor) {
        // Right after the list in the Tab order, so Tab reaches the row's button and Return presses it.
        if (auto *button = editor->findChild<QPushButton *>())
            QWidget::setTabOrder(m_list, button);
    });
    contentLayout->addWidget(m_list, 1);

    // The inspector on the trailing side.
    auto *inspectorLayout = new QHBoxLayout(m_inspector);
    inspectorLayout->setContentsMargins(0, 0, 0, 0);
    inspectorLayout->setSpacing(0);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    inspectorLayout->addWidget(divider);
    inspectorLayout->addWidget(m_runHistory, 1);
    m_inspector->setMinimumWidth(inspectorMinimum);
    m_inspector->setMaximumWidth(inspectorMaximum);

    m_splitter->addWidget(content);
    m_splitter->addWidget(m_inspector);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    // The content pane cannot be collapsed. The inspector can, and the splitterMoved handler below
    // turns a collapse into hiding the history.
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, true);
    m_splitter->setSizes({600, inspectorIdeal});
    // Dragging the inspector shut closes it.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        // A pane width of 0 while history is shown means the user dragged it shut. value(1) also
        // yields 0 if no second pane exists.
        if (m_showsHistory && m_splitter->sizes().value(1) == 0)
            setShowsHistory(false);
    });

    // The timer ticks at the indicator's own step rate, and updateRows starts and stops it.
    m_spinner->setInterval(BusyIndicator::stepMilliseconds);
    connect(m_spinner, &QTimer::timeout, this, &JobDetailView::spinnerStep);

    // The model broadcasts for all jobs, so each handler ignores ids other than this view's.
    connect(&m_model, &AppModel::jobChanged, this, [this](const QUuid &changed) {
        if (changed == m_id)
            jobChanged();
    });
    connect(&m_model, &AppModel::syncChanged, this, [this](const QUuid &changed) {
        if (changed == m_id)
            syncChanged();
    });
    connect(&m_model, &AppModel::historyChanged, this, [this](const QUuid &changed) {
        if (changed == m_id)
            updateHistory();
    });
    // Account changes affect the sign-in button, the status line, the sync action and the progress
    // indicator, but not the rows.
    connect(&m_model, &AppModel::dropboxStateChanged, this, [this] {
        updateDetails();
        updateToolbar();
    });
    connect(&m_model, &AppModel::hasGitHubTokenChanged, this, [this] {
        updateDetails();
        updateToolbar();
    });
    // Progress reports come often; only the start and end of a download change anything here.
    connect(&m_model, &AppModel::downloadStatusChanged, this, &JobDetailView::updateDownloadEnabled);

    // Seeded before jobChanged, so its updateToolbar call reads the real download state.
    // updateDownloadEnabled then reacts only to changes from this value.
    m_downloadRunning = isDownloadRunning();
    m_rows->setDownloadEnabled(!m_downloadRunning);
    jobChanged();
    updateHistory();
}

// m_toolbar is a QPointer: if the toolbar was already destroyed, data() is null and the delete
// does nothing.
JobDetailView::~JobDetailView()
{
    // It may sit in the host's toolbar row rather than among this view's children.
    delete m_toolbar.data();
}

// A root folder "/" adds nothing. Otherwise each slash becomes a separator, so "/Backups/Work"
// appends " › Backups › Work", with the leading slash giving the first separator.
QString JobDetailView::destinationText(const BackupDestination &destination)
{
    QString text = cloudProviderDisplayName(destination.provider) + tr(" app folder");
    if (destination.folderPath != u"/")
        text += QString(destination.folderPath).replace(u'/', QStringLiteral(" › "));
    return text;
}

void JobDetailView::setShowsHistory(bool shows)
{
    // Set before the early return so the check mark matches the state on every path, including a
    // splitter drag that never touched the action.
    m_history->setChecked(shows);
    if (m_showsHistory == shows)
        return;
    m_showsHistory = shows;
    m_inspector->setVisible(shows);
    if (shows) {
        // The inspector gets its ideal width out of the current total. A total of 890 gives {600,
        // 290}, and a total under 290 leaves the content at 0.
        const QList<int> sizes = m_splitter->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        m_splitter->setSizes({std::max(0, total - inspectorIdeal), inspectorIdeal});
    }
}

bool JobDetailView::isSyncing() const
{
    return m_model.jobSync(m_id).isRunning;
}

bool JobDetailView::isDownloadRunning() const
{
    return m_model.downloadStatus().kind() == DownloadStatus::Kind::running;
}

void JobDetailView::jobChanged()
{
    // If the job has vanished from the model, the last known copy stays on screen.
    if (const std::optional<BackupJob> current = m_model.job(m_id))
        m_job = *current;
    m_title->setText(m_job.name());
    m_title->setToolTip(m_job.name());
    setWindowTitle(m_job.name());
    m_destination->setText(destinationText(m_job.destination()));
    m_destination->setToolTip(m_destination->text());
    if (m_job.lastRun()) {
        m_lastSync->setText(DisplayFormats::numericDateTime(m_job.lastRun()->finishedAt));
        Styles::apply(m_lastSync, TextStyle::primary);
    } else {
        m_lastSync->setText(tr("Never"));
        Styles::apply(m_lastSync, TextStyle::secondary);
    }
    // Base rows are rebuilt only here, when the backup itself changes. syncChanged reuses them and
    // only reapplies stages.
    m_baseRows = baseRows(m_job);
    updateRows();
    updateDetails();
    updateToolbar();
}

void JobDetailView::syncChanged()
{
    updateRows();
    updateDetails();
    updateToolbar();
}

void JobDetailView::updateRows()
{
    // Works on a copy, so the cached base rows never carry stages. A repository with no entry in
    // sync.stages keeps the stage its base row has.
    QList<RepositoryStatusRow> rows = m_baseRows;
    const JobSync sync = m_model.jobSync(m_id);
    if (!sync.stages.isEmpty()) {
        for (RepositoryStatusRow &row : rows) {
            const auto stage = sync.stages.constFind(row.repository.id);
            if (stage != sync.stages.cend())
                row.stage = *stage;
        }
    }
    m_rows->setRows(std::move(rows));
    // The timer runs only while at least one row is busy. An active timer is left alone, because
    // calling start again would restart its interval.
    if (m_rows->busyRows().isEmpty())
        m_spinner->stop();
    else if (!m_spinner->isActive())
        m_spinner->start();
}

void JobDetailView::updateDetails()
{
    const JobSync sync = m_model.jobSync(m_id);
    const std::optional<QString> reason = m_model.syncBlockReason(m_id);
    // An error outranks a block reason, and the reason shows only while no sync runs. With
    // neither, the line is hidden and emptied.
    if (sync.error) {
        m_status->setSymbol(QStringLiteral("exclamationmark.triangle.fill"));
        m_status->setStyle(TextStyle::red);
        m_status->setText(*sync.error);
        m_status->show();
    } else if (reason && !sync.isRunning) {
        m_status->setSymbol(QStringLiteral("info.circle"));
        m_status->setStyle(TextStyle::secondary);
        m_status->setText(*reason);
        m_status->show();
    } else {
        m_status->hide();
        m_status->setText(QString());
    }
    const DropboxState::Kind dropbox = m_model.dropboxState().kind();
    // Sign In is offered only outside a sync and only when Dropbox failed or is disconnected.
    m_signIn->setVisible(
        !sync.isRunning
        && (dropbox == DropboxState::Kind::failed || dropbox == DropboxState::Kind::disconnected));
}

void JobDetailView::updateToolbar()
{
    const bool syncing = isSyncing();
    m_edit->setEnabled(!syncing);

    const DropboxState::Kind dropbox = m_model.dropboxState().kind();
    // Sync is offered when Dropbox is connected or unavailable. While it connects, the sync action
    // hides and the progress indicator takes its place.
    const bool offersSync = !syncing
        && (dropbox == DropboxState::Kind::unavailable || dropbox == DropboxState::Kind::connected);
    const bool connecting = !syncing && dropbox == DropboxState::Kind::connecting;
    m_sync->setVisible(offersSync);
    if (offersSync) {
        const std::optional<QString> reason = m_model.syncBlockReason(m_id);
        // A block reason disables the action and becomes its tooltip; otherwise the default help
        // is shown.
        m_sync->setEnabled(!reason);
        m_sync->setToolTip(reason.value_or(tr("Copy every repository of this backup to the cloud now")));
    }
    m_syncProgressAction->setVisible(syncing || connecting);
    m_syncProgress->setToolTip(syncing ? tr("Sync is in progress.") : QString());

    // Download needs no download already running and at least one repository in the backup.
    m_download->setEnabled(!m_downloadRunning && !m_job.repositories().isEmpty());
}

void JobDetailView::updateDownloadEnabled()
{
    const bool running = isDownloadRunning();
    // Repeated reports with the same running state stop here, so frequent progress signals cost
    // one comparison.
    if (running == m_downloadRunning)
        return;
    m_downloadRunning = running;
    m_rows->setDownloadEnabled(!running);
    updateToolbar();
}

void JobDetailView::updateHistory()
{
    m_runHistory->setRuns(m_model.history(m_id));
}

void JobDetailView::spinnerStep()
{
    // While the list is hidden, the phase is not advanced and nothing is repainted.
    if (!m_list->isVisible())
        return;
    // The phase wraps back to 0 after steps - 1, and the delegate draws every busy indicator at
    // this shared phase.
    m_phase = (m_phase + 1) % BusyIndicator::steps;
    m_delegate->setSpinnerPhase(m_phase);
    // Only the indicators move: repaint just them, and only where they are on screen.
    const QRect visible = m_list->viewport()->rect();
    for (const int row : m_rows->busyRows()) {
        const QModelIndex index = m_rows->index(row);
        const QRect rowRect = m_list->visualRect(index);
        if (rowRect.intersects(visible))
            m_list->viewport()->update(m_delegate->progressRect(rowRect, index));
    }
}

void JobDetailView::downloadRepository(const QModelIndex &index)
{
    // An invalid index, or a row past the current rows (for example after a reset), makes no
    // request.
    if (!index.isValid() || index.row() >= m_rows->rows().size())
        return;
    const RepositoryRef repository = m_rows->rows().at(index.row()).repository;
    m_model.requestDownload(
        DownloadRequest::repository(RestoreSource::cloud(repository, m_job.destination())));
    // The host callback is optional; without it the download is still requested, but no window
    // opens.
    if (m_openWindow)
        m_openWindow(WindowRegistry::downloadWindow);
}

void JobDetailView::downloadBackup()
{
    m_model.requestDownload(DownloadRequest::backup(m_job));
    if (m_openWindow)
        m_openWindow(WindowRegistry::downloadWindow);
}

void JobDetailView::copyCurrentStatus()
{
    const QModelIndex index = m_list->currentIndex();
    // With no current row, nothing is copied and the clipboard keeps its content.
    if (index.isValid())
        QApplication::clipboard()->setText(index.data(RepositoryStatusModel::StatusTextRole).toString());
}

} // namespace arklet
