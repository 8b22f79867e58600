#include "repositorystatusrow.h"

#include "busyindicator.h"
#include "fonts.h"
#include "outcometext.h"
#include "symbols.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace arklet {

namespace {

constexpr int verticalPadding = 6;
constexpr int horizontalPadding = 8;
constexpr int symbolSide = 16;
constexpr int spacing = 8;
constexpr int lineSpacing = 2;

QString downloadTitle()
{
    return RepositoryStatusDelegate::tr("Download…");
}

} // namespace

QString RepositoryStatusRow::symbol() const
{
    return repository.isPrivate ? QStringLiteral("lock") : QStringLiteral("book.closed");
}

QString RepositoryStatusRow::statusText() const
{
    if (stage) {
        switch (stage->kind()) {
        case SyncStage::Kind::waiting:
            return RepositoryStatusModel::tr("Waiting…");
        case SyncStage::Kind::cloning:
            return RepositoryStatusModel::tr("Cloning from GitHub…");
        case SyncStage::Kind::bundling:
            return RepositoryStatusModel::tr("Packing into one file…");
        case SyncStage::Kind::uploading:
            return RepositoryStatusModel::tr("Uploading…");
        case SyncStage::Kind::finished:
            return OutcomeText::of(*stage->outcome()).text;
        }
    }
    if (lastResult)
        return OutcomeText::of(lastResult->outcome).text;
    return RepositoryStatusModel::tr("Not synced yet");
}

TextStyle RepositoryStatusRow::statusStyle() const
{
    if (stage && stage->kind() == SyncStage::Kind::finished)
        return OutcomeText::of(*stage->outcome()).style;
    if (!stage && lastResult)
        return OutcomeText::of(lastResult->outcome).style;
    return TextStyle::secondary;
}

bool RepositoryStatusRow::showsProgress() const
{
    if (!stage)
        return false;
    switch (stage->kind()) {
    case SyncStage::Kind::cloning:
    case SyncStage::Kind::bundling:
    case SyncStage::Kind::uploading:
        return true;
    case SyncStage::Kind::waiting:
    case SyncStage::Kind::finished:
        break;
    }
    return false;
}

QString RepositoryStatusRow::downloadHelp() const
{
    return RepositoryStatusModel::tr("Download the Dropbox copy of ") + repository.fullName;
}

RepositoryStatusModel::RepositoryStatusModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

void RepositoryStatusModel::setRows(QList<RepositoryStatusRow> rows)
{
    bool sameRepositories = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameRepositories && i < rows.size(); ++i)
        sameRepositories = rows.at(i).repository == m_rows.at(i).repository;
    if (!sameRepositories) {
        beginResetModel();
        m_rows = std::move(rows);
        updateBusyRows();
        endResetModel();
        return;
    }
    // Report runs of changed rows, so one progress report repaints one row.
    qsizetype first = -1;
    for (qsizetype i = 0; i <= rows.size(); ++i) {
        const bool changed = i < rows.size() && !(rows.at(i) == m_rows.at(i));
        if (changed) {
            m_rows[i] = rows.at(i);
            if (first < 0)
                first = i;
        } else if (first >= 0) {
            updateBusyRows();
            Q_EMIT dataChanged(index(int(first)), index(int(i - 1)));
            first = -1;
        }
    }
}

void RepositoryStatusModel::setDownloadEnabled(bool enabled)
{
    if (m_downloadEnabled == enabled)
        return;
    m_downloadEnabled = enabled;
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size() - 1)), {DownloadEnabledRole});
}

void RepositoryStatusModel::updateBusyRows()
{
    m_busyRows.clear();
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).showsProgress())
            m_busyRows.append(int(i));
    }
}

int RepositoryStatusModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RepositoryStatusModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RepositoryStatusRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.repository.fullName;
    case Qt::AccessibleTextRole:
        return row.repository.fullName + QStringLiteral(", ") + row.statusText();
    case SymbolRole:
        return row.symbol();
    case StatusTextRole:
        return row.statusText();
    case StatusStyleRole:
        return int(row.statusStyle());
    case ShowsProgressRole:
        return row.showsProgress();
    case CanDownloadRole:
        return row.canDownload;
    case DownloadEnabledRole:
        return row.canDownload && m_downloadEnabled;
    case DownloadHelpRole:
        return row.downloadHelp();
    case RepositoryIdRole:
        return row.repository.id;
    default:
        return {};
    }
}

RepositoryStatusDelegate::RepositoryStatusDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{ }

QSize RepositoryStatusDelegate::buttonSize() const
{
    QStyleOptionButton option;
    option.initFrom(m_view);
    option.text = downloadTitle();
    const QFontMetrics metrics(m_view->font());
    const QSize text(metrics.horizontalAdvance(option.text), metrics.height());
    return m_view->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, m_view);
}

