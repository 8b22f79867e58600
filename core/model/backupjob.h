#pragma once

#include "model/backupdestination.h"
#include "model/backuprun.h"
#include "model/repositoryref.h"
#include "model/uploadreceipt.h"
#include "platform/jsoncoding.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>

namespace arklet {

/// Newest known saved copy per remote path, keyed by the receipt's remotePath lower-cased.
using SavedCopies = QMap<QString, UploadReceipt>;

/// One backup: which repositories go where, its last sync and the copies known to be saved.
class BackupJob
{
public:
    /// Stores the values, then merges the last run's saved receipts into `lastSavedCopies`.
    BackupJob(QUuid id, QString name, QList<RepositoryRef> repositories, BackupDestination destination,
              QDateTime createdAt, std::optional<BackupRun> lastRun = std::nullopt,
              SavedCopies lastSavedCopies = {});

    QUuid id() const { return m_id; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    /// A sync handles them in this order.
    const QList<RepositoryRef> &repositories() const { return m_repositories; }
    void setRepositories(const QList<RepositoryRef> &repositories) { m_repositories = repositories; }
    const BackupDestination &destination() const { return m_destination; }
    void setDestination(const BackupDestination &destination) { m_destination = destination; }
    QDateTime createdAt() const { return m_createdAt; }

    const std::optional<BackupRun> &lastRun() const { return m_lastRun; }
    /// Also merges the run's saved receipts; never removes saved copies.
    void setLastRun(const std::optional<BackupRun> &run);
    /// The last run while `folderPath` still equals the destination's folder (as text), else nothing.
    std::optional<BackupRun> lastRunIfFolder(const QString &folderPath) const;

    const SavedCopies &lastSavedCopies() const { return m_lastSavedCopies; }
    /// Keeps per lower-cased path the receipt with the latest savedAt; returns whether anything changed.
    bool recordSavedCopies(const QList<BackupRun> &runs);

    /// Whether a copy of the repository can be expected in the cloud.
    bool canDownload(const RepositoryRef &repository) const;

    QJsonObject toJson(DateCoding dates) const;
    static BackupJob fromJson(const JsonField &field);

    bool operator==(const BackupJob &) const = default;

private:
    QUuid m_id;
    QString m_name;
    QList<RepositoryRef> m_repositories;
    BackupDestination m_destination;
    QDateTime m_createdAt;
    std::optional<BackupRun> m_lastRun;
    SavedCopies m_lastSavedCopies;
};

size_t qHash(const BackupJob &job, size_t seed = 0) noexcept;

} // namespace arklet
