#include "runhistorystore.h"

#include "platform/filesystemerror.h"
#include "platform/uuidtext.h"
#include "stores/jobstore.h"
#include "stores/storefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// Guards every history file of the process; the helpers below run under it and never take it again.
std::mutex &historyLock()
{
    static std::mutex lock;
    return lock;
}

// Guards the history files against other processes (a second copy of the application): the mutex alone
// is per process, and two appends at once would each write back the history they read, losing runs.
// The kernel drops the lock with the process, so a crash leaves nothing stale behind.
class HistoryFileLock
{
public:
    // Without `create`, a missing parent folder means there is no history to guard.
    HistoryFileLock(const QString &directory, bool create)
    {
        const auto path = directory + u".lock"_s;
        const auto parent = QFileInfo(path).absolutePath();
        if (create)
            storefiles::createFolder(parent);
        else if (!QFileInfo(parent).isDir())
            return;
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw FileSystemError(FileSystemError::Operation::write, path,
                                  QString::fromLocal8Bit(std::strerror(errno)));
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            const auto reason = QString::fromLocal8Bit(std::strerror(errno));
            ::close(m_fd);
            throw FileSystemError(FileSystemError::Operation::write, path, reason);
        }
    }
    ~HistoryFileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HistoryFileLock(const HistoryFileLock &) = delete;
    HistoryFileLock &operator=(const HistoryFileLock &) = delete;

private:
    int m_fd = -1;
};

QList<BackupRun> fallbackHistory(const BackupJob &job)
{
    return job.lastRun() ? QList<BackupRun>{*job.lastRun()} : QList<BackupRun>{};
}

} // namespace

RunHistoryStore::RunHistoryStore(QString directory)
    : m_directory(std::move(directory))
{ }

RunHistoryStore::RunHistoryStore(const StoreLocation &location)
    : m_directory(location.runHistoryFolder())
{ }

QString RunHistoryStore::filePath(const QUuid &backupID) const
{
    return QDir(m_directory).filePath(uuidText(backupID) + u".json"_s);
}

QList<BackupRun> RunHistoryStore::runs(const BackupJob &job) const
{
    const std::lock_guard lock(historyLock());
    const HistoryFileLock fileLock(m_directory, false);
    return readHistory(job);
}

QList<BackupRun> RunHistoryStore::append(const BackupRun &run, const BackupJob &job) const
{
    const std::lock_guard lock(historyLock());
    const HistoryFileLock fileLock(m_directory, true);
    auto history = readHistory(job);
    if (history.size() >= maximumRuns)
        history.resize(maximumRuns - 1);
    history.prepend(run);
    writeHistory(job.id(), history);
    return history;
}

void RunHistoryStore::removeRuns(const QUuid &backupID) const
{
    const std::lock_guard lock(historyLock());
    const HistoryFileLock fileLock(m_directory, false);
    const auto path = filePath(backupID);
    if (!storefiles::exists(path))
        return;
    QFile file(path);
    if (!file.remove())
        throw FileSystemError(FileSystemError::Operation::remove, path, file.errorString());
}

void RunHistoryStore::seedIfMissing(const BackupJob &job) const
{
    const std::lock_guard lock(historyLock());
    if (!job.lastRun())
        return;
    const HistoryFileLock fileLock(m_directory, true);
    readHistory(job); // moves an undecodable file aside
    if (!storefiles::exists(filePath(job.id())))
        writeHistory(job.id(), {*job.lastRun()});
}

QList<BackupRun> RunHistoryStore::readHistory(const BackupJob &job) const
{
    const auto path = filePath(job.id());
    if (!storefiles::exists(path))
        return fallbackHistory(job);
    const auto data = storefiles::read(path);
    try {
        return decodeJsonList<BackupRun>(parseJson(data), DateCoding::secondsSince2001);
    } catch (const DecodingError &) {
        // Keep the damaged file for inspection, and let the last run stand in for the history.
    }
    const auto aside = path + u'.' + uuidText(QUuid::createUuid()) + u".corrupt"_s;
    QFile file(path);
    if (!file.rename(aside))
        throw FileSystemError(FileSystemError::Operation::move, path, file.errorString());
    return fallbackHistory(job);
}

void RunHistoryStore::writeHistory(const QUuid &backupID, const QList<BackupRun> &runs) const
{
    storefiles::writeAtomically(filePath(backupID),
                                storefiles::plainJson(encodeJsonList(runs, DateCoding::secondsSince2001)));
}

} // namespace arklet
