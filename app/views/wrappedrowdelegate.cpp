#include "wrappedrowdelegate.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QItemSelectionModel>

namespace arklet {

WrappedRowDelegate::WrappedRowDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_viewport(view->viewport())
{
    m_viewport->installEventFilter(this);
}

void WrappedRowDelegate::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const
{
    // Nothing is edited: the editor only shows the row's lines and actions.
}

void WrappedRowDelegate::editCurrentRow()
{
    QItemSelectionModel *selection = m_view->selectionModel();
    connect(selection, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current, const QModelIndex &previous) {
                if (previous.isValid() && m_view->isPersistentEditorOpen(previous))
                    m_view->closePersistentEditor(previous);
                if (!current.isValid() || !hasRowEditor(current))
                    return;
                m_view->openPersistentEditor(current);
                if (QWidget *editor = m_view->indexWidget(current))
                    Q_EMIT rowEditorOpened(editor);
                m_view->viewport()->update(m_view->visualRect(current));
            });
    // The editor shows the row's selected or plain colours.
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndex current = m_view->currentIndex();
        if (QWidget *editor = current.isValid() ? m_view->indexWidget(current) : nullptr)
            setEditorData(editor, current);
    });
}

bool WrappedRowDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Besides the viewport only editors are watched. An editor keeps its keys (Tab moves on, Return presses
    // its button) and stays open when focus leaves it, unlike a field editor.
    if (watched != m_viewport)
        return false;
    // Read from the viewport, never the view: the view may be half destroyed by now.
    if (event->type() == QEvent::Resize) {
        const int width = m_viewport->width();
        if (width != m_lastWidth) {
            m_lastWidth = width;
            // Wrapped lines change their height with the width.
            Q_EMIT sizeHintChanged(QModelIndex());
        }
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

} // namespace arklet
