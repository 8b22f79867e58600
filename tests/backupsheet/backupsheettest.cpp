/*
 * Widget tests for NewBackupSheet, the two-step dialog (destination, then repositories) that
 * creates or edits a backup job. Real mouse and key events drive it, against an AppModel whose
 * GitHub web and API hosts both point at a FakeGitHubServer. The Sheet fixture owns the
 * environment, the fake server, the lazily made model and a parent window. It opens the sheet with
 * a draft taken from an existing job or from the settings' cloud folder, and it records what the
 * sheet hands to its save and open callbacks. Each test arranges the server (installations,
 * failing paths, device-flow polls) and then waits on the picker's area, checks widgets and model,
 * and saves screenshots. Counting /user/installations requests shows exactly when the list is
 * reloaded.
 */
#include "appmodel.h"
#include "appmodeltestaccess.h"
#include "fakegithubserver.h"
#include "github/githubtokenprovider.h"
#include "githubsigninview.h"
#include "newbackupsheet.h"
#include "preparedrepositories.h"
#include "repositorypicker.h"
#include "screenshots.h"
#include "showntexts.h"
#include "symbollabel.h"
#include "testenvironment.h"
#include "windowregistry.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

namespace {

// Passed to saveScreenshot together with each state name.
const QString testName = u"backupsheettest"_s;
const QString clientID = u"Iv1.test-client-id"_s;
const QString slug = u"arklet-test"_s;
// Milliseconds that each wait on the event loop may take before the step fails.
constexpr int timeout = 10000;

// A thin wrapper over the fake server's repository JSON. A missing description and an empty one
// stay distinct, and the row-height checks depend on that difference.
QJsonObject repositoryObject(qint64 id, const QString &fullName, bool isPrivate = false,
                             bool archived = false, std::optional<QString> description = std::nullopt)
{
    return FakeGitHubServer::repository(id, fullName, isPrivate, archived, description);
}

// A stored reference for an edit: the owner is the text before the first slash, and the clone URL
// follows from the full name.
RepositoryRef ref(qint64 id, const QString &fullName)
{
    const QString owner = fullName.section(u'/', 0, 0);
    const QString name = fullName.section(u'/', 1);
    return RepositoryRef{id,   fullName, owner, name, QUrl(u"https://github.com/%1.git"_s.arg(fullName)),
                         false};
}

// A job with a fresh random id and the /Backups folder. The other destination fields keep their
// defaults, and no run or saved copies are given.
BackupJob backup(const QString &name, const QList<RepositoryRef> &repositories)
{
    BackupDestination destination;
    destination.folderPath = u"/Backups"_s;
    return BackupJob(QUuid::createUuid(), name, repositories, destination,
                     QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
}

// Full names in the given order, so tests can assert the order in which a save stored them.
QStringList names(const QList<RepositoryRef> &refs)
{
    QStringList result;
    for (const auto &r : refs)
        result.append(r.fullName);
    return result;
}

/// What the test bundle and keyring hold.
struct Options
{
    // When false, no token goes into the keyring, so the model starts signed out and the picker
    // shows its sign-in area.
    bool token = true;
    // When false, the client id stays unset; the sign-in placeholder then shows the
    // configuration's unavailable message and hides its button.
    bool clientID = true;
    // When false, the app slug stays unset; the install and add-account buttons are then hidden.
    bool slug = true;
};

/// A sheet over a test model whose GitHub hosts are one fake GitHub server.
struct Sheet
{
    // Declared before the model, so it is destroyed after the model, which is made from this
    // environment.
    TestEnvironment env;
    // Serves both hosts. Tests change its installations, failing paths and device flow at any time
    // and read the requests it recorded.
    FakeGitHubServer github;
    // Made on first use, so the server can be set up before the model starts loading.
    std::unique_ptr<AppModel> model;
    // Parent of the sheet. Being declared after the model, it is destroyed before it.
    QWidget window;
    // Becomes null once the sheet is deleted; the tests use this to see that it closed.
    QPointer<NewBackupSheet> sheet;
    // Every job handed to the sheet's save callback, in order.
    QList<BackupJob> saved;
    // Every window id handed to the sheet's open callback, in order.
    QStringList opened;

    // Sets the configuration before any model exists, so the model sees these values when it is
    // made.
    explicit Sheet(Options options = {})
    {
        if (options.clientID)
            env.setGitHubClientID(clientID);
        if (options.slug)
            env.setGitHubAppSlug(slug);
        // Both hosts point at the fake server, so every web and API request the model makes lands
        // there.
        env.setInfoValue(u"GitHubWebHost"_s, github.baseURL().toString());
        env.setInfoValue(u"GitHubAPIHost"_s, github.baseURL().toString());
        // The login the fake server reports for the signed-in user; the owner-menu and sign-in
        // tests expect it.
        github.user = QJsonObject{{u"login"_s, u"octocat"_s}};
        if (options.token) {
            // The keyring holds the token as JSON under the provider's account, and the server
            // accepts that same token, so the model starts signed in.
            env.secrets()->items.insert(GitHubTokenProvider::tokenAccount(),
                                        uR"({"accessToken":"ghu_stored"})"_s);
            github.acceptedTokens.append(u"ghu_stored"_s);
        }
        window.resize(900, 700);
    }

    ~Sheet()
    {
        // Deleting a null pointer does nothing, so this also covers a sheet that has already
        // closed itself.
        delete sheet.data();
        // Let the loads still under way end before the model goes.
        [[maybe_unused]] const bool settled = QTest::qWaitFor(
            [this] { return env.network()->findChildren<QNetworkReply *>().isEmpty(); }, timeout);
        // One more short turn of the event loop after the replies are gone, before the members are
        // destroyed.
        QTest::qWait(20);
    }

    AppModel &makeModel()
    {
        // Made only once; later calls return the same model.
        if (!model)
            model = env.makeModel();
        return *model;
    }

    NewBackupSheet &open(std::optional<BackupJob> job = std::nullopt)
    {
        makeModel();
        // An edit starts from the job's own values. A new backup starts with no name, nothing
        // selected, Dropbox and the folder from the settings.
        BackupDraft draft = job
            ? BackupDraft(*job)
            : BackupDraft(QString(), {}, CloudProvider::dropbox, model->settings().cloudFolder);
        window.show();
        sheet = new NewBackupSheet(
            *model, job, draft, [this](const BackupJob &j) { saved.append(j); },
            [this](const QString &id) { opened.append(id); }, &window);
        // Closing the sheet deletes it, and that clears the QPointer.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        // Waits until the window system shows the sheet, so that clicks and focus checks reach it.
        if (!QTest::qWaitForWindowExposed(sheet.data()))
            QTest::qFail("The sheet did not show.", __FILE__, __LINE__);
        return *sheet;
    }

    /// Waits until the picker shows the loaded, prepared list.
    bool waitForList()
    {
        // The null check covers a sheet that closed during the wait.
        return QTest::qWaitFor(
            [this] { return sheet && sheet->picker()->area() == RepositoryPicker::Area::list; }, timeout);
    }

    bool waitForArea(RepositoryPicker::Area area)
    {
        return QTest::qWaitFor([this, area] { return sheet && sheet->picker()->area() == area; }, timeout);
    }

    // Counts every /user/installations request since the server was made. Tests compare the count
    // before and after an action to show that exactly one reload happened.
    int listRequests() const
    {
        int count = 0;
        for (const auto &request : github.requests)
            count += request.path == u"/user/installations"_s ? 1 : 0;
        return count;
    }

    void shoot(const QString &state)
    {
        // The list views lay out their rows on the next turn of the event loop.
        QCoreApplication::processEvents();
        QVERIFY(saveScreenshot(sheet.data(), testName, state));
    }

    /// Clicks the row of the repository with this id in the picker's list.
    bool clickRow(qint64 id)
    {
        QListView *list = sheet->picker()->list();
        // Searches the view's own rows by IdRole, so a repository hidden by the filter cannot be
        // clicked and the result is false. Scrolling first keeps the click inside the viewport.
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (index.data(RepositoryListModel::IdRole).toLongLong() == id) {
                list->scrollTo(index);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
                // True means a click was sent, not that the tick changed.
                return true;
            }
        }
        return false;
    }

    // Display texts of the picker's rows in row order; the filter tests expect only the matching
    // names here.
    QStringList shownNames() const
    {
        QStringList result;
        const auto *rows = sheet->picker()->rows();
        for (int row = 0; row < rows->rowCount(); ++row)
            result.append(rows->index(row).data().toString());
        return result;
    }
};

// Two installations, a user and an organization, with five repositories in all. 12 is private and
// has an accented name for the search test, 13 is archived with an empty summary, 21 is private
// with a summary too long for one line, and 22 has no summary. Tests refer to these ids.
void setInstallations(FakeGitHubServer &github)
{
    github.installations = {
        {1,
         FakeGitHubServer::account(u"octocat"_s, u"User"_s),
         {repositoryObject(11, u"octocat/tools"_s, false, false, u"DevOps scripts"_s),
          repositoryObject(12, u"octocat/Café"_s, true, false, u"Menu of the day"_s),
          repositoryObject(13, u"octocat/old"_s, false, true, u""_s)}},
        {2,
         FakeGitHubServer::account(u"octo-org"_s, u"Organization"_s),
         {repositoryObject(21, u"octo-org/api"_s, true, false,
                           u"The public API, with a long description that "
                           "does not fit on one line of the picker at all"_s),
          repositoryObject(22, u"octo-org/web"_s)}},
    };
}

} // namespace

class BackupSheetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test. signInWhileTheSheetIsOpen switches palettes, so each test starts
    // from the light one.
    void init() { QApplication::setPalette(lightPalette()); }

    // Destination step
    void newBackupOpensOnTheDestination();
    void next_data();
    void next();
    void keys();

    // Saving
    void saveNewBackup();
    void saveFailureChangesNothing();
    void editSavesAtOnce();
    void editRefusedWhileSyncing();
    void editStepsDoNotSave();
    void missingRepositories_data();
    void missingRepositories();

    // Picker
    void pickerAreas_data();
    void pickerAreas();
    void reloadButtons();
    void filterNarrowsTheList();
    void selectShownLeavesHiddenAlone();
    void returnFromInstallationPage();
    void loadsWhenTheListBecomesIdle();
    void signInWhileTheSheetIsOpen();
};

void BackupSheetTest::newBackupOpensOnTheDestination()
{
    Sheet s;
    NewBackupSheet &sheet = s.open();
    // A new backup starts on the destination step.
    QCOMPARE(sheet.step(), NewBackupSheet::Step::destination);
    // Focus reaches the name field only after events run, hence the retrying compare.
    QTRY_COMPARE(sheet.focusedField(), std::optional(NewBackupSheet::Field::name));
    QCOMPARE(sheet.nameField()->placeholderText(), u"e.g. Quorvane Products"_s);
    QCOMPARE(sheet.folderField()->text(), s.model->settings().cloudFolder);
    QCOMPARE(sheet.folderField()->placeholderText(), u"/Backups"_s);
    QCOMPARE(sheet.cloudPicker()->currentText(), u"Dropbox"_s);
    // Next is the default button on this step, so Return triggers it; Back and Save Changes stay
    // hidden.
    QVERIFY(sheet.nextButton()->isVisible() && sheet.nextButton()->isDefault());
    QVERIFY(!sheet.saveChangesButton()->isVisible() && !sheet.backButton()->isVisible());
    QVERIFY(!sheet.selectionCount()->isVisible());
    QVERIFY(!sheet.repositoriesSection()->isVisible());
    QVERIFY(!sheet.destinationError()->isVisible());
    QVERIFY(sheet.width() >= 600 && sheet.height() >= 520);
    // Not signed in to Dropbox: the note; connected: none.
    QVERIFY(sheet.dropboxNotice()->isVisible());
    s.shoot(u"new-destination"_s);
    // The notice follows the model's Dropbox state at once. It is hidden only while connected, and
    // connecting shows it again.
    s.model->setDropboxState(DropboxState::connected());
    QVERIFY(!sheet.dropboxNotice()->isVisible());
    s.model->setDropboxState(DropboxState::connecting());
    QVERIFY(sheet.dropboxNotice()->isVisible());

    // A new backup never shows the missing list or the removal note.
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
    QCOMPARE(sheet.step(), NewBackupSheet::Step::repositories);
    QVERIFY(!sheet.picker()->removalNote()->isVisible());
    QVERIFY(!sheet.picker()->missingList()->isVisible());
}

