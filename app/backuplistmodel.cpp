/*
 * Mirrors the app model's backup list as a flat Qt list model, holding its own copy so that views
 * see row moves step by step. Each jobsChanged makes update compare that copy with the new list:
 * it removes rows whose backups are gone, then either resets the whole model when the kept backups
 * changed order, or inserts new rows in place and signals changed rows. Rows answer with the name,
 * an id and a subtitle of repository count and cloud provider.
 */
#include "backuplistmodel.h"

#include "appmodel.h"
#include "model/cloudprovider.h"

#include <QSet>

namespace arklet {

// The copy starts equal to the model's list, which is what update diffs against.
BackupListModel::BackupListModel(AppModel &model, QObject *parent)
    : QAbstractListModel(parent)
    , m_model(model)
    , m_jobs(model.jobs())
{
    connect(&m_model, &AppModel::jobsChanged, this, &BackupListModel::update);
}

int BackupListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_jobs.size());
}

QVariant BackupListModel::data(const QModelIndex &index, int role) const
{
    // Refuses indexes that belong to another model, have a parent or are out of range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const BackupJob &job = m_jobs.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return job.name();
    case Qt::AccessibleTextRole:
        return job.name() + QStringLiteral(", ") + subtitle(job);
    case IdRole:
        return job.id();
    case SubtitleRole:
        return subtitle(job);
    default:
        return {};
    }
}

QHash<int, QByteArray> BackupListModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(IdRole, "backupID");
    names.insert(SubtitleRole, "subtitle");
    return names;
}

int BackupListModel::row(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_jobs.size(); ++i) {
        if (m_jobs.at(i).id() == id)
            return int(i);
    }
    // -1 when no row holds that id.
    return -1;
}

QUuid BackupListModel::id(int row) const
{
    // An out-of-range row gives a null QUuid.
    return row >= 0 && row < m_jobs.size() ? m_jobs.at(row).id() : QUuid();
}

QString BackupListModel::subtitle(const BackupJob &job)
{
    // "repositories" for every count, one included.
    return tr("%1 repositories · %2")
        .arg(job.repositories().size())
        .arg(cloudProviderDisplayName(job.destination().provider));
}

void BackupListModel::update()
{
    const QList<BackupJob> &jobs = m_model.jobs();
    QSet<QUuid> newIDs;
    for (const auto &job : jobs)
        newIDs.insert(job.id());

    // Rows of backups that are gone, from the last so the earlier rows keep their numbers.
    for (qsizetype i = m_jobs.size() - 1; i >= 0; --i) {
        if (!newIDs.contains(m_jobs.at(i).id())) {
            beginRemoveRows({}, int(i), int(i));
            m_jobs.removeAt(i);
            endRemoveRows();
        }
    }

    // The backups both lists hold must keep their order; otherwise start the list afresh.
    QSet<QUuid> oldIDs;
    for (const auto &job : std::as_const(m_jobs))
        oldIDs.insert(job.id());
    QList<QUuid> kept;
    for (const auto &job : jobs) {
        if (oldIDs.contains(job.id()))
            kept.append(job.id());
    }
    // Example: old A,B,C and new C,A,D. B is removed first, leaving A,C, but kept is C,A, so the
    // order differs and the model resets.
    bool sameOrder = kept.size() == m_jobs.size();
    for (qsizetype i = 0; sameOrder && i < m_jobs.size(); ++i)
        sameOrder = m_jobs.at(i).id() == kept.at(i);
    if (!sameOrder) {
        beginResetModel();
        m_jobs = jobs;
        endResetModel();
        return;
    }

    // New backups in their places, and changed ones redrawn.
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const BackupJob &job = jobs.at(i);
        // The old rows now appear in the new list in the same order, so inserting each new backup
        // at i lines later rows up. Example: old A,C and new A,B,C inserts B at 1, then C matches
        // at 2.
        if (i < m_jobs.size() && m_jobs.at(i).id() == job.id()) {
            if (!(m_jobs.at(i) == job)) {
                m_jobs[i] = job;
                const QModelIndex changed = index(int(i));
                Q_EMIT dataChanged(changed, changed);
            }
            continue;
        }
        beginInsertRows({}, int(i), int(i));
        m_jobs.insert(i, job);
        endInsertRows();
    }
}

} // namespace arklet
