#pragma once

#include "model/backupdraft.h"
#include "model/backupjob.h"

#include <QPointer>
#include <QSet>
#include <QToolBar>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QAction;
class QDialog;
class QListView;
class QMenu;
class QSplitter;
class QVBoxLayout;

namespace arklet {

class AccountsPanel;
class AppModel;
class BackupListModel;
class EmptyStateView;

/// The main window's content: the backups in a sidebar with the accounts panel at its bottom, the selected
/// backup's detail beside it, the window's one toolbar row ("New Backup", then the detail's title and
/// actions), the editor sheet and the storage alert. Its own state is only which backup is selected and
/// which editor is open; everything else is the model's.
class MainView : public QWidget
{
    Q_OBJECT
public:
    /// What the editor sheet works on: an existing backup, or a new one.
    class BackupEditor
    {
    public:
        enum class Kind { edit, newBackup };

        static BackupEditor edit(BackupJob job) { return BackupEditor(std::move(job)); }
        static BackupEditor newBackup() { return BackupEditor(std::nullopt); }

        Kind kind() const { return m_job ? Kind::edit : Kind::newBackup; }
        /// The backup being edited; none for a new one.
        const std::optional<BackupJob> &job() const { return m_job; }
        /// The edited backup's id; the null id for a new one.
        QUuid identity() const { return m_job ? m_job->id() : QUuid(); }

    private:
        explicit BackupEditor(std::optional<BackupJob> job)
            : m_job(std::move(job))
        { }
        std::optional<BackupJob> m_job;
    };

    /// What the editor sheet is made with.
    struct SheetRequest
    {
        /// The backup being edited; none for a new one.
        std::optional<BackupJob> job;
        BackupDraft draft;
        /// Call with the saved backup; it selects it.
        std::function<void(const BackupJob &)> onSave;
    };

    using OpenWindow = std::function<void(const QString &identifier)>;
    /// Makes the detail of the selected backup; `onEdit` opens the editor on it.
    using DetailFactory = std::function<QWidget *(const BackupJob &job, std::function<void()> onEdit)>;
    /// Makes the editor sheet, a dialog that closes itself; the view opens it window-modal.
    using SheetFactory = std::function<QDialog *(QWidget *parent, SheetRequest request)>;

    MainView(AppModel &model, OpenWindow openWindow, QWidget *parent = nullptr);
    ~MainView() override;

    void setDetailFactory(DetailFactory factory);
    void setSheetFactory(SheetFactory factory);

    /// The selected backup's id; it may name a backup that no longer exists.
    std::optional<QUuid> selection() const { return m_selection; }
    void setSelection(const std::optional<QUuid> &id);
    /// The editor whose sheet is open.
    const std::optional<BackupEditor> &backupEditor() const { return m_backupEditor; }

    /// Opens the editor on the backup, unless it is syncing.
    void edit(const BackupJob &job);
    /// Removes the backup without asking; a selection on it is cleared first.
    void deleteJob(const BackupJob &job);
    /// The backup a context menu or double-click on these rows acts on: exactly one that exists.
    std::optional<BackupJob> backupForMenu(const QSet<QUuid> &ids) const;
    /// The context menu for these rows; null when it would have no items. The caller owns it.
    QMenu *makeContextMenu(const QSet<QUuid> &ids, QWidget *parent);
    /// The draft a new backup starts from.
    BackupDraft newBackupDraft() const;

    QListView *backupList() const { return m_list; }
    QAction *newBackupAction() const { return m_newBackup; }
    /// The toolbar row under the menu bar; hidden while it has nothing to show.
    QWidget *toolbarRow() const { return m_toolbarRow; }
    /// The bar that holds "New Backup"; the detail's own toolbar joins it in the same row.
    QToolBar *toolbar() const { return m_toolbar; }
    AccountsPanel *accountsPanel() const { return m_accounts; }
    EmptyStateView *emptyState() const { return m_emptyState; }
    /// What the detail column shows: the backup's detail or the "Select a Backup" placeholder.
    QWidget *detail() const { return m_detail; }
    QSplitter *splitter() const { return m_splitter; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void presentEditor(const BackupEditor &editor);
    void updateAccountsDependents();
    void updateEmptyState();
    void updateDetail();
    void updateToolbarRow();
    void updateStorageAlert();
    void showContextMenu(const QPoint &position);
    void selectionChangedInList();
    void appeared();
    /// The start-up task that shows the Dropbox account's name.
    void fetchDropboxAccountName();

    AppModel &m_model;
    OpenWindow m_openWindow;
    DetailFactory m_detailFactory;
    SheetFactory m_sheetFactory;

    std::optional<QUuid> m_selection;
    std::optional<BackupEditor> m_backupEditor;
    /// The backup the detail column shows; null for the placeholder.
    QUuid m_detailID;
    bool m_hasAppeared = false;
    /// The storage message the alert shows while it is open.
    std::optional<QString> m_alertText;

    QWidget *m_toolbarRow;
    QToolBar *m_toolbar;
    QAction *m_newBackup;
    /// The detail's toolbar while it sits in the toolbar row; the detail owns it.
    QPointer<QToolBar> m_detailToolbar;
    QSplitter *m_splitter;
    BackupListModel *m_listModel;
    QListView *m_list;
    EmptyStateView *m_emptyState;
    AccountsPanel *m_accounts;
    QVBoxLayout *m_detailLayout;
    QWidget *m_detail = nullptr;
    QPointer<QDialog> m_sheet;
};

} // namespace arklet