RepositoryStatusDelegate::Geometry RepositoryStatusDelegate::geometry(const QRect &rowRect,
                                                                      const QModelIndex &index) const
{
    const QFontMetrics name(m_view->font());
    const QFontMetrics caption(Fonts::caption());
    Geometry g;
    const int nameTop = rowRect.top() + verticalPadding;
    const int baseline = nameTop + name.ascent();
    g.symbol = QRect(rowRect.left() + horizontalPadding, nameTop + (name.height() - symbolSide) / 2,
                     symbolSide, symbolSide);
    int right = rowRect.right() - horizontalPadding;
    if (index.data(RepositoryStatusModel::CanDownloadRole).toBool()) {
        const QSize size = buttonSize();
        // Its title sits on the name's baseline.
        const int top
            = std::max(rowRect.top() + 1, baseline - (size.height() - name.height()) / 2 - name.ascent());
        g.button = QRect(right - size.width() + 1, top, size.width(), size.height());
        right = g.button.left() - spacing;
    }
    if (index.data(RepositoryStatusModel::ShowsProgressRole).toBool()) {
        g.progress = QRect(right - BusyIndicator::smallSize + 1,
                           nameTop + (name.height() - BusyIndicator::smallSize) / 2, BusyIndicator::smallSize,
                           BusyIndicator::smallSize);
        right = g.progress.left() - spacing;
    }
    const int textLeft = g.symbol.right() + 1 + spacing;
    g.name = QRect(textLeft, nameTop, std::max(0, right - textLeft + 1), name.height());
    g.status = QRect(textLeft, nameTop + name.height() + lineSpacing, g.name.width(), caption.height());
    return g;
}

QRect RepositoryStatusDelegate::downloadButtonRect(const QRect &rowRect, const QModelIndex &index) const
{
    return geometry(rowRect, index).button;
}

QRect RepositoryStatusDelegate::progressRect(const QRect &rowRect, const QModelIndex &index) const
{
    return geometry(rowRect, index).progress;
}

QSize RepositoryStatusDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const QFontMetrics name(m_view->font());
    const QFontMetrics caption(Fonts::caption());
    const int textHeight = name.height() + lineSpacing + caption.height();
    const int height = std::max(textHeight, buttonSize().height()) + 2 * verticalPadding;
    const int width = 2 * horizontalPadding + symbolSide + spacing
        + std::max(name.horizontalAdvance(index.data().toString()),
                   caption.horizontalAdvance(index.data(RepositoryStatusModel::StatusTextRole).toString()));
    return {width, height};
}

void RepositoryStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    QStyle *style = m_view->style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, m_view);

    const Geometry g = geometry(option.rect, index);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette &palette = option.palette;
    const QColor primary
        = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    const auto colorOf = [&](TextStyle textStyle) {
        if (!selected)
            return Styles::color(textStyle, palette);
        QColor color = primary;
        if (textStyle == TextStyle::secondary)
            color.setAlphaF(0.8);
        return color;
    };
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    painter->save();
    painter->drawPixmap(g.symbol.topLeft(),
                        Symbols::pixmap(index.data(RepositoryStatusModel::SymbolRole).toString(), symbolSide,
                                        colorOf(TextStyle::secondary), ratio));
    const QFont nameFont = m_view->font();
    const QFontMetrics nameMetrics(nameFont);
    painter->setFont(nameFont);
    painter->setPen(primary);
    painter->drawText(g.name, Qt::AlignLeft | Qt::AlignTop,
                      nameMetrics.elidedText(index.data().toString(), Qt::ElideRight, g.name.width()));
    const QFont captionFont = Fonts::caption();
    const QFontMetrics captionMetrics(captionFont);
    painter->setFont(captionFont);
    painter->setPen(colorOf(TextStyle(index.data(RepositoryStatusModel::StatusStyleRole).toInt())));
    painter->drawText(g.status, Qt::AlignLeft | Qt::AlignTop,
                      captionMetrics.elidedText(index.data(RepositoryStatusModel::StatusTextRole).toString(),
                                                Qt::ElideRight, g.status.width()));
    painter->restore();

    if (!g.progress.isNull())
        BusyIndicator::paint(painter, g.progress, m_phase, colorOf(TextStyle::secondary));

    if (!g.button.isNull()) {
        QStyleOptionButton button;
        button.initFrom(m_view);
        button.rect = g.button;
        button.text = downloadTitle();
        button.state = QStyle::State_Raised;
        if (index.data(RepositoryStatusModel::DownloadEnabledRole).toBool()) {
            button.state |= QStyle::State_Enabled;
            if (m_pressed.isValid() && m_pressed == index)
                button.state |= QStyle::State_Sunken;
        } else {
            button.state &= ~QStyle::State_Enabled;
            button.palette.setCurrentColorGroup(QPalette::Disabled);
        }
        style->drawControl(QStyle::CE_PushButton, &button, painter, m_view);
    }
}

bool RepositoryStatusDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                           const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease
        && event->type() != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QRect button = downloadButtonRect(option.rect, index);
    const bool onButton = mouse->button() == Qt::LeftButton && !button.isNull()
        && button.contains(mouse->position().toPoint())
        && index.data(RepositoryStatusModel::DownloadEnabledRole).toBool();
    if (event->type() == QEvent::MouseButtonRelease) {
        const QPersistentModelIndex pressed = m_pressed;
        m_pressed = QPersistentModelIndex();
        if (pressed.isValid())
            m_view->viewport()->update(m_view->visualRect(pressed));
        if (onButton && pressed == index) {
            Q_EMIT downloadClicked(index);
            return true;
        }
        return onButton;
    }
    if (!onButton)
        return false;
    m_pressed = index;
    m_view->viewport()->update(option.rect);
    return true;
}

bool RepositoryStatusDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                         const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Geometry g = geometry(option.rect, index);
    QString help;
    if (!g.button.isNull() && g.button.contains(event->pos())) {
        help = index.data(RepositoryStatusModel::DownloadHelpRole).toString();
    } else if (g.status.contains(event->pos())) {
        // The full line when it had to be shortened.
        const QString status = index.data(RepositoryStatusModel::StatusTextRole).toString();
        if (QFontMetrics(Fonts::caption()).horizontalAdvance(status) > g.status.width())
            help = status;
    }
    if (help.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), help, view, g.button.contains(event->pos()) ? g.button : g.status);
    return true;
}

} // namespace arklet
