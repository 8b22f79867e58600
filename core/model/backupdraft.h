#pragma once

#include "model/backupjob.h"
#include "model/cloudprovider.h"
#include "model/repository.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace arklet {

/// What the backup editor works on: the name, the chosen repositories and the folder as the user typed
/// them. makeJob turns it into a backup.
struct BackupDraft
{
    BackupDraft() = default;
    BackupDraft(QString name, QSet<qint64> selectedRepositoryIDs, CloudProvider provider, QString folderPath);
    /// The draft of an existing backup.
    explicit BackupDraft(const BackupJob &job);

    /// The folder the editor suggests: "/Backups".
    static QString defaultFolderPath();

    /// As typed; may be empty.
    QString name;
    /// GitHub repository ids; may hold ids that the current list does not show.
    QSet<qint64> selectedRepositoryIDs;
    CloudProvider provider = CloudProvider::dropbox;
    /// As typed; normalised only when a job is made.
    QString folderPath;

    void toggleRepository(qint64 id);
    void setSelected(const QList<qint64> &ids, bool selected);
    bool hasSelection() const { return !selectedRepositoryIDs.isEmpty(); }

    /// The backup this draft describes: a new one, or the replacement of `existing`. `repositories` is the
    /// list loaded from GitHub (empty when none is loaded); `existingNames` are the names of the other
    /// backups. Throws BackupDraftError, then BackupDestinationError; changes nothing either way.
    BackupJob makeJob(const QList<Repository> &repositories, const std::optional<BackupJob> &existing,
                      const QSet<QString> &existingNames, const QDateTime &now) const;

    /// "Backup N" with the smallest N ≥ 1 that is not in `existingNames` (exact text comparison).
    static QString defaultName(const QSet<QString> &existingNames);

    friend bool operator==(const BackupDraft &, const BackupDraft &) = default;
};

} // namespace arklet
