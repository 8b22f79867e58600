#pragma once

#include "model/backupjob.h"
#include "repositorystatusrow.h"

#include <QList>
#include <QPointer>
#include <QToolBar>
#include <QUuid>
#include <QWidget>
#include <functional>

class QAction;
class QLabel;
class QListView;
class QPushButton;
class QSplitter;
class QTimer;

namespace arklet {

class AppModel;
class BusyIndicator;
class ElidedText;
class RepositoryStatusDelegate;
class RepositoryStatusModel;
class RunHistoryView;
class StatusLine;

/// The detail of one backup: where its copies go, when it last synced and what is wrong; a row per
/// repository with its live stage or last outcome and a "Download…" button; a toolbar to edit, sync and
/// download the backup and to show or hide the run-history inspector beside it.
///
/// It follows only its own backup (jobChanged, syncChanged and historyChanged for its id) and the account
/// and download states, and redraws only what a change touches.
class JobDetailView : public QWidget
{
    Q_OBJECT
public:
    using OpenWindow = std::function<void(const QString &identifier)>;

    /// Shows the backup with `id`; `onEdit` opens the editor on it.
    JobDetailView(AppModel &model, const QUuid &id, OpenWindow openWindow, std::function<void()> onEdit,
                  QWidget *parent = nullptr);
    ~JobDetailView() override;

    /// The backup as last read from the model.
    const BackupJob &job() const { return m_job; }

    /// Whether the run-history inspector is shown; true at first.
    bool showsHistory() const { return m_showsHistory; }
    void setShowsHistory(bool shows);

    /// The destination as the details show it: "Dropbox app folder › Backups › Work".
    static QString destinationText(const BackupDestination &destination);

    // The parts, for the window that hosts the view and for tests.
    /// The backup's title and the four actions. The main window moves it into its own toolbar row; the
    /// view still owns it and takes it along when it goes.
    QToolBar *toolbar() const { return m_toolbar; }
    /// The backup's name; it gives way first, cut with "…", when the toolbar is short of room.
    ElidedText *titleLabel() const { return m_title; }
    /// The destination, shortened in the middle when it does not fit; its hover help is the whole text.
    ElidedText *destinationLabel() const { return m_destination; }
    QLabel *lastSyncLabel() const { return m_lastSync; }
    /// The one status line (error or block reason); hidden when there is none.
    StatusLine *statusLine() const { return m_status; }
    QPushButton *signInButton() const { return m_signIn; }
    QLabel *repositoriesHeader() const { return m_repositoriesHeader; }
    QListView *repositoryList() const { return m_list; }
    RepositoryStatusModel *repositoryModel() const { return m_rows; }
    RepositoryStatusDelegate *repositoryDelegate() const { return m_delegate; }
    QAction *editAction() const { return m_edit; }
    QAction *syncAction() const { return m_sync; }
    /// The toolbar's progress indicator: while the backup syncs, or while Dropbox connects.
    QAction *syncProgressAction() const { return m_syncProgressAction; }
    BusyIndicator *syncProgress() const { return m_syncProgress; }
    QAction *downloadAction() const { return m_download; }
    QAction *historyAction() const { return m_history; }
    QWidget *inspector() const { return m_inspector; }
    RunHistoryView *runHistory() const { return m_runHistory; }
    QSplitter *splitter() const { return m_splitter; }

private:
    bool isSyncing() const;
    bool isDownloadRunning() const;
    void jobChanged();
    void syncChanged();
    void updateDetails();
    void updateToolbar();
    void updateRows();
    void updateDownloadEnabled();
    void updateHistory();
    void spinnerStep();
    void downloadRepository(const QModelIndex &index);
    void downloadBackup();
    void copyCurrentStatus();

    AppModel &m_model;
    QUuid m_id;
    OpenWindow m_openWindow;
    std::function<void()> m_onEdit;
    BackupJob m_job;
    /// The rows as the backup alone makes them, without live stages.
    QList<RepositoryStatusRow> m_baseRows;
    bool m_showsHistory = true;
    bool m_downloadRunning = false;
    int m_phase = 0;

    QPointer<QToolBar> m_toolbar;
    ElidedText *m_title;
    QAction *m_edit;
    QAction *m_sync;
    QAction *m_syncProgressAction;
    BusyIndicator *m_syncProgress;
    QAction *m_download;
    QAction *m_history;
    QSplitter *m_splitter;
    ElidedText *m_destination;
    QLabel *m_lastSync;
    StatusLine *m_status;
    QPushButton *m_signIn;
    QLabel *m_repositoriesHeader;
    QListView *m_list;
    RepositoryStatusModel *m_rows;
    RepositoryStatusDelegate *m_delegate;
    QTimer *m_spinner;
    QWidget *m_inspector;
    RunHistoryView *m_runHistory;
};

} // namespace arklet
