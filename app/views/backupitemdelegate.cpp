/*
 * Paints each backup row as a name line over a subtitle line in the caption font. It sizes the row
 * from the two fonts' heights and shows the full name as a tooltip only when the name would be
 * cut. paint, isNameElided and textWidth all start from option.rect minus horizontalPadding on
 * each side, so the tooltip test uses the same width that paint elides at. sizeHint asks only for
 * the padding's width and leaves the row width to the view.
 */
#include "backupitemdelegate.h"

#include "backuplistmodel.h"
#include "fonts.h"
#include "styles.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace arklet {

namespace {

// Width left for text once both horizontal paddings are taken off. It is clamped at 0, so in a row
// narrower than 16 any name with a nonzero advance counts as elided.
int textWidth(const QStyleOptionViewItem &option)
{
    return std::max(0, option.rect.width() - 2 * BackupItemDelegate::horizontalPadding);
}

} // namespace

void BackupItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    // This copy of the option is filled from the index, then loses its text and icon, so the style
    // draws only the row background (selection, hover) and the two lines below are the only text
    // painted.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // Picks the colour group the view itself would use: Disabled first, then Active for a focused
    // window, else Inactive. A selected row in a background window therefore gets the inactive
    // highlight colours.
    const QPalette::ColorGroup group = !option.state.testFlag(QStyle::State_Enabled) ? QPalette::Disabled
        : option.state.testFlag(QStyle::State_Active)                                ? QPalette::Active
                                                                                     : QPalette::Inactive;
    const QColor primary = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = primary;
    // On a selected row the secondary colour comes from Styles::rowColor, with the palette
    // switched to this group. Off selection it keeps the name's colour and takes only the
    // secondary style's alpha.
    if (selected) {
        QPalette palette = option.palette;
        palette.setCurrentColorGroup(group);
        secondary = Styles::rowColor(TextStyle::secondary, palette, true);
    } else {
        secondary.setAlphaF(Styles::secondary(option.palette).alphaF());
    }

    // Inset 8 on each side and 6 at top and bottom; for example, a 200×40 row gives a 184×28 text
    // area.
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
    // drawText at a point places the baseline there, hence the ascent added to the area's top.
    painter->drawText(QPoint(area.left(), area.top() + nameMetrics.ascent()),
                      nameMetrics.elidedText(name, Qt::ElideRight, area.width()));
    painter->setFont(captionFont);
    painter->setPen(secondary);
    const QString subtitle = index.data(BackupListModel::SubtitleRole).toString();
    // The subtitle's baseline is one name line height plus 2 below the top, then the caption's
    // ascent; sizeHint adds the same heights so both lines fit.
    painter->drawText(
        QPoint(area.left(), area.top() + nameMetrics.height() + lineSpacing + captionMetrics.ascent()),
        captionMetrics.elidedText(subtitle, Qt::ElideRight, area.width()));
    painter->restore();
}

QSize BackupItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Height is name line + 2 + caption line + 12 of padding; for example, line heights 17 and 14
    // give 45.
    const QFontMetrics nameMetrics(option.font);
    const QFontMetrics captionMetrics(Fonts::caption());
    // No width of its own: the list lays every row out at its viewport's width, so a long name never
    // widens the list into a horizontal scroll.
    return {2 * horizontalPadding,
            nameMetrics.height() + lineSpacing + captionMetrics.height() + 2 * verticalPadding};
}

bool BackupItemDelegate::isNameElided(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    return QFontMetrics(option.font).horizontalAdvance(index.data(Qt::DisplayRole).toString())
        > textWidth(option);
}

bool BackupItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                   const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Other help events and invalid indices keep the base delegate's behaviour.
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // Passing option.rect ties the tooltip to this row, so it goes when the pointer leaves the
    // row. hideText clears a tip left from another row when this name fits.
    if (isNameElided(option, index))
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(),
                           option.rect);
    else
        QToolTip::hideText();
    return true;
}

} // namespace arklet