void BackupSheetTest::next_data()
{
    QTest::addColumn<QString>("folder");
    // error holds text that the message must contain. No value means the folder is accepted and
    // the step advances.
    QTest::addColumn<std::optional<QString>>("error");

    QTest::newRow("plain") << u"Backups"_s << std::optional<QString>();
    // Blanks around the path and doubled or trailing slashes are accepted; a ".." segment is not.
    QTest::newRow("blanks and slashes") << u" x//y/ "_s << std::optional<QString>();
    QTest::newRow("parent step") << u"a/../b"_s << std::optional(u"a/../b"_s);
}

void BackupSheetTest::next()
{
    QFETCH(QString, folder);
    QFETCH(std::optional<QString>, error);

    Sheet s;
    NewBackupSheet &sheet = s.open();
    // The field starts with the settings' folder, so it is cleared before typing.
    sheet.folderField()->clear();
    QTest::keyClicks(sheet.folderField(), folder);
    QTest::keyClicks(sheet.nameField(), u"Work"_s);
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);

    if (error) {
        QCOMPARE(sheet.step(), NewBackupSheet::Step::destination);
        QVERIFY(sheet.saveError().has_value());
        QVERIFY(sheet.saveError()->contains(*error));
        QVERIFY(sheet.destinationError()->isVisible());
        QCOMPARE(sheet.destinationError()->text(), *sheet.saveError());
        QCOMPARE(sheet.destinationError()->style(), TextStyle::red);
        // The draft keeps the folder exactly as typed; it is normalised only when a job is made.
        QCOMPARE(sheet.draft().folderPath, folder);
        s.shoot(u"folder-error"_s);
        // Typing does not clear it.
        QTest::keyClicks(sheet.nameField(), u"x"_s);
        QVERIFY(sheet.saveError().has_value());
        return;
    }
    QCOMPARE(sheet.step(), NewBackupSheet::Step::repositories);
    QCOMPARE(sheet.saveError(), std::nullopt);
    QCOMPARE(sheet.draft().folderPath, folder);
    QCOMPARE(sheet.draft().name, u"Work"_s);
    QVERIFY(sheet.backButton()->isVisible() && sheet.saveBackupButton()->isVisible());
    // Nothing is selected yet, so Save Backup stays disabled and the count reads 0.
    QVERIFY(!sheet.saveBackupButton()->isEnabled());
    QCOMPARE(sheet.selectionCount()->text(), u"0 selected"_s);
    QTest::mouseClick(sheet.backButton(), Qt::LeftButton);
    QCOMPARE(sheet.step(), NewBackupSheet::Step::destination);
    // Back returns to the destination step with the typed text intact.
    QCOMPARE(sheet.folderField()->text(), folder);
}

void BackupSheetTest::keys()
{
    Sheet s;
    NewBackupSheet &sheet = s.open();
    // Return answers "Next".
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    // An empty name does not block the step; a blank name is filled in when the job is made.
    QCOMPARE(sheet.step(), NewBackupSheet::Step::repositories);
    // On this step Save Backup becomes the default button.
    QVERIFY(sheet.saveBackupButton()->isDefault());
    // "Save Backup" is disabled: Return does nothing.
    QTest::keyClick(&sheet, Qt::Key_Return);
    QVERIFY(sheet.isVisible());
    QVERIFY(s.model->jobs().isEmpty());
    // Escape cancels.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    // Closing deletes the sheet later, so the check retries until the QPointer clears.
    QTRY_VERIFY(!s.sheet);
    QVERIFY(s.saved.isEmpty());
    QVERIFY(s.model->jobs().isEmpty());
}

void BackupSheetTest::saveNewBackup()
{
    Sheet s;
    setInstallations(s.github);
    NewBackupSheet &sheet = s.open();
    sheet.folderField()->clear();
    // " x//y/ " is saved as "/x/y": blanks trimmed, empty segments dropped and a leading slash
    // added.
    QTest::keyClicks(sheet.folderField(), u" x//y/ "_s);
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
    QVERIFY(s.waitForList());
    QVERIFY(!sheet.saveBackupButton()->isEnabled());
    // 22 is octo-org/web; the first tick enables saving.
    QVERIFY(s.clickRow(22));
    QCOMPARE(sheet.draft().selectedRepositoryIDs, QSet<qint64>{22});
    QCOMPARE(sheet.selectionCount()->text(), u"1 selected"_s);
    QVERIFY(sheet.saveBackupButton()->isEnabled());
    QVERIFY(s.clickRow(12));
    QCOMPARE(sheet.selectionCount()->text(), u"2 selected"_s);
    s.shoot(u"new-repositories"_s);

    QTest::mouseClick(sheet.saveBackupButton(), Qt::LeftButton);
    QTRY_VERIFY(!s.sheet);
    QCOMPARE(s.model->jobs().size(), 1);
    const BackupJob job = s.model->jobs().constFirst();
    QCOMPARE(s.saved.size(), 1);
    QCOMPARE(s.saved.constFirst(), job);
    // No name was typed and no jobs exist, so the default is Backup 1.
    QCOMPARE(job.name(), u"Backup 1"_s);
    QCOMPARE(job.destination().folderPath, u"/x/y"_s);
    // The saved order is by full name: "octo-org/web" sorts before "octocat/Café" because "-"
    // precedes "c".
    QCOMPARE(names(job.repositories()), (QStringList{u"octo-org/web"_s, u"octocat/Café"_s}));
}

void BackupSheetTest::saveFailureChangesNothing()
{
    Sheet s;
    setInstallations(s.github);
    NewBackupSheet &sheet = s.open();
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
    QVERIFY(s.waitForList());
    QVERIFY(s.clickRow(22));
    // The ticked repository is gone from GitHub's list after a refresh: nothing is left to save.
    s.github.installations[1].repositories.removeLast();
    QTest::mouseClick(sheet.picker()->refreshButton(), Qt::LeftButton);
    // Four left shows that the refreshed list arrived; 22 was the last repository of the second
    // installation.
    QTRY_COMPARE(s.model->repositories().repositories().size(), 4);
    QVERIFY(s.waitForList());
    const BackupDraft before = sheet.draft();
    // The draft still holds 22, so the button stays enabled and the failure only shows when
    // saving.
    QVERIFY(sheet.saveBackupButton()->isEnabled());
    QTest::mouseClick(sheet.saveBackupButton(), Qt::LeftButton);
    QCOMPARE(sheet.saveError(), std::optional(u"Select at least one repository."_s));
    QVERIFY(sheet.picker()->errorLabel()->isVisible());
    QCOMPARE(sheet.picker()->errorLabel()->text(), u"Select at least one repository."_s);
    QCOMPARE(sheet.step(), NewBackupSheet::Step::repositories);
    // The failed save leaves the draft as it was.
    QCOMPARE(sheet.draft(), before);
    QVERIFY(sheet.isVisible());
    QVERIFY(s.model->jobs().isEmpty());
    QVERIFY(s.saved.isEmpty());
    s.shoot(u"new-save-error"_s);
    // "Back" clears it.
    QTest::mouseClick(sheet.backButton(), Qt::LeftButton);
    QCOMPARE(sheet.saveError(), std::nullopt);
}

