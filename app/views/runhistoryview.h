#pragma once

#include "model/backuprun.h"
#include "wrappedrowdelegate.h"

#include <QAbstractItemModel>
#include <QList>
#include <QWidget>

class QLabel;
class QTreeView;

namespace arklet {

/// A backup's runs as a tree: one entry per run (its start time), holding one block per repository result.
/// Nothing per result is made until the view paints it, so long histories open at once.
class RunHistoryModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role {
        /// The result's outcome line ("Saved · 1.5 MB", "Failed: …").
        OutcomeTextRole = Qt::UserRole + 1,
        OutcomeStyleRole,
        /// The bundle size of a skipped or failed result that has one; empty otherwise.
        BundleSizeRole,
        /// True for a run's entry, false for a result.
        IsRunRole,
    };

    explicit RunHistoryModel(QObject *parent = nullptr);

    const QList<BackupRun> &runs() const { return m_runs; }
    void setRuns(QList<BackupRun> runs);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<BackupRun> m_runs;
};

/// Paints a run's entry (its start time, medium weight) and a result's block (full name, outcome line and
/// the bundle size where there is one), wrapping long lines to the view's width. The current result's outcome
/// line is made selectable by an editor laid over it.
class RunHistoryDelegate : public WrappedRowDelegate
{
    Q_OBJECT
public:
    explicit RunHistoryDelegate(QTreeView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

protected:
    /// Only a result's block has an editor, for its outcome line; a run's entry has none.
    bool hasRowEditor(const QModelIndex &index) const override { return index.parent().isValid(); }

private:
    struct Lines
    {
        QRect name;
        QRect outcome;
        QRect size;
    };
    int textWidth(const QModelIndex &index) const;
    Lines layout(const QModelIndex &index, const QPoint &topLeft, int width) const;

    QTreeView *m_view;
};

/// The run-history inspector: the title, then "No sync runs yet." or the runs, newest first. The newest entry
/// starts open and the others closed; each entry keeps its open state by position when the runs change.
class RunHistoryView : public QWidget
{
    Q_OBJECT
public:
    explicit RunHistoryView(QWidget *parent = nullptr);

    void setRuns(QList<BackupRun> runs);
    const QList<BackupRun> &runs() const;

    /// Whether the entry at `position` is open.
    bool isExpanded(int position) const;
    void setExpanded(int position, bool expanded);

    QLabel *titleLabel() const { return m_title; }
    QLabel *emptyLabel() const { return m_empty; }
    QTreeView *tree() const { return m_tree; }
    RunHistoryModel *model() const { return m_model; }

private:
    void applyExpansion();
    void copyCurrent();

    QLabel *m_title;
    QLabel *m_empty;
    QTreeView *m_tree;
    RunHistoryModel *m_model;
    /// The open state of each entry, by position.
    QList<bool> m_expanded;
    bool m_applying = false;
};

} // namespace arklet
