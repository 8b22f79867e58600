#include "mainview.h"

#include "accountspanel.h"
#include "appmodel.h"
#include "backupitemdelegate.h"
#include "backuplistmodel.h"
#include "dialogs.h"
#include "dropboxconnection.h"
#include "emptystateview.h"
#include "fonts.h"
#include "jobdetailview.h"
#include "symbols.h"
#include "windowregistry.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

/// Stands in for the backup's detail until a detail view is plugged in.
QWidget *plainDetail(const BackupJob &job, std::function<void()>)
{
    auto *label = new QLabel(job.name());
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    Fonts::apply(label, FontRole::headline);
    return label;
}

/// Stands in for the editor sheet until one is plugged in.
QDialog *plainSheet(QWidget *parent, MainView::SheetRequest request)
{
    auto *dialog = new QDialog(parent);
    dialog->setWindowTitle(request.job ? MainView::tr("Edit Backup") : MainView::tr("New Backup"));
    auto *layout = new QVBoxLayout(dialog);
    auto *label = new QLabel(request.job ? request.job->name() : MainView::tr("New Backup"), dialog);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

/// Both accounts a backup needs are signed in.
bool canCreateBackups(const AppModel &model)
{
    return model.hasGitHubToken() && model.dropboxState().isConnected();
}

/// The start-up task that fetches the Dropbox account's name. It ends with the window.
QCoro::Task<> fetchAccountName(QPointer<MainView> view, QPointer<AppModel> model)
{
    if (!model || !model->dropboxState().isConnected())
        co_return;
    const std::optional<QString> name = co_await model->dropbox()->accountDisplayName();
    if (!view || !model)
        co_return;
    // A sign-out while the name was on its way leaves the account signed out.
    if (!model->dropboxState().isConnected())
        co_return;
    model->setDropboxState(
        DropboxState::connected(name && !name->isEmpty() ? name : std::optional<QString>()));
}

} // namespace

MainView::MainView(AppModel &model, OpenWindow openWindow, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_openWindow(std::move(openWindow))
    , m_detailFactory(plainDetail)
    , m_sheetFactory(plainSheet)
    , m_toolbarRow(new QWidget(this))
    , m_toolbar(new QToolBar(m_toolbarRow))
    , m_splitter(new QSplitter(Qt::Horizontal, this))
    , m_listModel(new BackupListModel(model, this))
    , m_list(new QListView)
    , m_emptyState(new EmptyStateView(u"externaldrive"_s, tr("No Backups")))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // One toolbar row for the window: "New Backup" first, then the selected backup's title and actions.
    auto *toolbarLayout = new QHBoxLayout(m_toolbarRow);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    toolbarLayout->setSpacing(0);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_newBackup = m_toolbar->addAction(Symbols::icon(u"plus"_s), tr("New Backup"));
    connect(m_newBackup, &QAction::triggered, this, [this] { presentEditor(BackupEditor::newBackup()); });
    toolbarLayout->addWidget(m_toolbar);
    layout->addWidget(m_toolbarRow);
    layout->addWidget(m_splitter, 1);

    // Sidebar: the list with the empty state laid over it, the accounts panel below.
    auto *sidebar = new QWidget;
    sidebar->setMinimumWidth(240);
    auto *sidebarLayout = new QVBoxLayout(sidebar);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    auto *listArea = new QWidget(sidebar);
    auto *listLayout = new QGridLayout(listArea);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(m_list, 0, 0);
    listLayout->addWidget(m_emptyState, 0, 0, Qt::AlignCenter);
    m_emptyState->raise();
    // The list under it still takes the clicks.
    m_emptyState->setAttribute(Qt::WA_TransparentForMouseEvents);
    sidebarLayout->addWidget(listArea, 1);
    m_accounts = new AccountsPanel(m_model, m_openWindow, sidebar);
    sidebarLayout->addWidget(m_accounts);

    m_list->setModel(m_listModel);
    m_list->setItemDelegate(new BackupItemDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows take the list's width and cut long names, so the list never scrolls sideways.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setAccessibleName(tr("Backups"));
    // Return edits the selected backup, as a double-click does.
    m_list->installEventFilter(this);
    connect(m_list, &QListView::customContextMenuRequested, this, &MainView::showContextMenu);
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        if (auto job = backupForMenu({index.data(BackupListModel::IdRole).toUuid()}))
            edit(*job);
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainView::selectionChangedInList);

    // Detail column.
    auto *detailColumn = new QWidget;
    m_detailLayout = new QVBoxLayout(detailColumn);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);

    m_splitter->addWidget(sidebar);
    m_splitter->addWidget(detailColumn);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({280, 480});

    // The list model follows the backups itself; this view only redraws what depends on them.
    connect(&m_model, &AppModel::jobsChanged, this, [this] {
        updateEmptyState();
        updateDetail();
    });
    connect(&m_model, &AppModel::hasGitHubTokenChanged, this, &MainView::updateAccountsDependents);
    connect(&m_model, &AppModel::dropboxStateChanged, this, &MainView::updateAccountsDependents);
    connect(&m_model, &AppModel::storageErrorChanged, this, &MainView::updateStorageAlert);

    updateAccountsDependents();
    updateDetail();
}