void BackupSheetTest::editSavesAtOnce()
{
    Sheet s;
    // The list cannot load; the backup's own repositories are carried over.
    s.github.failingPaths.insert(u"/user/installations"_s, 502);
    s.makeModel();
    const BackupJob job = backup(u"Work"_s, {ref(11, u"octocat/tools"_s), ref(21, u"octo-org/api"_s)});
    s.model->addJob(job);
    // An edit opens with the job's values; no field takes focus, and Save Changes is the default
    // button.
    NewBackupSheet &sheet = s.open(job);
    QVERIFY(!sheet.focusedField());
    QVERIFY(sheet.saveChangesButton()->isVisible() && sheet.saveChangesButton()->isDefault());
    QVERIFY(!sheet.nextButton()->isVisible());
    sheet.nameField()->selectAll();
    QTest::keyClicks(sheet.nameField(), u"Renamed"_s);
    QTest::mouseClick(sheet.saveChangesButton(), Qt::LeftButton);
    QTRY_VERIFY(!s.sheet);
    QCOMPARE(s.saved.size(), 1);
    QCOMPARE(s.model->jobs().size(), 1);
    // The edit replaces the job with the same id instead of adding another one.
    QCOMPARE(s.model->jobs().constFirst().id(), job.id());
    QCOMPARE(s.model->jobs().constFirst().name(), u"Renamed"_s);
    // With no list loaded, the stored references are carried and sorted by name, even though the
    // job listed tools first.
    QCOMPARE(names(s.model->jobs().constFirst().repositories()),
             (QStringList{u"octo-org/api"_s, u"octocat/tools"_s}));
}

void BackupSheetTest::editRefusedWhileSyncing()
{
    Sheet s;
    setInstallations(s.github);
    s.makeModel();
    const BackupJob job = backup(u"Work"_s, {ref(11, u"octocat/tools"_s)});
    s.model->addJob(job);
    NewBackupSheet &sheet = s.open(job);
    // Puts the job into the syncing state through the test access after the sheet has opened.
    AppModelTestAccess::setJobSync(*s.model, job.id(), JobSync{true, {}, std::nullopt});
    QTest::keyClicks(sheet.nameField(), u" 2"_s);
    // Return triggers the default Save Changes on the destination step.
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    QCOMPARE(sheet.saveError(),
             std::optional(u"Wait for the backup to finish syncing before saving changes."_s));
    QVERIFY(sheet.destinationError()->isVisible());
    QCOMPARE(sheet.step(), NewBackupSheet::Step::destination);
    QVERIFY(sheet.isVisible());
    // The refused save changes neither the model's job nor the callbacks.
    QCOMPARE(s.model->jobs().constFirst(), job);
    QVERIFY(s.saved.isEmpty());
    s.shoot(u"edit-refused"_s);
}

void BackupSheetTest::editStepsDoNotSave()
{
    Sheet s;
    setInstallations(s.github);
    s.makeModel();
    // Two listed (in the list's order: tools before api), two missing (by name: a-gone before z-gone).
    const BackupJob job = backup(u"Work"_s,
                                 {ref(21, u"octo-org/api"_s), ref(99, u"octocat/z-gone"_s),
                                  ref(11, u"octocat/tools"_s), ref(98, u"octocat/a-gone"_s)});
    s.model->addJob(job);
    NewBackupSheet &sheet = s.open(job);
    // Waits until the list is loaded and prepared, so the selected list can tell listed
    // repositories from missing ones.
    QTRY_COMPARE(s.model->repositories().kind(), RepositoryList::Kind::loaded);
    QTRY_VERIFY(PreparedRepositories::of(*s.model)->isReady());
    // Four selected: two found in the list and two missing from it.
    QCOMPARE(sheet.repositoriesHeader()->text(), u"Repositories (4)"_s);
    const auto *selected = qobject_cast<QStringListModel *>(sheet.selectedList()->model());
    QCOMPARE(selected->stringList(),
             (QStringList{u"octocat/tools"_s, u"octo-org/api"_s, u"octocat/a-gone"_s, u"octocat/z-gone"_s}));
    s.shoot(u"edit-destination"_s);

    QTest::mouseClick(sheet.changeRepositoriesButton(), Qt::LeftButton);
    QCOMPARE(sheet.step(), NewBackupSheet::Step::repositories);
    // When editing, the repositories step shows Done instead of Back.
    QVERIFY(sheet.doneButton()->isVisible() && sheet.doneButton()->isDefault());
    QVERIFY(!sheet.backButton()->isVisible());
    QVERIFY(s.waitForList());
    QVERIFY(s.clickRow(22));
    // Five: the job's four plus 22.
    QCOMPARE(sheet.selectionCount()->text(), u"5 selected"_s);
    QTest::mouseClick(sheet.doneButton(), Qt::LeftButton);
    QCOMPARE(sheet.step(), NewBackupSheet::Step::destination);
    // Done only updates the draft: the header counts five while the model still holds the original
    // job.
    QCOMPARE(sheet.repositoriesHeader()->text(), u"Repositories (5)"_s);
    QCOMPARE(s.model->jobs().constFirst(), job);
    QVERIFY(s.saved.isEmpty());
    // "Cancel" then discards every change.
    QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(!s.sheet);
    QCOMPARE(s.model->jobs().constFirst(), job);
}

