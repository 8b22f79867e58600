#pragma once

#include "model/backupjob.h"

#include <QAbstractListModel>
#include <QList>
#include <QUuid>

namespace arklet {

class AppModel;

/// The backups of the model as the main window's sidebar lists them, in the model's order: the name, and
/// under it how many repositories go to which cloud. Follows the list of backups row by row, so a change
/// to one backup redraws only its row and a selection stays on its backup; sync progress is not shown.
class BackupListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        /// The backup's id (QUuid).
        IdRole = Qt::UserRole + 1,
        /// "<n> repositories · <cloud>".
        SubtitleRole,
    };

    explicit BackupListModel(AppModel &model, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The row of the backup with this id; -1 when none.
    int row(const QUuid &id) const;
    QUuid id(int row) const;

    /// The second line of a backup's row.
    static QString subtitle(const BackupJob &job);

private:
    void update();

    AppModel &m_model;
    QList<BackupJob> m_jobs;
};

} // namespace arklet