MainView::~MainView()
{
    // While this is still a MainView, which the sheet's end reaches.
    delete m_sheet.data();
    // The detail takes its toolbar with it, out of the row.
    delete m_detail;
}

void MainView::setDetailFactory(DetailFactory factory)
{
    m_detailFactory = std::move(factory);
    // Show the selected backup through the new factory.
    m_detailID = QUuid();
    if (m_detail) {
        m_detail->hide();
        m_detail->deleteLater();
        m_detail = nullptr;
    }
    updateDetail();
}

void MainView::setSheetFactory(SheetFactory factory)
{
    m_sheetFactory = std::move(factory);
}

void MainView::setSelection(const std::optional<QUuid> &id)
{
    const int row = id ? m_listModel->row(*id) : -1;
    {
        const QSignalBlocker blocker(m_list->selectionModel());
        if (row >= 0) {
            const QModelIndex index = m_listModel->index(row);
            m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            m_list->scrollTo(index);
        } else {
            m_list->selectionModel()->clear();
        }
    }
    m_list->viewport()->update();
    m_selection = id;
    updateDetail();
}

void MainView::selectionChangedInList()
{
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        m_selection.reset();
    else
        m_selection = selected.first().data(BackupListModel::IdRole).toUuid();
    updateDetail();
}

void MainView::edit(const BackupJob &job)
{
    // A syncing backup cannot be edited; nothing says so.
    if (m_model.jobSync(job.id()).isRunning)
        return;
    presentEditor(BackupEditor::edit(job));
}

void MainView::deleteJob(const BackupJob &job)
{
    if (m_selection == job.id())
        setSelection(std::nullopt);
    // The model keeps a backup that is syncing.
    m_model.deleteJob(job.id());
}

std::optional<BackupJob> MainView::backupForMenu(const QSet<QUuid> &ids) const
{
    if (ids.size() != 1)
        return std::nullopt;
    return m_model.job(*ids.begin());
}

QMenu *MainView::makeContextMenu(const QSet<QUuid> &ids, QWidget *parent)
{
    const auto job = backupForMenu(ids);
    if (!job)
        return nullptr;
    const QUuid id = job->id();
    auto *menu = new QMenu(parent);
    QAction *editAction = menu->addAction(tr("Edit Backup…"));
    editAction->setEnabled(!m_model.jobSync(id).isRunning);
    connect(editAction, &QAction::triggered, this, [this, id] {
        if (const auto current = m_model.job(id))
            edit(*current);
    });
    QAction *deleteAction = menu->addAction(tr("Delete Backup"));
    connect(deleteAction, &QAction::triggered, this, [this, id] {
        if (const auto current = m_model.job(id))
            deleteJob(*current);
    });
    return menu;
}