void BackupSheetTest::missingRepositories_data()
{
    QTest::addColumn<RepositoryList>("list");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QString>("status");

    const Repository tools(11, u"tools"_s, u"octocat/tools"_s,
                           RepositoryOwner(u"octocat"_s, RepositoryOwner::Kind::user), false, false,
                           QUrl(u"https://github.com/octocat/tools.git"_s), std::nullopt);
    // A repository is missing when the job holds it but the current list does not. Only a loaded
    // list contains tools; every other kind leaves all three missing. The status reads "not
    // accessible" for a loaded list or no installations, and "access unverified" when loading
    // failed or is still going on.
    const QStringList all{u"octocat/a-gone"_s, u"octocat/tools"_s, u"octocat/Z-gone"_s};
    QTest::newRow("loaded") << RepositoryList::loaded({tools})
                            << QStringList{u"octocat/a-gone"_s, u"octocat/Z-gone"_s} << u"not accessible"_s;
    QTest::newRow("installed nowhere") << RepositoryList::noInstallations() << all << u"not accessible"_s;
    QTest::newRow("failed") << RepositoryList::failed(u"GitHub answered with HTTP 502."_s) << all
                            << u"access unverified"_s;
    QTest::newRow("loading") << RepositoryList::loading() << all << u"access unverified"_s;
}

