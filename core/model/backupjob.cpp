/*
 * Holds a backup job's settings, its last run and, for each cloud path, the newest upload receipt,
 * and codes all of it as JSON. The constructor and setLastRun both pass the last run's receipts
 * through recordSavedCopies, so the saved-copies map always holds those receipts or newer ones.
 * canDownload reads that map to decide whether a repository still has a copy in the cloud when its
 * last run did not save one.
 */
#include "backupjob.h"

#include "platform/uuidtext.h"

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
QList<BackupRun> runsOf(const std::optional<BackupRun> &run)
{
    return run ? QList<BackupRun>{*run} : QList<BackupRun>{};
}
} // namespace

BackupJob::BackupJob(QUuid id, QString name, QList<RepositoryRef> repositories, BackupDestination destination,
                     QDateTime createdAt, std::optional<BackupRun> lastRun, SavedCopies lastSavedCopies)
    : m_id(id)
    , m_name(std::move(name))
    , m_repositories(std::move(repositories))
    , m_destination(std::move(destination))
    , m_createdAt(std::move(createdAt))
    , m_lastRun(std::move(lastRun))
    , m_lastSavedCopies(std::move(lastSavedCopies))
{
    // Also runs on construction, so a saved-copies map that was stored or passed in is brought up
    // to date with the last run's receipts.
    recordSavedCopies(runsOf(m_lastRun));
}

void BackupJob::setLastRun(const std::optional<BackupRun> &run)
{
    m_lastRun = run;
    recordSavedCopies(runsOf(m_lastRun));
}

std::optional<BackupRun> BackupJob::lastRunIfFolder(const QString &folderPath) const
{
    if (folderPath != m_destination.folderPath)
        return std::nullopt;
    return m_lastRun;
}

// Returns whether any entry was added or replaced. A receipt replaces the stored one only when it
// is strictly newer, so a receipt with an equal timestamp leaves the stored entry as it is.
bool BackupJob::recordSavedCopies(const QList<BackupRun> &runs)
{
    bool changed = false;
    for (const auto &run : runs) {
        for (const auto &result : run.results) {
            const auto *receipt = result.outcome.receipt();
            if (!receipt)
                continue;
            // QString::toLower is the locale-independent Unicode mapping.
            const auto key = receipt->remotePath.toLower();
            const auto stored = m_lastSavedCopies.constFind(key);
            if (stored != m_lastSavedCopies.cend() && stored->savedAt >= receipt->savedAt)
                continue;
            m_lastSavedCopies.insert(key, *receipt);
            changed = true;
        }
    }
    return changed;
}

bool BackupJob::canDownload(const RepositoryRef &repository) const
{
    // Without a last run, every repository counts as downloadable.
    if (!m_lastRun)
        return true;
    const auto result = m_lastRun->result(repository.id);
    // A repository the last run did not cover, or saved, counts as downloadable. Otherwise the
    // answer depends on an earlier receipt at its current remote path. Example: after a failed
    // run, destination "/Backups" gives "/backups/owner/name.bundle" after lowercasing, which
    // matches a stored key, so the result is true.
    if (!result || result->outcome.isSaved())
        return true;
    return m_lastSavedCopies.contains(m_destination.remotePath(repository).toLower());
}

QJsonObject BackupJob::toJson(DateCoding dates) const
{
    QJsonObject copies;
    for (auto it = m_lastSavedCopies.cbegin(); it != m_lastSavedCopies.cend(); ++it)
        copies.insert(it.key(), it->toJson(dates));
    QJsonObject object{
        {u"id"_s, uuidText(m_id)},
        {u"name"_s, m_name},
        {u"repositories"_s, encodeJsonList(m_repositories, dates)},
        {u"destination"_s, m_destination.toJson(dates)},
        {u"createdAt"_s, encodeDate(m_createdAt, dates)},
        {u"lastSavedCopies"_s, copies},
    };
    if (m_lastRun)
        object.insert(u"lastRun"_s, m_lastRun->toJson(dates));
    return object;
}

BackupJob BackupJob::fromJson(const JsonField &field)
{
    auto id = field.member(u"id"_s).uuid();
    auto name = field.member(u"name"_s).string();
    auto repositories = field.member(u"repositories"_s).list<RepositoryRef>();
    auto destination = BackupDestination::fromJson(field.member(u"destination"_s));
    auto createdAt = field.member(u"createdAt"_s).date();
    std::optional<BackupRun> lastRun;
    if (const auto run = field.optionalMember(u"lastRun"_s))
        lastRun = BackupRun::fromJson(*run);
    SavedCopies copies;
    // A missing "lastSavedCopies" gives an empty map. Keys are taken as stored, not lowercased
    // again, and the constructor then merges in the last run's receipts.
    if (const auto stored = field.optionalMember(u"lastSavedCopies"_s)) {
        const auto members = stored->object();
        for (auto it = members.begin(); it != members.end(); ++it)
            copies.insert(it.key(), UploadReceipt::fromJson(stored->member(it.key())));
    }
    return BackupJob(id, std::move(name), std::move(repositories), std::move(destination),
                     std::move(createdAt), std::move(lastRun), std::move(copies));
}

size_t qHash(const BackupJob &job, size_t seed) noexcept
{
    // The presence flag for the last run is hashed separately, so a job without a run hashes
    // differently from one whose run hashes to nothing. The repositories, the run and each key and
    // receipt of the saved copies are then folded into the seed in order.
    seed = qHashMulti(seed, job.id(), job.name(), job.destination(), job.createdAt(),
                      job.lastRun().has_value());
    seed = qHashRange(job.repositories().cbegin(), job.repositories().cend(), seed);
    if (job.lastRun())
        seed = qHash(*job.lastRun(), seed);
    const auto &copies = job.lastSavedCopies();
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        seed = qHashMulti(seed, it.key(), it.value());
    return seed;
}

} // namespace arklet
