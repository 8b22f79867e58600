/*
 * Reads and writes the backup list as a versioned JSON object, and when saving an edited job can
 * first seed that job's run history so its last run stays recorded.
 */
#include "jobstore.h"

#include "platform/filesystemerror.h"
#include "stores/runhistorystore.h"
#include "stores/storefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
const auto versionKey = u"version"_s;
const auto jobsKey = u"jobs"_s;
constexpr int currentVersion = 1;
} // namespace

JobStore::JobStore(QString filePath)
    : m_filePath(std::move(filePath))
{ }

JobStore::JobStore(const StoreLocation &location)
    : m_filePath(location.jobsFile())
{ }

QString JobStore::folder() const
{
    // The folder comes from the file path, so a store built from a bare path still gives the other
    // stores the right location.
    return QFileInfo(m_filePath).absolutePath();
}

QList<BackupJob> JobStore::load() const
{
    if (!storefiles::exists(m_filePath))
        return {};
    const JsonField stored(parseJson(storefiles::read(m_filePath)), DateCoding::iso8601);
    stored.member(versionKey).integer(); // required, any value
    return stored.member(jobsKey).list<BackupJob>();
}

void JobStore::save(const QList<BackupJob> &jobs) const
{
    // Always writes version 1, whatever version was loaded.
    const QJsonObject stored{{versionKey, currentVersion},
                             {jobsKey, encodeJsonList(jobs, DateCoding::iso8601)}};
    storefiles::writeAtomically(m_filePath, storefiles::prettyJson(stored));
}

std::exception_ptr JobStore::saveSeedingHistory(const QList<BackupJob> &jobs,
                                                const std::optional<BackupJob> &previous) const
{
    std::exception_ptr seedingFailure;
    // A job without a last run has nothing to seed, so no history file is created.
    if (previous && previous->lastRun()) {
        try {
            RunHistoryStore(location()).seedIfMissing(*previous);
        } catch (...) {
            seedingFailure = std::current_exception();
        }
    }
    save(jobs);
    return seedingFailure;
}

} // namespace arklet
