#include "backupitemdelegate.h"

#include "backuplistmodel.h"
#include "fonts.h"
#include "styles.h"

#include <QApplication>
#include <QPainter>

namespace arklet {

void BackupItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette::ColorGroup group = !option.state.testFlag(QStyle::State_Enabled) ? QPalette::Disabled
        : option.state.testFlag(QStyle::State_Active)                                ? QPalette::Active
                                                                                     : QPalette::Inactive;
    const QColor primary = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = primary;
    secondary.setAlphaF(selected ? 0.8 : Styles::secondary(option.palette).alphaF());

    const QRect area
        = option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const QFont nameFont = option.font;
    const QFont captionFont = Fonts::caption();
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics captionMetrics(captionFont);

    painter->save();
    painter->setFont(nameFont);
    painter->setPen(primary);
    const QString name = index.data(Qt::DisplayRole).toString();
    painter->drawText(QPoint(area.left(), area.top() + nameMetrics.ascent()),
                      nameMetrics.elidedText(name, Qt::ElideRight, area.width()));
    painter->setFont(captionFont);
    painter->setPen(secondary);
    const QString subtitle = index.data(BackupListModel::SubtitleRole).toString();
    painter->drawText(
        QPoint(area.left(), area.top() + nameMetrics.height() + lineSpacing + captionMetrics.ascent()),
        captionMetrics.elidedText(subtitle, Qt::ElideRight, area.width()));
    painter->restore();
}

QSize BackupItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics nameMetrics(option.font);
    const QFontMetrics captionMetrics(Fonts::caption());
    const int width
        = std::max(nameMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()),
                   captionMetrics.horizontalAdvance(index.data(BackupListModel::SubtitleRole).toString()));
    return {width + 2 * horizontalPadding,
            nameMetrics.height() + lineSpacing + captionMetrics.height() + 2 * verticalPadding};
}

} // namespace arklet
