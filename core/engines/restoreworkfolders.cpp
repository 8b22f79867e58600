/*
 * Names, creates, removes and sweeps the private work folders a restore uses, each named
 * ".arklet-restore-" followed by the creating process's id, a dash and a UUID. The process id in
 * the name lets sweepStaleRestoreWorkFolders use restoreWorkFolderProcess to find the folders
 * whose process is no longer running. The sweep leaves this process's own folders alone, skips any
 * folder whose process may still run, and removes only entries that are directories themselves,
 * not links to them.
 */
#include "restoreworkfolders.h"

#include "platform/privatefolder.h"
#include "platform/processprobe.h"
#include "platform/uuidtext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
const QString prefix = u".arklet-restore-"_s;

bool isUuidText(const QString &text)
{
    static const QRegularExpression pattern(
        u"\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"_s);
    return pattern.match(text).hasMatch();
}

// Accepts an optional "+" followed by ASCII digits only. For example, "+42" gives 42, while "",
// "+", "0", "4a" and "2147483648" give nothing. Overflow is caught after each digit, in a 64-bit
// value, before the cast could wrap.
std::optional<qint32> positiveInt32(const QString &text)
{
    qsizetype i = 0;
    if (text.startsWith(u'+'))
        i = 1;
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > std::numeric_limits<qint32>::max())
            return std::nullopt;
    }
    if (value <= 0)
        return std::nullopt;
    return static_cast<qint32>(value);
}
} // namespace

QString newRestoreWorkFolderName()
{
    return prefix + QString::number(QCoreApplication::applicationPid()) + u'-'
        + uuidText(QUuid::createUuid());
}

QString makeRestoreWorkFolder(const QString &parent)
{
    const QString path = QDir(parent).filePath(newRestoreWorkFolderName());
    makePrivateFolder(path);
    return path;
}

void removeRestoreWorkFolder(const QString &path)
{
    removeTree(path);
}

std::optional<qint32> restoreWorkFolderProcess(const QString &name)
{
    if (!name.startsWith(prefix))
        return std::nullopt;
    const QString rest = name.mid(prefix.size());
    qsizetype start = 0;
    // Dashes right after the prefix are skipped, so the process id is the text from the first
    // non-dash up to the next dash.
    while (start < rest.size() && rest.at(start) == u'-')
        ++start;
    // The id ends at the first dash after it, and everything after that dash must be one whole
    // UUID, which has dashes of its own.
    const qsizetype cut = rest.indexOf(u'-', start);
    if (cut < 0)
        return std::nullopt;
    const QString pid = rest.mid(start, cut - start);
    const QString uuid = rest.mid(cut + 1);
    if (pid.isEmpty() || uuid.isEmpty() || !isUuidText(uuid))
        return std::nullopt;
    return positiveInt32(pid);
}

void sweepStaleRestoreWorkFolders(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    const QStringList names
        = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const qint64 ownPid = QCoreApplication::applicationPid();
    for (const QString &name : names) {
        const auto pid = restoreWorkFolderProcess(name);
        // Entries whose names are not work-folder names, this process's own folders, and folders
        // whose process may still be running are all kept.
        if (!pid || *pid == ownPid || processMayBeRunning(*pid))
            continue;
        const QString path = dir.filePath(name);
        struct stat status
        {
        };
        // lstat describes a link itself rather than its target, so an entry that is a symbolic
        // link fails S_ISDIR and is never removed through.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        removeTree(path);
    }
}

} // namespace arklet
