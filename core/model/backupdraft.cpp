/*
 * Holds the editor's working copy of a backup and turns it into a BackupJob. The selection is a
 * set of repository ids that the editor toggles. makeJob resolves those ids against the freshly
 * loaded list and the existing job's stored repositories. It checks the selection first and the
 * folder second, and it fills an empty name with the first free "Backup N".
 */
#include "backupdraft.h"

#include "model/backupdrafterror.h"
#include "platform/textcompare.h"

using namespace Qt::StringLiterals;

namespace arklet {

BackupDraft::BackupDraft(QString name, QSet<qint64> selectedRepositoryIDs, CloudProvider provider,
                         QString folderPath)
    : name(std::move(name))
    , selectedRepositoryIDs(std::move(selectedRepositoryIDs))
    , provider(provider)
    , folderPath(std::move(folderPath))
{ }

BackupDraft::BackupDraft(const BackupJob &job)
    : name(job.name())
    , provider(job.destination().provider)
    , folderPath(job.destination().folderPath)
{
    // The folder is copied as stored, so makeJob normalises it again when the draft is saved.
    for (const auto &repository : job.repositories())
        selectedRepositoryIDs.insert(repository.id);
}

QString BackupDraft::defaultFolderPath()
{
    return u"/Backups"_s;
}

void BackupDraft::toggleRepository(qint64 id)
{
    // remove reports whether the id was present; when it was not, the id is added, so one call
    // flips its membership.
    if (!selectedRepositoryIDs.remove(id))
        selectedRepositoryIDs.insert(id);
}

void BackupDraft::setSelected(const QList<qint64> &ids, bool selected)
{
    for (const qint64 id : ids) {
        if (selected)
            selectedRepositoryIDs.insert(id);
        else
            selectedRepositoryIDs.remove(id);
    }
}

BackupJob BackupDraft::makeJob(const QList<Repository> &repositories,
                               const std::optional<BackupJob> &existing, const QSet<QString> &existingNames,
                               const QDateTime &now) const
{
    QSet<qint64> listedIDs;
    for (const auto &repository : repositories)
        listedIDs.insert(repository.id());

    // Stored repositories the list does not show keep their stored fields; listed ones take the
    // list's values.
    QList<RepositoryRef> candidates;
    if (existing) {
        for (const auto &stored : existing->repositories()) {
            if (!listedIDs.contains(stored.id))
                candidates.append(stored);
        }
    }
    // Listed repositories come after the stored ones; stored repositories that the list shows were
    // skipped above, so the listed version is the one kept.
    for (const auto &repository : repositories)
        candidates.append(repositoryRef(repository));

    QList<RepositoryRef> selected;
    for (const auto &candidate : std::as_const(candidates)) {
        if (selectedRepositoryIDs.contains(candidate.id))
            selected.append(candidate);
    }
    // Sorting by full name makes the job's order independent of the list order and the order of
    // selection.
    LocalizedStandardOrder().sort(selected, [](const RepositoryRef &ref) { return ref.fullName; });
    // This check runs before the folder is normalised, so an empty selection is reported even when
    // the folder is also invalid.
    if (selected.isEmpty())
        throw BackupDraftError::noRepositories();

    const QString folder = BackupDestination::normalizedFolderPath(folderPath);
    QString jobName = name.trimmed();
    // A name of only whitespace also falls back to the default name.
    if (jobName.isEmpty())
        jobName = defaultName(existingNames);

    // A new job gets a fresh UUID and `now` as its creation date, with no last run.
    if (!existing)
        return BackupJob(QUuid::createUuid(), jobName, selected, BackupDestination{provider, folder}, now);
    // A replacement keeps the id, the creation date and the saved copies. The last run is kept
    // only when the normalised folder equals the stored one. Example: stored "/Backups" and typed
    // "Backups/" normalise to the same path, so the run survives.
    return BackupJob(existing->id(), jobName, selected, BackupDestination{provider, folder},
                     existing->createdAt(), existing->lastRunIfFolder(folder), existing->lastSavedCopies());
}

QString BackupDraft::defaultName(const QSet<QString> &existingNames)
{
    // Ends because the set is finite. Example: {"Backup 1", "Backup 3"} gives "Backup 2".
    for (qint64 number = 1;; ++number) {
        QString candidate = u"Backup "_s + QString::number(number);
        if (!existingNames.contains(candidate))
            return candidate;
    }
}

} // namespace arklet