void MainView::showContextMenu(const QPoint &position)
{
    const QModelIndex index = m_list->indexAt(position);
    QSet<QUuid> ids;
    if (index.isValid())
        ids.insert(index.data(BackupListModel::IdRole).toUuid());
    QMenu *menu = makeContextMenu(ids, this);
    if (!menu)
        return; // a menu without items is not shown
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

BackupDraft MainView::newBackupDraft() const
{
    // The folder exactly as the settings store it.
    return BackupDraft(QString(), {}, CloudProvider::dropbox, m_model.settings().cloudFolder);
}

void MainView::presentEditor(const BackupEditor &editor)
{
    // One sheet at a time; it is window-modal, so this happens only when asked from outside.
    if (m_backupEditor) {
        if (m_sheet)
            m_sheet->raise();
        return;
    }
    SheetRequest request;
    request.job = editor.job();
    request.draft = editor.job() ? BackupDraft(*editor.job()) : newBackupDraft();
    request.onSave = [self = QPointer<MainView>(this)](const BackupJob &saved) {
        if (self)
            self->setSelection(saved.id());
    };
    QDialog *sheet = m_sheetFactory ? m_sheetFactory(this, std::move(request)) : nullptr;
    if (!sheet)
        return;
    m_backupEditor = editor;
    m_sheet = sheet;
    // However the sheet goes away, the editor is closed; a later sheet is not affected.
    const auto closed = [self = QPointer<MainView>(this), sheet] {
        if (!self || self->m_sheet != sheet)
            return;
        self->m_backupEditor.reset();
        self->m_sheet.clear();
        // A closed sheet deleted later, perhaps with this view, tells nothing more.
        QObject::disconnect(sheet, nullptr, self.data(), nullptr);
    };
    connect(sheet, &QDialog::finished, this, closed);
    connect(sheet, &QObject::destroyed, this, closed);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

void MainView::updateAccountsDependents()
{
    m_newBackup->setVisible(canCreateBackups(m_model));
    updateToolbarRow();
    updateEmptyState();
}

void MainView::updateEmptyState()
{
    m_emptyState->setVisible(m_model.jobs().isEmpty());
    m_emptyState->setDescription(
        canCreateBackups(m_model) ? tr("Click + to choose repositories and where to keep their copies.")
                                  : tr("Sign in to GitHub and Dropbox below to create your first backup."));
}

void MainView::updateDetail()
{
    const std::optional<BackupJob> job = m_selection ? m_model.job(*m_selection) : std::nullopt;
    const QUuid shown = job ? job->id() : QUuid();
    if (m_detail && shown == m_detailID)
        return; // the detail follows its backup itself
    if (m_detail) {
        // Later: the old detail may be the one whose action got here.
        m_detail->hide();
        m_detail->deleteLater();
    }
    // Its toolbar leaves the row now and goes with the detail.
    if (m_detailToolbar)
        m_detailToolbar->hide();
    m_detailToolbar.clear();
    if (job) {
        const QUuid id = job->id();
        auto onEdit = [self = QPointer<MainView>(this), id] {
            if (!self)
                return;
            if (const auto current = self->m_model.job(id))
                self->edit(*current);
        };
        m_detail = m_detailFactory(*job, std::move(onEdit));
    } else {
        m_detail = new EmptyStateView(u"square.stack.3d.up"_s, tr("Select a Backup"));
    }
    m_detailID = shown;
    m_detailLayout->addWidget(m_detail);
    m_detail->show();
    if (auto *jobDetail = qobject_cast<JobDetailView *>(m_detail)) {
        // The backup's title and actions join "New Backup" in the window's one toolbar row.
        m_detailToolbar = jobDetail->toolbar();
        m_detailToolbar->setSizePolicy(QSizePolicy::Expanding,
                                       m_detailToolbar->sizePolicy().verticalPolicy());
        auto *row = static_cast<QHBoxLayout *>(m_toolbarRow->layout());
        row->insertWidget(1, m_detailToolbar, 1);
        m_detailToolbar->show();
    }
    updateToolbarRow();
}

void MainView::updateToolbarRow()
{
    // No empty strip: the row shows only while it holds something.
    const bool creates = canCreateBackups(m_model);
    m_toolbar->setVisible(creates);
    // Alone it fills the row; beside the detail's bar it keeps to its button.
    m_toolbar->setSizePolicy(m_detailToolbar ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                             m_toolbar->sizePolicy().verticalPolicy());
    m_toolbarRow->setVisible(creates || m_detailToolbar);
}

bool MainView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const QModelIndex current = m_list->currentIndex();
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && plain && current.isValid()
            && m_list->selectionModel()->isSelected(current)) {
            if (auto job = backupForMenu({current.data(BackupListModel::IdRole).toUuid()}))
                edit(*job);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_hasAppeared)
        return;
    m_hasAppeared = true;
    // Once the window is on screen, so the windows it opens come in front of it.
    QTimer::singleShot(0, this, &MainView::appeared);
}

void MainView::appeared()
{
    if (m_model.firstLaunch().showsWelcomeAtLaunch() && m_openWindow)
        m_openWindow(WindowRegistry::welcomeWindow);
    // Start-up tasks: a dropped task runs to its end; both stop acting once this view is gone.
    [[maybe_unused]] auto refresh = m_model.refreshGitHubLogin();
    fetchDropboxAccountName();
    updateStorageAlert();
}

void MainView::fetchDropboxAccountName()
{
    [[maybe_unused]] auto task = fetchAccountName(QPointer<MainView>(this), QPointer<AppModel>(&m_model));
}

void MainView::updateStorageAlert()
{
    if (!m_hasAppeared || m_alertText)
        return;
    const std::optional<QString> message = m_model.storageError();
    if (!message)
        return;
    m_alertText = *message;
    MessageDialog dialog;
    dialog.title = tr("Storage Problem");
    dialog.text = *message;
    dialog.icon = QMessageBox::Warning;
    dialog.buttons = {tr("OK")};
    Dialogs::showMessage(this, dialog, [self = QPointer<MainView>(this), shown = *message](int) {
        if (!self)
            return;
        self->m_alertText.reset();
        // "OK" and every other way of closing clear the message shown; one that replaced it meanwhile
        // gets its own alert.
        if (self->m_model.storageError() == shown)
            self->m_model.setStorageError(std::nullopt);
        else
            self->updateStorageAlert();
    });
}

} // namespace arklet