void BackupSheetTest::missingRepositories()
{
    QFETCH(RepositoryList, list);
    QFETCH(QStringList, missing);
    QFETCH(QString, status);

    Sheet s;
    // GitHub never answers the sheet's own load in time to matter: the list is set as the case needs.
    s.github.failingPaths.insert(u"/user/installations"_s, 502);
    s.makeModel();
    const BackupJob job = backup(
        u"Work"_s, {ref(99, u"octocat/Z-gone"_s), ref(11, u"octocat/tools"_s), ref(98, u"octocat/a-gone"_s)});
    s.model->addJob(job);
    NewBackupSheet &sheet = s.open(job);
    // Waits for the sheet's own load to fail, then sets the case's list over it.
    QTRY_COMPARE(s.model->repositories().kind(), RepositoryList::Kind::failed);
    AppModelTestAccess::setRepositories(*s.model, list);
    QTest::mouseClick(sheet.changeRepositoriesButton(), Qt::LeftButton);
    // Only a loaded list reaches the list area; the other kinds show their placeholders.
    if (list.kind() == RepositoryList::Kind::loaded)
        QVERIFY(s.waitForList());

    QCOMPARE(names(sheet.missingRepositories()), missing);
    MissingRepositoryList *missingList = sheet.picker()->missingList();
    QVERIFY(missingList->isVisible());
    QCOMPARE(missingList->status(), status);
    QCOMPARE(missingList->rows()->rowCount(), missing.size());
    for (int row = 0; row < missing.size(); ++row) {
        const QModelIndex index = missingList->rows()->index(row);
        QCOMPARE(index.data().toString(), missing.at(row));
        QCOMPARE(index.data(RepositoryListModel::StatusRole).toString(), status);
        // Missing repositories start ticked, since the job still holds them.
        QCOMPARE(index.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    }
    QVERIFY(sheet.picker()->removalNote()->isVisible());
    QCOMPARE(sheet.picker()->removalNote()->text(),
             u"Removing a repository leaves its existing copy in Dropbox."_s);
    // The data tag becomes part of the file name, with spaces turned into hyphens.
    s.shoot(u"missing-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));

    // Untick the first missing one (a-gone); the others stay in the saved backup.
    QListView *view = missingList->list();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(missingList->rows()->index(0)).center());
    // Row 0 is a-gone, id 98; unticking it removes the id from the draft.
    QVERIFY(!sheet.draft().selectedRepositoryIDs.contains(98));
    QCOMPARE(missingList->rows()->index(0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    QTest::mouseClick(sheet.doneButton(), Qt::LeftButton);
    QTest::mouseClick(sheet.saveChangesButton(), Qt::LeftButton);
    QTRY_VERIFY(!s.sheet);
    // The saved job keeps tools and Z-gone, sorted ignoring case.
    QCOMPARE(names(s.model->jobs().constFirst().repositories()),
             (QStringList{u"octocat/tools"_s, u"octocat/Z-gone"_s}));
}

void BackupSheetTest::pickerAreas_data()
{
    QTest::addColumn<bool>("token");
    QTest::addColumn<bool>("clientID");
    QTest::addColumn<bool>("slug");
    QTest::addColumn<QString>("state"); // what GitHub answers: list, none, fail, or hold (stays loading)
    QTest::addColumn<RepositoryPicker::Area>("area");

    QTest::newRow("sign-in") << false << true << true << u"list"_s << RepositoryPicker::Area::signIn;
    // No token and no client id, so the placeholder explains why instead of offering a button.
    QTest::newRow("sign-in unavailable")
        << false << false << true << u"list"_s << RepositoryPicker::Area::signIn;
    QTest::newRow("list") << true << true << true << u"list"_s << RepositoryPicker::Area::list;
    // Without a slug the list still loads; only the add-account button is hidden.
    QTest::newRow("list without slug") << true << true << false << u"list"_s << RepositoryPicker::Area::list;
    QTest::newRow("failed") << true << true << true << u"fail"_s << RepositoryPicker::Area::failed;
    QTest::newRow("install") << true << true << true << u"none"_s << RepositoryPicker::Area::install;
    QTest::newRow("install without slug")
        << true << true << false << u"none"_s << RepositoryPicker::Area::install;
    QTest::newRow("loading") << true << true << true << u"hold"_s << RepositoryPicker::Area::loading;
}

void BackupSheetTest::pickerAreas()
{
    QFETCH(bool, token);
    QFETCH(bool, clientID);
    QFETCH(bool, slug);
    QFETCH(QString, state);
    QFETCH(RepositoryPicker::Area, area);

    Sheet s({token, clientID, slug});
    if (state == u"list")
        setInstallations(s.github);
    else if (state == u"fail")
        s.github.failingPaths.insert(u"/user/installations"_s, 502);
    NewBackupSheet &sheet = s.open();
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
    RepositoryPicker *picker = sheet.picker();
    if (state == u"hold") {
        // Lets the sheet's first load end, then forces the loading state so the area stays there.
        QTRY_VERIFY(s.model->repositories().kind() != RepositoryList::Kind::loading);
        AppModelTestAccess::setRepositories(*s.model, RepositoryList::loading());
    }
    QVERIFY(s.waitForArea(area));

    switch (area) {
    case RepositoryPicker::Area::signIn:
        QCOMPARE(picker->areaWidget(), picker->signInPlaceholder());
        QCOMPARE(picker->signInPlaceholder()->title(), u"Sign In to GitHub"_s);
        QCOMPARE(picker->signInPlaceholder()->symbol(), u"person.badge.key"_s);
        // With a client id, Sign In asks the sheet's open callback for the sign-in window, and the
        // sheet stays open.
        if (clientID) {
            QCOMPARE(picker->signInPlaceholder()->description(),
                     u"Arklet needs your GitHub account to list repositories."_s);
            QVERIFY(picker->signInButton()->isVisible());
            QTest::mouseClick(picker->signInButton(), Qt::LeftButton);
            QCOMPARE(s.opened, QStringList{u"github-sign-in"_s});
            QVERIFY(sheet.isVisible());
        } else {
            QCOMPARE(picker->signInPlaceholder()->description(),
                     *s.model->configuration().gitHubSignInUnavailableMessage());
            QVERIFY(!picker->signInButton()->isVisible());
        }
        break;
    case RepositoryPicker::Area::list:
        QCOMPARE(s.shownNames(),
                 (QStringList{u"octo-org/api"_s, u"octo-org/web"_s, u"octocat/Café"_s, u"octocat/old"_s,
                              u"octocat/tools"_s}));
        QCOMPARE(picker->countLabel()->text(), u"5 shown of 5"_s);
        QCOMPARE(picker->selectShownButton()->text(), u"Select Shown"_s);
        QVERIFY(!picker->noResults()->isVisible());
        QCOMPARE(picker->refreshButton()->toolTip(), u"Refresh from GitHub"_s);
        QCOMPARE(picker->searchField()->placeholderText(), u"Search repositories"_s);
        // The add-account button is shown only when an app slug is configured.
        QCOMPARE(picker->addAccountButton()->isVisible(), slug);
        {
            // A row has a second line only for a summary ("octo-org/web" has none, "octocat/old" an empty
            // one).
            QListView *list = picker->list();
            const auto heightOf
                = [list](int row) { return list->visualRect(list->model()->index(row, 0)).height(); };
            // Rows 0 and 2 have summaries, row 1 has none and row 3 an empty one, so an empty
            // summary takes no second line.
            QVERIFY(heightOf(1) < heightOf(0));
            QCOMPARE(heightOf(3), heightOf(1));
            QCOMPARE(heightOf(2), heightOf(0));
            // The rows' check boxes start where the filter bar's owner menu starts.
            const QImage rows = list->viewport()->grab().toImage();
            const QRect first = list->visualRect(list->model()->index(0, 0));
            const QRgb background = rows.pixel(first.right() - 2, first.center().y());
            int leftmost = -1;
            for (int x = 0; x < first.width() / 2 && leftmost < 0; ++x) {
                for (int y = first.top(); y <= first.bottom() && leftmost < 0; ++y) {
                    if (qAbs(qGray(rows.pixel(x, y)) - qGray(background)) > 40)
                        leftmost = x;
                }
            }
            const int menuLeft = picker->ownerMenu()->mapTo(picker, QPoint(0, 0)).x();
            const int boxLeft = list->viewport()->mapTo(picker, QPoint(leftmost, 0)).x();
            // Both edges are mapped into picker coordinates, with one pixel of slack.
            QVERIFY2(qAbs(boxLeft - menuLeft) <= 1, qPrintable(u"%1 and %2"_s.arg(boxLeft).arg(menuLeft)));
        }
        break;
    case RepositoryPicker::Area::failed:
        QCOMPARE(picker->failedPlaceholder()->title(), u"Couldn’t Load Repositories"_s);
        QCOMPARE(picker->failedPlaceholder()->description(), u"GitHub answered with HTTP 502."_s);
        QVERIFY(picker->tryAgainButton()->isVisible());
        break;
    case RepositoryPicker::Area::install: {
        QCOMPARE(picker->installPlaceholder()->title(), u"Install Arklet on GitHub"_s);
        QString description
            = u"Arklet isn’t installed on your GitHub account or any of your organizations yet. "
              "Install it on GitHub and choose which repositories it may read."_s;
        // Without a slug, the configuration's unavailable message follows a blank line and the
        // install button is hidden; Check Again is shown either way.
        if (!slug)
            description += u"\n\n"_s + *s.model->configuration().gitHubAppInstallationUnavailableMessage();
        QCOMPARE(picker->installPlaceholder()->description(), description);
        QCOMPARE(picker->installButton()->isVisible(), slug);
        QVERIFY(picker->checkAgainButton()->isVisible());
        break;
    }
    case RepositoryPicker::Area::loading:
        QVERIFY(picker->loadingLabel()->isVisible());
        QCOMPARE(picker->loadingLabel()->text(), u"Loading repositories…"_s);
        break;
    }
    s.shoot(u"picker-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    // Leaves the forced loading state before the fixture is torn down.
    if (state == u"hold")
        AppModelTestAccess::setRepositories(*s.model, RepositoryList::failed(u"stopped"_s));
}

void BackupSheetTest::reloadButtons()
{
    Sheet s;
    s.github.failingPaths.insert(u"/user/installations"_s, 502);
    NewBackupSheet &sheet = s.open();
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
    QVERIFY(s.waitForArea(RepositoryPicker::Area::failed));
    // The failed load made exactly one request.
    QCOMPARE(s.listRequests(), 1);

    // "Try Again" forces a new load.
    s.github.failingPaths.clear();
    QTest::mouseClick(sheet.picker()->tryAgainButton(), Qt::LeftButton);
    // The server now answers with no installations, so Try Again lands on the install area.
    QVERIFY(s.waitForArea(RepositoryPicker::Area::install));
    QCOMPARE(s.listRequests(), 2);

    // "Check Again" too.
    setInstallations(s.github);
    QTest::mouseClick(sheet.picker()->checkAgainButton(), Qt::LeftButton);
    QVERIFY(s.waitForList());
    QCOMPARE(s.listRequests(), 3);

    // The refresh button reloads a loaded list; ticks and the filter survive.
    QVERIFY(s.clickRow(11));
    QTest::keyClicks(sheet.picker()->searchField(), u"oct"_s);
    // 14 is added on the server, and "oct" matches it, so it shows after the refresh without the
    // search being cleared.
    s.github.installations[0].repositories.append(repositoryObject(14, u"octocat/new"_s));
    QTest::mouseClick(sheet.picker()->refreshButton(), Qt::LeftButton);
    QTRY_COMPARE(s.listRequests(), 4);
    QTRY_VERIFY(s.shownNames().contains(u"octocat/new"_s));
    // The tick on 11 survives the reload.
    QCOMPARE(sheet.draft().selectedRepositoryIDs, QSet<qint64>{11});
    QCOMPARE(sheet.picker()->searchField()->text(), u"oct"_s);
}

void BackupSheetTest::filterNarrowsTheList()
{
    Sheet s;
    setInstallations(s.github);
    NewBackupSheet &sheet = s.open();
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
    QVERIFY(s.waitForList());
    RepositoryPicker *picker = sheet.picker();

    // The owners: "All owners", a separator, the signed-in user first (once the login is known), then the
    // others by login.
    QComboBox *owner = picker->ownerMenu();
    // Four items: All owners, a separator and the two owners. Before the login is known they sort
    // by login, so octo-org is at index 2.
    QCOMPARE(owner->count(), 4);
    QCOMPARE(owner->itemText(2), u"octo-org"_s);
    // Fetches the signed-in login from the fake server; the returned value is not needed.
    [[maybe_unused]] auto refresh = s.model->refreshGitHubLogin();
    QTRY_COMPARE(s.model->gitHubLogin(), std::optional(u"octocat"_s));
    QCOMPARE(owner->itemText(0), u"All owners"_s);
    QCOMPARE(owner->itemText(2), u"octocat"_s);
    QCOMPARE(owner->itemText(3), u"octo-org"_s);
    // Once the login is known, the signed-in user moves to the top of the owners and gets an icon.
    QVERIFY(!owner->itemIcon(2).isNull());

    // The search follows every keystroke, ignoring case and accents.
    QTest::keyClicks(picker->searchField(), u"caf"_s);
    QCOMPARE(sheet.filter().searchText, u"caf"_s);
    // The search ignores case and accents, so "caf" and "cafe" both match Café.
    QCOMPARE(s.shownNames(), QStringList{u"octocat/Café"_s});
    QTest::keyClicks(picker->searchField(), u"e"_s);
    QCOMPARE(s.shownNames(), QStringList{u"octocat/Café"_s});
    QCOMPARE(picker->countLabel()->text(), u"1 shown of 5"_s);
    s.shoot(u"picker-filtered"_s);

    // Words may match the summary.
    picker->searchField()->clear();
    // Each word may match the name or the summary: "tool" hits the name, and "ops" hits its
    // summary.
    QTest::keyClicks(picker->searchField(), u"tool ops"_s);
    QCOMPARE(s.shownNames(), QStringList{u"octocat/tools"_s});

    // Nothing matches: the placeholder names the search; nothing to select.
    picker->searchField()->clear();
    QTest::keyClicks(picker->searchField(), u"zzz"_s);
    QCOMPARE(s.shownNames(), QStringList());
    QVERIFY(picker->noResults()->isVisible());
    QCOMPARE(picker->noResultsTitle()->text(), u"No Results for “zzz”"_s);
    QVERIFY(!picker->selectShownButton()->isEnabled());
    QCOMPARE(picker->countLabel()->text(), u"0 shown of 5"_s);
    s.shoot(u"picker-no-results"_s);

    // The owner menu narrows by owner.
    picker->searchField()->clear();
    owner->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand, as a user's
    // choice would emit it.
    Q_EMIT owner->activated(3);
    QCOMPARE(sheet.filter().ownerLogin, std::optional(u"octo-org"_s));
    QCOMPARE(s.shownNames(), (QStringList{u"octo-org/api"_s, u"octo-org/web"_s}));
    owner->setCurrentIndex(0);
    Q_EMIT owner->activated(0);
    QCOMPARE(sheet.filter().ownerLogin, std::nullopt);
    QCOMPARE(s.shownNames().size(), 5);
}

void BackupSheetTest::selectShownLeavesHiddenAlone()
{
    Sheet s;
    setInstallations(s.github);
    NewBackupSheet &sheet = s.open();
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
    QVERIFY(s.waitForList());
    RepositoryPicker *picker = sheet.picker();
    QVERIFY(s.clickRow(11)); // octocat/tools, hidden below

    RepositoryFilter filter;
    filter.ownerLogin = u"octo-org"_s;
    // setFilter also moves the owner menu to that owner.
    sheet.setFilter(filter);
    QCOMPARE(picker->ownerMenu()->currentText(), u"octo-org"_s);
    // Select Shown ticks only the shown 21 and 22; 11 stays ticked even though it is hidden.
    QTest::mouseClick(picker->selectShownButton(), Qt::LeftButton);
    QCOMPARE(sheet.draft().selectedRepositoryIDs, (QSet<qint64>{11, 21, 22}));
    QCOMPARE(picker->selectShownButton()->text(), u"Deselect Shown"_s);
    QCOMPARE(sheet.selectionCount()->text(), u"3 selected"_s);
    s.shoot(u"picker-all-shown-selected"_s);

    // Unticking one shown turns it back into "Select Shown".
    QVERIFY(s.clickRow(21));
    // Once some shown row is unticked, the button reads Select Shown again.
    QCOMPARE(picker->selectShownButton()->text(), u"Select Shown"_s);
    // The first click ticks both shown rows again and the second unticks them, leaving only the
    // hidden 11.
    QTest::mouseClick(picker->selectShownButton(), Qt::LeftButton);
    QTest::mouseClick(picker->selectShownButton(), Qt::LeftButton);
    QCOMPARE(sheet.draft().selectedRepositoryIDs, QSet<qint64>{11});

    // "All owners" shows them all with their ticks.
    sheet.setFilter(RepositoryFilter());
    QCOMPARE(s.shownNames().size(), 5);
    const auto *rows = picker->rows();
    int ticked = 0;
    for (int row = 0; row < rows->rowCount(); ++row)
        ticked += rows->index(row).data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? 1 : 0;
    // Among all five rows, only 11 is ticked.
    QCOMPARE(ticked, 1);

    // An owner that owns nothing after a reload leaves the list empty, still chosen.
    filter.ownerLogin = u"gone-org"_s;
    sheet.setFilter(filter);
    QCOMPARE(s.shownNames(), QStringList());
    QCOMPARE(picker->ownerMenu()->currentText(), u"gone-org"_s);
    QVERIFY(picker->noResults()->isVisible());
}

void BackupSheetTest::returnFromInstallationPage()
{
    Sheet s;
    NewBackupSheet &sheet = s.open();
    // No installations were set, so the model reaches the no-installations state before Next.
    QTRY_COMPARE(s.model->repositories().kind(), RepositoryList::Kind::noInstallations);
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
    QVERIFY(s.waitForArea(RepositoryPicker::Area::install));
    const int before = s.listRequests();

    QTest::mouseClick(sheet.picker()->installButton(), Qt::LeftButton);
    QCOMPARE(s.env.openedUrls(), QList<QUrl>{*s.model->configuration().gitHubAppInstallationURL()});
    // Opening the install page arms a one-time reload for when the app becomes active again.
    QVERIFY(sheet.refreshOnReturnFromGitHub());

    // Back while the destination step is shown: nothing, and the flag stays.
    QTest::mouseClick(sheet.backButton(), Qt::LeftButton);
    // Emitting the signal directly acts as the app coming back to the front.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Gives any triggered request time to start before counting.
    QTest::qWait(50);
    QCOMPARE(s.listRequests(), before);
    QVERIFY(sheet.refreshOnReturnFromGitHub());

    // Back while the repositories step is shown: one forced reload.
    setInstallations(s.github);
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
    // Inactive and then active on the repositories step uses up the flag with one forced reload.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QVERIFY(!sheet.refreshOnReturnFromGitHub());
    QVERIFY(s.waitForList());
    // A further activation without the flag does not reload.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTest::qWait(50);
    QCOMPARE(s.listRequests(), before + 1);

    // "Add Account or Repositories…" sets the flag too; a loaded list is reloaded on return.
    QTest::mouseClick(sheet.picker()->addAccountButton(), Qt::LeftButton);
    QCOMPARE(s.env.openedUrls().size(), 2);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTRY_COMPARE(s.listRequests(), before + 2);
}

void BackupSheetTest::loadsWhenTheListBecomesIdle()
{
    Sheet s;
    setInstallations(s.github);
    NewBackupSheet &sheet = s.open();
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
    QVERIFY(s.waitForList());
    QCOMPARE(s.listRequests(), 1);
    // The model returns the list to idle on a sign-in or sign-out; the sheet loads again.
    AppModelTestAccess::setRepositories(*s.model, RepositoryList::idle());
    // Going idle while the repositories step is shown makes the sheet request the list again.
    QTRY_COMPARE(s.listRequests(), 2);
    QVERIFY(s.waitForList());
}

void BackupSheetTest::signInWhileTheSheetIsOpen()
{
    // No stored token, so the picker starts on the sign-in area.
    Sheet s(Options{.token = false});
    setInstallations(s.github);
    // The user confirms the code on GitHub after one poll.
    s.github.deviceFlow.pendingPolls = 1;
    NewBackupSheet &sheet = s.open();
    QTest::keyClicks(sheet.nameField(), u"Work"_s);
    QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
    RepositoryPicker *picker = sheet.picker();
    QCOMPARE(picker->area(), RepositoryPicker::Area::signIn);
    s.shoot(u"sign-in-while-open-1-signed-out"_s);

    // Every area the picker shows from now on; the progress indicator pictured as it appears.
    QList<RepositoryPicker::Area> areas;
    auto *stack = qobject_cast<QStackedWidget *>(picker->areaWidget()->parentWidget());
    QVERIFY(stack);
    // Records every area switch from here on; the picker is the connection's context.
    connect(stack, &QStackedWidget::currentChanged, picker, [&areas, &s, picker] {
        areas.append(picker->area());
        if (picker->area() != RepositoryPicker::Area::loading)
            return;
        // The loading area is captured the moment it appears, since it may last only briefly.
        saveScreenshot(s.sheet.data(), testName, u"sign-in-while-open-2-loading"_s);
    });

    // "Sign In…" opens the sign-in window as the application does; the sheet stays open meanwhile.
    WindowRegistry registry(nullptr);
    // The factory builds the sign-in view on the same model, so signing in there updates the open
    // sheet.
    registry.setContentFactory(WindowRegistry::gitHubSignInWindow,
                               [&s] { return new GitHubSignInView(*s.model); });
    QTest::mouseClick(picker->signInButton(), Qt::LeftButton);
    QCOMPARE(s.opened, QStringList{WindowRegistry::gitHubSignInWindow});
    // Opens the window id that the sheet asked for, as the application's callback would.
    QWidget *window = registry.open(s.opened.last());
    QVERIFY(window);
    auto *signIn = window->findChild<GitHubSignInView *>();
    QVERIFY(signIn);
    // Get Code starts the device flow; the server confirms after one pending poll.
    QTest::mouseClick(shownButton(signIn, u"Get Code"_s), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(s.model->gitHubSignIn(), GitHubSignIn::signedIn(u"octocat"_s), timeout);
    QVERIFY(saveScreenshot(window, testName, u"sign-in-while-open-window"_s));

    // From the sign-in placeholder through the progress indicator to the list, with one list request.
    QVERIFY(s.waitForList());
    // Signing in leads straight to loading and then to the list, with a single list request.
    QCOMPARE(areas, (QList{RepositoryPicker::Area::loading, RepositoryPicker::Area::list}));
    QCOMPARE(s.listRequests(), 1);
    QCOMPARE(s.shownNames().size(), 5);
    QVERIFY(sheet.isVisible());
    QCOMPARE(sheet.step(), NewBackupSheet::Step::repositories);
    QCOMPARE(sheet.draft().name, u"Work"_s);
    s.shoot(u"sign-in-while-open-3-list"_s);
    // Takes a dark-palette shot, then restores the light palette for the rest of the test.
    QApplication::setPalette(darkPalette());
    s.shoot(u"sign-in-while-open-3-list-dark"_s);
    QApplication::setPalette(lightPalette());
    QVERIFY(s.clickRow(22));
    QCOMPARE(sheet.selectionCount()->text(), u"1 selected"_s);
    // A short wait shows that a tick does not trigger another request.
    QTest::qWait(50);
    QCOMPARE(s.listRequests(), 1);
}

// The widgets need a full GUI application.
QTEST_MAIN(BackupSheetTest)
#include "backupsheettest.moc"
