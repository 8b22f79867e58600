#pragma once

#include "model/backupdraft.h"
#include "model/backupjob.h"
#include "model/repositoryfilter.h"
#include "model/repositoryref.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QStringListModel;
class QWidget;

namespace arklet {

class AppModel;
class RepositoryPicker;
class SymbolLabel;

/// The sheet in which the user creates a backup or edits one, in two steps: the destination form and the
/// repository picker. Every edit goes into a draft; nothing reaches the model until the user saves. The
/// sheet also starts the loads of the repository list. Open it window-modal with open(); it closes itself.
class NewBackupSheet : public QDialog
{
    Q_OBJECT
public:
    enum class Step { destination, repositories };
    enum class Field { name };
    using OnSave = std::function<void(const BackupJob &)>;
    using OpenWindow = std::function<void(const QString &identifier)>;

    /// `job` is the backup being edited, none for a new one; `draft` what the sheet starts from.
    NewBackupSheet(AppModel &model, std::optional<BackupJob> job, BackupDraft draft, OnSave onSave,
                   OpenWindow openWindow, QWidget *parent = nullptr);
    ~NewBackupSheet() override;

    AppModel &model() const { return m_model; }
    const std::optional<BackupJob> &job() const { return m_job; }
    Step step() const { return m_step; }
    const BackupDraft &draft() const { return m_draft; }
    const RepositoryFilter &filter() const { return m_filter; }
    const std::optional<QString> &saveError() const { return m_saveError; }
    /// Set when the user was sent to the GitHub App's installation page.
    bool refreshOnReturnFromGitHub() const { return m_refreshOnReturnFromGitHub; }
    /// The field with the keyboard focus.
    std::optional<Field> focusedField() const;

    /// The edited backup's repositories that the loaded list lacks, sorted by full name.
    QList<RepositoryRef> missingRepositories() const;
    /// The loaded repositories, then the missing ones, that the draft selects.
    QList<RepositoryRef> selectedReferences() const;

    /// "Next": checks the folder and moves on to the repositories.
    void next();
    /// "Save Backup" and "Save Changes".
    void save();
    void showStep(Step step);
    /// "Done": back to the destination without saving.
    void finishRepositories();
    /// Opens the GitHub App's installation page and reloads the list when the user comes back.
    void openInstallationPage(const QUrl &url);
    /// Starts a forced load of the repository list, not bound to the sheet.
    void reloadRepositories();
    /// Opens another window of the application by its identifier.
    void openWindow(const QString &identifier) const;

    // Edits of the draft and the filter.
    void toggleRepository(qint64 id);
    void setSelected(const QList<qint64> &ids, bool selected);
    void setFilter(const RepositoryFilter &filter);

    // The widgets, for tests.
    QLineEdit *nameField() const { return m_name; }
    QComboBox *cloudPicker() const { return m_cloud; }
    QLineEdit *folderField() const { return m_folder; }
    SymbolLabel *dropboxNotice() const { return m_dropboxNotice; }
    QWidget *repositoriesSection() const { return m_repositoriesSection; }
    QLabel *repositoriesHeader() const { return m_repositoriesHeader; }
    QListView *selectedList() const { return m_selectedList; }
    QPushButton *changeRepositoriesButton() const { return m_changeRepositories; }
    SymbolLabel *destinationError() const { return m_destinationError; }
    RepositoryPicker *picker() const { return m_picker; }
    QLabel *selectionCount() const { return m_selectionCount; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *saveChangesButton() const { return m_saveChanges; }
    QPushButton *saveBackupButton() const { return m_saveBackup; }
    QPushButton *doneButton() const { return m_done; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void stepChanged();
    void draftChanged();
    void filterChanged();
    void saveErrorChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeDestinationForm();
    QWidget *makeFooter();
    void setSaveError(const std::optional<QString> &error);
    void setDraft(const BackupDraft &draft);
    void updateStep();
    void updateFooter();
    void updateDropboxNotice();
    void updateRepositoriesSection();
    void updateDestinationError();
    void repositoriesChanged();
    void applicationBecameActive();
    /// Starts a load of the repository list that nothing waits for.
    void startLoad(bool force);

    AppModel &m_model;
    std::optional<BackupJob> m_job;
    OnSave m_onSave;
    OpenWindow m_openWindow;
    Step m_step = Step::destination;
    BackupDraft m_draft;
    RepositoryFilter m_filter;
    std::optional<QString> m_saveError;
    bool m_refreshOnReturnFromGitHub = false;

    QStackedWidget *m_steps;
    QLineEdit *m_name = nullptr;
    QComboBox *m_cloud = nullptr;
    QLineEdit *m_folder = nullptr;
    SymbolLabel *m_dropboxNotice = nullptr;
    QWidget *m_repositoriesSection = nullptr;
    QLabel *m_repositoriesHeader = nullptr;
    QListView *m_selectedList = nullptr;
    QStringListModel *m_selectedNames = nullptr;
    QPushButton *m_changeRepositories = nullptr;
    SymbolLabel *m_destinationError = nullptr;
    RepositoryPicker *m_picker = nullptr;
    QLabel *m_selectionCount = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_saveChanges = nullptr;
    QPushButton *m_saveBackup = nullptr;
    QPushButton *m_done = nullptr;
};

} // namespace arklet
