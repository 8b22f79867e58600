/*
 * Tests BackupDraft, the editable state of a backup before it becomes a job. The tests cover
 * toggling and equality of the draft, default names, and makeJob, which turns a draft, the fetched
 * repository list, an optional existing job and the names already taken into a BackupJob. The
 * listed helper builds Repository values as the fetched list holds them; stored builds the
 * RepositoryRef a saved job keeps; storedJob gives one job with a last run and saved copies that
 * an edit must carry. The failure cases check which exception makeJob throws first and that
 * neither the draft nor the existing job changes.
 */
#include "model/backupdraft.h"

#include "model/backupdrafterror.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace arklet;

namespace {

// Parses ISO 8601 text and converts the result to UTC, so every timestamp the tests build or
// compare has the same time spec.
QDateTime utc(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODate).toUTC();
}

// Builds a Repository as the fetched list would hold it. The text before the first slash is the
// owner login and everything after it is the short name, so "o/a" gives login "o" and name "a".
// The clone URL comes from the full name, and the owner is always a user.
Repository listed(qint64 id, const QString &fullName, bool isPrivate = false)
{
    const QString login = fullName.section(u'/', 0, 0);
    const QString name = fullName.section(u'/', 1);
    return Repository(id, name, fullName, RepositoryOwner(login, RepositoryOwner::Kind::user), isPrivate,
                      false, QUrl(u"https://github.com/"_s + fullName + u".git"_s), std::nullopt);
}

// Because this is repositoryRef(listed(...)), a stored entry and a listed one with equal id, full
// name and privacy compare equal, and the edit tests rely on that.
RepositoryRef stored(qint64 id, const QString &fullName, bool isPrivate = false)
{
    return repositoryRef(listed(id, fullName, isPrivate));
}

// Keeps the references' order, so tests can assert the order makeJob produced.
QList<qint64> ids(const QList<RepositoryRef> &references)
{
    QList<qint64> result;
    for (const auto &reference : references)
        result.append(reference.id);
    return result;
}

// Creation time of storedJob. It differs from now, so the edit tests can tell whether makeJob kept
// createdAt or replaced it with the current time.
const QDateTime created = utc(u"2026-01-02T03:04:05Z"_s);
// The current time given to every makeJob call; a new job must take it as createdAt.
const QDateTime now = utc(u"2026-04-01T12:00:00Z"_s);

// Receipts differ only by path and time; the size is fixed because no test reads it.
UploadReceipt receipt(const QString &path, const QString &savedAt)
{
    return UploadReceipt{path, 100, utc(savedAt)};
}

// A backup of o/a and o/b in /Backups whose last run saved o/a; the saved copies also know an older o/b.
BackupJob storedJob()
{
    // The run records one outcome per repository id: o/a saved with a receipt inside the run's
    // time span, o/b failed.
    const BackupRun run{
        utc(u"2026-03-01T10:00:00Z"_s),
        utc(u"2026-03-01T10:05:00Z"_s),
        {{1, u"o/a"_s, BackupOutcome::saved(receipt(u"/Backups/o/a.bundle"_s, u"2026-03-01T10:01:00Z"_s)),
          std::nullopt},
         {2, u"o/b"_s, BackupOutcome::failed(u"It failed."_s), std::nullopt}}};
    const SavedCopies copies{
        {u"/backups/o/b.bundle"_s, receipt(u"/Backups/o/b.bundle"_s, u"2026-02-01T09:00:00Z"_s)}};
    // A fixed id, so each storedJob() call returns an equal job and the failures test can compare
    // values before and after. The folder equals BackupDraft::defaultFolderPath().
    return BackupJob(QUuid::fromString(u"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B"_s), u"Work"_s,
                     {stored(1, u"o/a"_s), stored(2, u"o/b"_s)},
                     BackupDestination{CloudProvider::dropbox, u"/Backups"_s}, created, run, copies);
}

} // namespace

class BackupDraftTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all tests and sets the default locale, so results do not follow the
    // machine's locale.
    void initTestCase() { QLocale::setDefault(QLocale(u"en_US"_s)); }

    void selection()
    {
        BackupDraft draft(u"x"_s, {1, 2}, CloudProvider::dropbox, BackupDraft::defaultFolderPath());
        const BackupDraft before = draft;
        // Toggling adds an id that is absent and removes one that is present, so a second toggle
        // of 3 restores a draft equal to the copy taken before.
        draft.toggleRepository(3);
        QCOMPARE(draft.selectedRepositoryIDs, (QSet<qint64>{1, 2, 3}));
        draft.toggleRepository(3);
        QCOMPARE(draft, before);
        draft.toggleRepository(1);
        QCOMPARE(draft.selectedRepositoryIDs, (QSet<qint64>{2}));

        // Adding ids already selected, such as 2, changes nothing; removing ids that are not
        // selected, such as 9, is ignored.
        draft.setSelected({4, 5, 2}, true);
        QCOMPARE(draft.selectedRepositoryIDs, (QSet<qint64>{2, 4, 5}));
        draft.setSelected({4, 9}, false);
        QCOMPARE(draft.selectedRepositoryIDs, (QSet<qint64>{2, 5}));
        QVERIFY(draft.hasSelection());
        draft.setSelected({2, 5}, false);
        QVERIFY(!draft.hasSelection());
        QCOMPARE(BackupDraft::defaultFolderPath(), u"/Backups"_s);
    }

    void draftOfExistingBackup()
    {
        // A draft built from a job takes its name, the ids of its repositories, its provider and
        // its folder text.
        const BackupDraft draft(storedJob());
        QCOMPARE(draft, BackupDraft(u"Work"_s, {1, 2}, CloudProvider::dropbox, u"/Backups"_s));
        QVERIFY(draft != BackupDraft(u"Work"_s, {1}, CloudProvider::dropbox, u"/Backups"_s));
        // The folder is compared as text: a trailing slash makes the drafts differ, so the draft
        // itself does not normalise the path.
        QVERIFY(draft != BackupDraft(u"Work"_s, {1, 2}, CloudProvider::dropbox, u"/Backups/"_s));
    }

    // A typed name is trimmed and then used even when another backup already has it. A blank name
    // becomes "Backup N" with the smallest N, starting at 1, that is not among existingNames. The
    // check is on exact text, so "backup 1", "Backup 01" and "Backup 1 " do not take number 1.
    // With 1 through 10 taken, the next name is "Backup 11".
    void defaultName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QSet<QString>>("existingNames");
        QTest::addColumn<QString>("expected");
        QTest::newRow("typed name trimmed") << u"  Work \n"_s << QSet<QString>{u"Work"_s} << u"Work"_s;
        QTest::newRow("empty, none taken") << QString() << QSet<QString>() << u"Backup 1"_s;
        QTest::newRow("blank fills the gap")
            << u" \t\n"_s << QSet<QString>{u"Backup 1"_s, u"Backup 3"_s} << u"Backup 2"_s;
        QTest::newRow("after a run") << QString() << QSet<QString>{u"Backup 2"_s, u"Backup 1"_s}
                                     << u"Backup 3"_s;
        QTest::newRow("exact text only")
            << QString() << QSet<QString>{u"backup 1"_s, u"Backup 1 "_s, u"Backup 01"_s, u"Backup  1"_s}
            << u"Backup 1"_s;
        QTest::newRow("past ten") << QString()
                                  << QSet<QString>{u"Backup 1"_s, u"Backup 2"_s, u"Backup 3"_s, u"Backup 4"_s,
                                                   u"Backup 5"_s, u"Backup 6"_s, u"Backup 7"_s, u"Backup 8"_s,
                                                   u"Backup 9"_s, u"Backup 10"_s}
                                  << u"Backup 11"_s;
    }

    void defaultName()
    {
        QFETCH(QString, typed);
        QFETCH(QSet<QString>, existingNames);
        QFETCH(QString, expected);
        const BackupDraft draft(typed, {1}, CloudProvider::dropbox, u"/Backups"_s);
        // The name is read from the job that makeJob builds, so the rule is checked end to end and
        // not only in the static helper.
        QCOMPARE(draft.makeJob({listed(1, u"o/a"_s)}, std::nullopt, existingNames, now).name(), expected);
        // The static default applies only to blank input; a typed name never reaches it.
        if (typed.trimmed().isEmpty())
            QCOMPARE(BackupDraft::defaultName(existingNames), expected);
    }

    void newBackup()
    {
        // The folder " Backups/ Work /" becomes "/Backups/Work": each segment is trimmed, empty
        // segments are dropped and a leading slash is added.
        const BackupDraft draft(QString(), {1, 3}, CloudProvider::dropbox, u" Backups/ Work /"_s);
        const QList<Repository> list{listed(1, u"o/a"_s), listed(2, u"o/b"_s), listed(3, u"o/c"_s, true)};
        const BackupJob job = draft.makeJob(list, std::nullopt, {}, now);
        QVERIFY(!job.id().isNull());
        QCOMPARE(job.name(), u"Backup 1"_s);
        // Only selected ids present in the list are taken; id 2 is listed but not selected.
        QCOMPARE(job.repositories(), (QList<RepositoryRef>{repositoryRef(list[0]), repositoryRef(list[2])}));
        QCOMPARE(job.destination(), (BackupDestination{CloudProvider::dropbox, u"/Backups/Work"_s}));
        QCOMPARE(job.createdAt(), now);
        QCOMPARE(job.lastRun(), std::nullopt);
        QVERIFY(job.lastSavedCopies().isEmpty());
        // Each new job gets a fresh id, so two calls with equal input still give different ids.
        QVERIFY(draft.makeJob(list, std::nullopt, {}, now).id() != job.id());
    }

    // Repositories are ordered by full name ignoring case, so "A/y" comes before "a/z" (y precedes
    // z) and both come before "b/x". Runs of digits compare by value, so repo2 precedes repo10.
    // Names that are fully equal keep the list's order, so 5 stays before 4.
    void repositoryOrder_data()
    {
        QTest::addColumn<QList<Repository>>("list");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("case only between equal names")
            << QList<Repository>{listed(1, u"b/x"_s), listed(2, u"a/z"_s), listed(3, u"A/y"_s)}
            << QList<qint64>{3, 2, 1};
        QTest::newRow("numbers by value")
            << QList<Repository>{listed(1, u"o/repo10"_s), listed(2, u"o/repo2"_s)} << QList<qint64>{2, 1};
        QTest::newRow("equal names keep list order")
            << QList<Repository>{listed(5, u"o/same"_s), listed(4, u"o/same"_s), listed(3, u"a/first"_s)}
            << QList<qint64>{3, 5, 4};
    }

    void repositoryOrder()
    {
        QFETCH(QList<Repository>, list);
        QFETCH(QList<qint64>, expected);
        QSet<qint64> all;
        for (const auto &repository : list)
            all.insert(repository.id());
        // Every listed id is selected and the root folder is used, so only the order can differ.
        const BackupDraft draft(u"n"_s, all, CloudProvider::dropbox, u"/"_s);
        QCOMPARE(ids(draft.makeJob(list, std::nullopt, {}, now).repositories()), expected);
    }

    void editWhileListFailedToLoad()
    {
        // o/b unticked; an id that matches nothing is ignored.
        BackupJob existing = storedJob();
        // The stored order 3, 1, 2 is not kept. With an empty list, the selected stored references
        // are carried as stored (o/a keeps its private flag) and sorted by name, which gives o/a
        // then o/c.
        existing.setRepositories({stored(3, u"o/c"_s), stored(1, u"o/a"_s, true), stored(2, u"o/b"_s)});
        const BackupDraft draft(u"Work"_s, {1, 3, 99}, CloudProvider::dropbox, u"/Backups"_s);
        const BackupJob job = draft.makeJob({}, existing, {}, now);
        QCOMPARE(job.repositories(), (QList<RepositoryRef>{stored(1, u"o/a"_s, true), stored(3, u"o/c"_s)}));
    }

    void listedValuesReplaceStoredOnes()
    {
        BackupJob existing = storedJob();
        // Id 7 is stored under an old name. The listed entry with id 7 replaces it, and "new/name"
        // sorts before "o/a".
        existing.setRepositories({stored(1, u"o/a"_s), stored(2, u"o/b"_s), stored(7, u"old/name"_s, false)});
        const QList<Repository> list{listed(7, u"new/name"_s, true), listed(2, u"o/b"_s)};
        const BackupDraft draft(u"Work"_s, {1, 2, 7}, CloudProvider::dropbox, u"/Backups"_s);
        const BackupJob job = draft.makeJob(list, existing, {}, now);
        // o/a is carried with its stored fields; o/b and new/name come from the list.
        QCOMPARE(job.repositories(),
                 (QList<RepositoryRef>{repositoryRef(list[0]), stored(1, u"o/a"_s), repositoryRef(list[1])}));
        QCOMPARE(job.repositories().first().ownerLogin, u"new"_s);
        QVERIFY(job.repositories().first().isPrivate);
    }

    void equalNamesCarriedBeforeListed()
    {
        BackupJob existing = storedJob();
        // Two repositories share one full name; the one carried from the stored job is placed
        // before the listed one.
        existing.setRepositories({stored(8, u"o/same"_s)});
        const BackupDraft draft(u"Work"_s, {8, 9}, CloudProvider::dropbox, u"/Backups"_s);
        QCOMPARE(ids(draft.makeJob({listed(9, u"o/same"_s)}, existing, {}, now).repositories()),
                 (QList<qint64>{8, 9}));
    }

    // The folder is normalised, then compared with the stored folder as exact text: " Backups/ "
    // still matches "/Backups", but "/backups" does not. The last run is kept only on a match; the
    // saved copies are kept in every row.
    void editKeepsItsPast_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expectedFolder");
        QTest::addColumn<bool>("keepsLastRun");
        QTest::newRow("same folder") << u"/Backups"_s << u"/Backups"_s << true;
        QTest::newRow("same folder as typed differently") << u" Backups/ "_s << u"/Backups"_s << true;
        QTest::newRow("other folder") << u"/Archive"_s << u"/Archive"_s << false;
        QTest::newRow("other letter case") << u"/backups"_s << u"/backups"_s << false;
    }

    void editKeepsItsPast()
    {
        QFETCH(QString, folder);
        QFETCH(QString, expectedFolder);
        QFETCH(bool, keepsLastRun);
        const BackupJob existing = storedJob();
        const BackupDraft draft(QString(), {1, 2}, CloudProvider::dropbox, folder);
        // The editor leaves this backup's own name out, so it does not block the default name.
        const BackupJob job = draft.makeJob({listed(1, u"o/a"_s)}, existing, {u"Backup 1"_s}, now);
        // Editing keeps the existing id and creation time instead of taking new ones.
        QCOMPARE(job.id(), existing.id());
        QCOMPARE(job.createdAt(), created);
        QCOMPARE(job.name(), u"Backup 2"_s);
        QCOMPARE(job.destination().folderPath, expectedFolder);
        QCOMPARE(job.lastSavedCopies(), existing.lastSavedCopies());
        QCOMPARE(job.lastSavedCopies().size(), 2);
        if (keepsLastRun)
            QCOMPARE(job.lastRun(), existing.lastRun());
        else
            QCOMPARE(job.lastRun(), std::nullopt);
    }

    // Every row in which no repository resolves expects the same message, even when the folder is
    // also invalid, because the repository check comes first. The folder message quotes the text
    // as typed, blanks included.
    void failures_data()
    {
        QTest::addColumn<QSet<qint64>>("selected");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        const QString noRepositories = u"Select at least one repository."_s;
        QTest::newRow("nothing selected") << QSet<qint64>() << u"/Backups"_s << noRepositories;
        QTest::newRow("only ids of nothing") << QSet<qint64>{42, 43} << u"/Backups"_s << noRepositories;
        QTest::newRow("repositories before folder") << QSet<qint64>{42} << u"a/../b"_s << noRepositories;
        QTest::newRow("invalid folder")
            << QSet<qint64>{1} << u" a/./b "_s
            << u"Folder “ a/./b ” is not a valid path. Use names separated by “/”, "
               u"without “.” or “..”."_s;
    }

    void failures()
    {
        QFETCH(QSet<qint64>, selected);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        const BackupJob existing = storedJob();
        const BackupJob existingBefore = existing;
        const BackupDraft draft(u"Name"_s, selected, CloudProvider::dropbox, folder);
        const BackupDraft draftBefore = draft;
        // Any other message means the folder check is expected to fail.
        const bool draftFault = message == u"Select at least one repository."_s;
        // Both paths run: a new backup, then an edit of storedJob.
        for (const bool editing : {false, true}) {
            try {
                draft.makeJob({listed(1, u"o/a"_s)}, editing ? std::optional(existing) : std::nullopt, {},
                              now);
                // Reached only if makeJob returns instead of throwing.
                QFAIL("made a job");
            } catch (const BackupDraftError &error) {
                QVERIFY(draftFault);
                QCOMPARE(error, BackupDraftError::noRepositories());
                QCOMPARE(error.description(), message);
            } catch (const BackupDestinationError &error) {
                QVERIFY(!draftFault);
                QCOMPARE(error, BackupDestinationError::invalidFolder(folder));
                QCOMPARE(error.description(), message);
            }
        }
        // A failed makeJob leaves both the draft and the existing job unchanged.
        QCOMPARE(draft, draftBefore);
        QCOMPARE(existing, existingBefore);
    }
};

// Only model code runs here, so the test needs no GUI application.
QTEST_GUILESS_MAIN(BackupDraftTest)
#include "backupdrafttest.moc"
