#pragma once

#include "engines/syncstage.h"
#include "model/repositorybackupresult.h"
#include "model/repositoryref.h"
#include "styles.h"
#include "wrappedrowdelegate.h"

#include <QAbstractListModel>
#include <QList>
#include <functional>
#include <optional>

class QAbstractItemView;

namespace arklet {

/// One repository of a backup as its detail shows it: the live stage in a running sync, or the result of the
/// backup's last run, and whether its saved copy can be downloaded.
struct RepositoryStatusRow
{
    RepositoryRef repository;
    /// This repository's stage in the running sync, if any.
    std::optional<SyncStage> stage;
    /// This repository's result in the backup's last run, if any.
    std::optional<RepositoryBackupResult> lastResult;
    bool canDownload = false;

    /// "lock" for a private repository, else "book.closed".
    QString symbol() const;
    /// The status line: the live stage, else the last outcome, else "Not synced yet".
    QString statusText() const;
    TextStyle statusStyle() const;
    /// The small progress indicator shows while the repository is cloned, packed or uploaded.
    bool showsProgress() const;
    /// "Download the Dropbox copy of <full name>".
    QString downloadHelp() const;

    bool operator==(const RepositoryStatusRow &) const = default;
};

/// The rows of a backup's repositories. Setting new rows reports only the rows that changed, so a progress
/// report redraws one row.
class RepositoryStatusModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        SymbolRole = Qt::UserRole + 1,
        StatusTextRole,
        StatusStyleRole,
        ShowsProgressRole,
        CanDownloadRole,
        DownloadEnabledRole,
        DownloadHelpRole,
        RepositoryIdRole,
    };

    explicit RepositoryStatusModel(QObject *parent = nullptr);

    const QList<RepositoryStatusRow> &rows() const { return m_rows; }
    /// Replaces the rows: a reset when the repositories differ, else a change of the rows that differ.
    void setRows(QList<RepositoryStatusRow> rows);
    /// Whether the rows' "Download…" buttons can be pressed (not while a download runs).
    bool isDownloadEnabled() const { return m_downloadEnabled; }
    void setDownloadEnabled(bool enabled);
    /// The rows whose progress indicator shows.
    const QList<int> &busyRows() const { return m_busyRows; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    void updateBusyRows();
    void updateStatus(qsizetype row);

    QList<RepositoryStatusRow> m_rows;
    /// Each row's status line and style, made once per change: the view asks for them on every layout.
    QList<QString> m_statusTexts;
    QList<TextStyle> m_statusStyles;
    QList<int> m_busyRows;
    bool m_downloadEnabled = true;
};

/// Paints a repository row: symbol, full name over the status line (wrapped to its full height), the
/// progress indicator and the "Download…" button, whose press it reports. Rows take the view's width.
///
/// The current row also gets an editor laid exactly over what is painted: the status line as selectable
/// text and a real "Download…" button, so the row's action is reached with Tab and Return and is named to
/// assistive technology.
class RepositoryStatusDelegate : public WrappedRowDelegate
{
    Q_OBJECT
public:
    explicit RepositoryStatusDelegate(QAbstractItemView *view);

    /// The phase of every progress indicator it paints.
    void setSpinnerPhase(int phase) { m_phase = phase; }
    /// Where the row at `rowRect` shows its button and its progress indicator (null when it shows none).
    QRect downloadButtonRect(const QRect &rowRect, const QModelIndex &index) const;
    QRect progressRect(const QRect &rowRect, const QModelIndex &index) const;
    /// The narrowest row that still shows the symbol, a little of the name and the button.
    int minimumWidth() const;
    /// Where the row at `rowRect` shows its status line.
    QRect statusRect(const QRect &rowRect, const QModelIndex &index) const;
    /// Measures the rows in `first`..`last` again after they changed and asks for a new layout only when
    /// a height changed, so a progress report normally repaints just its row.
    void remeasure(int first, int last);
    /// Forgets every row's measure (after the rows were replaced).
    void forgetMeasures()
    {
        m_heights.clear();
        m_rowHeights.clear();
        m_advances.clear();
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

Q_SIGNALS:
    /// The row's "Download…" button was clicked.
    void downloadClicked(const QModelIndex &index);

private:
    struct Geometry
    {
        QRect symbol;
        QRect name;
        QRect status;
        QRect progress;
        QRect button;
    };
    Geometry geometry(const QRect &rowRect, const QModelIndex &index) const;
    QSize buttonSize() const;
    /// The status line's height at the current width, measured once per row and width.
    int statusHeight(const QModelIndex &index, int textWidth) const;
    /// Drops the measures when the viewport's width changed.
    void checkMeasuredWidth() const;

    QAbstractItemView *m_view;
    int m_phase = 0;
    QPersistentModelIndex m_pressed;
    /// Per row at the viewport width m_measuredWidth, -1 where not measured: the status line's height and
    /// the whole row's. The list lays out every row again after any change, so these keep that cheap.
    mutable QList<int> m_heights;
    mutable QList<int> m_rowHeights;
    /// Per row, whatever the width: the status line's width unbroken, -1 where not measured.
    mutable QList<qreal> m_advances;
    mutable int m_measuredWidth = -1;
    mutable QSize m_buttonSize;
    mutable int m_minimumWidth = -1;
};

} // namespace arklet
