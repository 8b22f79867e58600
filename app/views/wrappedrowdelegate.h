#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace arklet {

/// The base of delegates whose rows wrap their text to the view's width and whose current row carries an
/// editor laid over what is painted (selectable lines, real buttons). It asks for new row heights when the
/// width changes, lets the editor keep its keys, and edits nothing.
class WrappedRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit WrappedRowDelegate(QAbstractItemView *view);

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

    /// Gives the view's current row an editor, and no other row, so long lists stay painted and cheap.
    /// Call it once the view has its model (and so its selection model).
    void editCurrentRow();

Q_SIGNALS:
    /// The current row's editor was opened.
    void rowEditorOpened(QWidget *editor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    /// Whether the row at `index` gets an editor when it is current.
    virtual bool hasRowEditor(const QModelIndex &) const { return true; }

private:
    QAbstractItemView *m_view;
    QWidget *m_viewport;
    int m_lastWidth = -1;
};

} // namespace arklet
