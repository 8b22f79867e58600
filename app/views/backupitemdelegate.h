#pragma once

#include <QStyledItemDelegate>

namespace arklet {

/// Draws a backup of the sidebar on two lines, 2 points apart: its name, and under it the subtitle
/// (BackupListModel::SubtitleRole) in the caption font and the secondary style.
class BackupItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static constexpr int horizontalPadding = 8;
    static constexpr int verticalPadding = 6;
    static constexpr int lineSpacing = 2;
};

} // namespace arklet
