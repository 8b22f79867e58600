#pragma once

#include <QStyledItemDelegate>

namespace arklet {

/// Draws a backup of the sidebar on two lines, 2 points apart: its name, and under it the subtitle
/// (BackupListModel::SubtitleRole) in the caption font and the secondary style. A row takes the list's
/// width and never asks for more: lines that do not fit end in "…", and a cut name shows whole as hover
/// help.
class BackupItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    /// Whether the row's name is cut at the width `option.rect` gives it.
    static bool isNameElided(const QStyleOptionViewItem &option, const QModelIndex &index);

    static constexpr int horizontalPadding = 8;
    static constexpr int verticalPadding = 6;
    static constexpr int lineSpacing = 2;
};

} // namespace arklet
