/*
 * Turns each repository's sync stage or last result into a status line and text style, serves them
 * through a list model, and draws each row with a delegate: a symbol, the elided name, the wrapped
 * status, a busy indicator while a sync step works, and a Download button where the row allows
 * one. The model caches each row's status text and style and reports only runs of changed rows, so
 * a progress report repaints little. The delegate computes every rectangle in geometry(), which
 * paint, sizeHint, hit testing, tooltips and the editor all share. It caches status heights, row
 * heights, the button size and the minimum width for one viewport width, and checkMeasuredWidth
 * drops them when that width changes. The current row gets a RowEditor whose selectable status
 * text and real button replace the painted ones; a click on the painted button and a click on the
 * editor's button both end in downloadClicked.
 */
#include "repositorystatusrow.h"

#include "busyindicator.h"
#include "fonts.h"
#include "outcometext.h"
#include "selectabletext.h"
#include "symbols.h"
#include "textwrap.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>

namespace arklet {

namespace {

// Pixel distances shared by geometry, sizeHint and minimumWidth, so a row is measured and painted
// with the same layout.
constexpr int verticalPadding = 6;
constexpr int horizontalPadding = 8;
constexpr int symbolSide = 16;
constexpr int spacing = 8;
constexpr int lineSpacing = 2;

// One title serves both the painted button and the editor's real button, so buttonSize measures
// the text that is actually shown.
QString downloadTitle()
{
    return RepositoryStatusDelegate::tr("Download…");
}

} // namespace

QString RepositoryStatusRow::symbol() const
{
    return repository.isPrivate ? QStringLiteral("lock") : QStringLiteral("book.closed");
}

// A present stage wins over lastResult; the finished case dereferences outcome(), so a finished
// stage must carry one.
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

// Mirrors statusText: the outcome's style appears only for a finished stage or, with no stage, a
// last result; waiting and working stages and never-synced rows are secondary.
TextStyle RepositoryStatusRow::statusStyle() const
{
    if (stage && stage->kind() == SyncStage::Kind::finished)
        return OutcomeText::of(*stage->outcome()).style;
    if (!stage && lastResult)
        return OutcomeText::of(lastResult->outcome).style;
    return TextStyle::secondary;
}

// Only the three working stages show the busy indicator; waiting and finished break out to false
// and show text alone.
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

// Shown as the button's tooltip and as its accessible description in the editor.
QString RepositoryStatusRow::downloadHelp() const
{
    return RepositoryStatusModel::tr("Download the Dropbox copy of ") + repository.fullName;
}

RepositoryStatusModel::RepositoryStatusModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

// A different set of repositories resets the whole model; the same set, compared position by
// position, only replaces and reports the rows that changed.
void RepositoryStatusModel::setRows(QList<RepositoryStatusRow> rows)
{
    // Only repository identity is compared here, so a stage or result change never causes a reset.
    bool sameRepositories = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameRepositories && i < rows.size(); ++i)
        sameRepositories = rows.at(i).repository == m_rows.at(i).repository;
    if (!sameRepositories) {
        beginResetModel();
        m_rows = std::move(rows);
        // The caches are sized to the new rows before updateStatus writes into them by index.
        m_statusTexts.resize(m_rows.size());
        m_statusStyles.resize(m_rows.size());
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            updateStatus(i);
        // The busy list is rebuilt before endResetModel, so views that read it on reset see the
        // new rows.
        updateBusyRows();
        endResetModel();
        return;
    }
    // Report runs of changed rows, so one progress report repaints one row.
    qsizetype first = -1;
    // The loop runs one past the end so a run ending at the last row is still flushed: with four
    // rows and rows 2 and 3 changed, i=2 sets first, i=3 extends the run, and i=4 counts as
    // unchanged and emits 2..3.
    for (qsizetype i = 0; i <= rows.size(); ++i) {
        const bool changed = i < rows.size() && !(rows.at(i) == m_rows.at(i));
        if (changed) {
            m_rows[i] = rows.at(i);
            updateStatus(i);
            if (first < 0)
                first = i;
        } else if (first >= 0) {
            // Recomputed from the rows copied so far, before each signal, so anyone handling
            // dataChanged reads a busy list that includes this run.
            updateBusyRows();
            Q_EMIT dataChanged(index(int(first)), index(int(i - 1)));
            first = -1;
        }
    }
}

// Emits nothing when the value is unchanged or there are no rows, and then only for
// DownloadEnabledRole, since no other role depends on this flag.
void RepositoryStatusModel::setDownloadEnabled(bool enabled)
{
    if (m_downloadEnabled == enabled)
        return;
    m_downloadEnabled = enabled;
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size() - 1)), {DownloadEnabledRole});
}

// data() reads these caches instead of rebuilding the text on every paint, so this must follow
// every change to m_rows[row].
void RepositoryStatusModel::updateStatus(qsizetype row)
{
    m_statusTexts[row] = m_rows.at(row).statusText();
    m_statusStyles[row] = m_rows.at(row).statusStyle();
}

// Rebuilt from scratch each time, holding the index of every row that shows the busy indicator.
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
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RepositoryStatusModel::data(const QModelIndex &index, int role) const
{
    // Out-of-range rows and child indices yield an empty variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RepositoryStatusRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.repository.fullName;
    case Qt::AccessibleTextRole:
        // Screen readers hear the name and status together, as "name, status".
        return row.repository.fullName + QStringLiteral(", ") + m_statusTexts.at(index.row());
    case SymbolRole:
        return row.symbol();
    case StatusTextRole:
        return m_statusTexts.at(index.row());
    case StatusStyleRole:
        return int(m_statusStyles.at(index.row()));
    case ShowsProgressRole:
        return row.showsProgress();
    case CanDownloadRole:
        return row.canDownload;
    case DownloadEnabledRole:
        // CanDownloadRole alone decides whether the button is laid out; this role also needs the
        // model-wide switch, and only decides whether the button is enabled.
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
    : WrappedRowDelegate(view)
    , m_view(view)
{ }

// The style sizes the button around the title's text; the result is kept until the viewport width
// changes.
QSize RepositoryStatusDelegate::buttonSize() const
{
    checkMeasuredWidth();
    if (m_buttonSize.isValid())
        return m_buttonSize;
    QStyleOptionButton option;
    option.initFrom(m_view);
    option.text = downloadTitle();
    const QFontMetrics metrics(m_view->font());
    const QSize text(metrics.horizontalAdvance(option.text), metrics.height());
    m_buttonSize = m_view->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, m_view);
    return m_buttonSize;
}

// Any width change drops every width-dependent cache, with -1 and an invalid size marking
// unmeasured; m_advances is kept, since the unbroken line's width does not depend on the row's
// width.
void RepositoryStatusDelegate::checkMeasuredWidth() const
{
    const int width = m_view->viewport()->width();
    if (width == m_measuredWidth)
        return;
    m_measuredWidth = width;
    m_heights.clear();
    m_rowHeights.clear();
    m_buttonSize = QSize();
    m_minimumWidth = -1;
}

// Cached per row, with -1 meaning not yet measured for the current width.
int RepositoryStatusDelegate::statusHeight(const QModelIndex &index, int textWidth) const
{
    const int row = index.row();
    checkMeasuredWidth();
    if (row < m_heights.size() && m_heights.at(row) >= 0)
        return m_heights.at(row);
    if (row >= m_advances.size())
        m_advances.resize(row + 1, -1);
    const QString text = index.data(RepositoryStatusModel::StatusTextRole).toString();
    const QFont caption = Fonts::caption();
    // The width of the line unbroken does not depend on the row's width, so it outlives a resize.
    if (m_advances.at(row) < 0)
        m_advances[row]
            = text.contains(u'\n') ? qreal(QWIDGETSIZE_MAX) : QFontMetricsF(caption).horizontalAdvance(text);
    // When the unbroken line fits, the height TextWrap gives for an empty string is used instead
    // of wrapping the text; e.g. an advance of 120 against a width of 200 takes that branch.
    const int height = m_advances.at(row) < textWidth - 1 ? TextWrap::heightOf(QString(), caption, textWidth)
                                                          : TextWrap::heightOf(text, caption, textWidth);
    if (row >= m_heights.size())
        m_heights.resize(row + 1, -1);
    m_heights[row] = height;
    return height;
}

// Drops the cached measurements of rows first..last and signals sizeHintChanged, carrying only the
// first index, when a row that had a cached height now measures differently.
void RepositoryStatusDelegate::remeasure(int first, int last)
{
    QAbstractItemModel *model = m_view->model();
    if (!model)
        return;
    checkMeasuredWidth();
    bool changed = false;
    // Rows beyond m_rowHeights were never measured, so there is nothing to drop for them.
    for (int row = first; row <= last && row < m_rowHeights.size(); ++row) {
        const int before = m_rowHeights.at(row);
        if (row < m_heights.size())
            m_heights[row] = -1;
        if (row < m_advances.size())
            m_advances[row] = -1;
        m_rowHeights[row] = -1;
        // sizeHint both measures anew and re-caches the row; a row with no earlier height cannot
        // have changed.
        if (before >= 0 && sizeHint(QStyleOptionViewItem(), model->index(row, 0)).height() != before)
            changed = true;
    }
    if (changed)
        Q_EMIT sizeHintChanged(model->index(first, 0));
}

// Lays out from the right edge inward: the button, then the busy indicator, and the name takes
// what is left after the symbol.
RepositoryStatusDelegate::Geometry RepositoryStatusDelegate::geometry(const QRect &rowRect,
                                                                      const QModelIndex &index) const
{
    const QFontMetrics name(m_view->font());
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
        // QRect's right edge is inclusive, hence the +1 to make the button end exactly at right.
        g.button = QRect(right - size.width() + 1, top, size.width(), size.height());
        right = g.button.left() - spacing;
    }
    // The status line runs under the progress indicator, so its wrapping does not change while a sync runs.
    const int statusRight = right;
    if (index.data(RepositoryStatusModel::ShowsProgressRole).toBool()) {
        g.progress = QRect(right - BusyIndicator::smallSize + 1,
                           nameTop + (name.height() - BusyIndicator::smallSize) / 2, BusyIndicator::smallSize,
                           BusyIndicator::smallSize);
        right = g.progress.left() - spacing;
    }
    const int textLeft = g.symbol.right() + 1 + spacing;
    // The name's width is clamped at zero so a narrow row cannot produce a negative rectangle.
    g.name = QRect(textLeft, nameTop, std::max(0, right - textLeft + 1), name.height());
    // At least one pixel wide, so the wrap always gets a positive width.
    const int statusWidth = std::max(1, statusRight - textLeft + 1);
    g.status = QRect(textLeft, nameTop + name.height() + lineSpacing, statusWidth,
                     statusHeight(index, statusWidth));
    return g;
}

// Padding on both sides, the symbol, two spacings, four average characters and the button's width,
// counted whether or not the row has a button; kept until the width changes.
int RepositoryStatusDelegate::minimumWidth() const
{
    checkMeasuredWidth();
    if (m_minimumWidth < 0) {
        const QFontMetrics name(m_view->font());
        m_minimumWidth = 2 * horizontalPadding + symbolSide + 2 * spacing + name.averageCharWidth() * 4
            + buttonSize().width();
    }
    return m_minimumWidth;
}

QRect RepositoryStatusDelegate::downloadButtonRect(const QRect &rowRect, const QModelIndex &index) const
{
    return geometry(rowRect, index).button;
}

QRect RepositoryStatusDelegate::progressRect(const QRect &rowRect, const QModelIndex &index) const
{
    return geometry(rowRect, index).progress;
}

QRect RepositoryStatusDelegate::statusRect(const QRect &rowRect, const QModelIndex &index) const
{
    return geometry(rowRect, index).status;
}

QSize RepositoryStatusDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    checkMeasuredWidth();
    const int row = index.row();
    if (row < m_rowHeights.size() && m_rowHeights.at(row) >= 0)
        return {std::min(minimumWidth(), m_measuredWidth), m_rowHeights.at(row)};
    // Laid out from a zero top, so the lowest bottom edge is directly the row's height.
    const Geometry g = geometry(QRect(0, 0, m_measuredWidth, 0), index);
    const int textBottom = g.status.bottom() + 1;
    // Whichever of status and button reaches lower decides, plus the bottom padding.
    const int height = std::max(textBottom, g.button.isNull() ? 0 : g.button.bottom() + 1) + verticalPadding;
    if (row >= m_rowHeights.size())
        m_rowHeights.resize(row + 1, -1);
    m_rowHeights[row] = height;
    // Rows take the view's width, never more: the list gives them no less than minimumWidth().
    return {std::min(minimumWidth(), m_measuredWidth), height};
}

void RepositoryStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    // Text and icon are cleared so the style draws only the row's background and selection panel.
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
    const auto colorOf = [&](TextStyle textStyle) { return Styles::rowColor(textStyle, palette, selected); };
    // The symbol is rendered at the device's pixel ratio, or 1 with no device.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The current row's editor shows its status line and button.
    const bool hasEditor = m_view->indexWidget(index) != nullptr;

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
    // The editor's status widget covers this area, so painting it too would show the text twice.
    if (!hasEditor) {
        painter->setPen(colorOf(TextStyle(index.data(RepositoryStatusModel::StatusStyleRole).toInt())));
        TextWrap(index.data(RepositoryStatusModel::StatusTextRole).toString(), Fonts::caption(),
                 g.status.width())
            .draw(painter, g.status.topLeft());
    }
    painter->restore();

    // Drawn after restore with the delegate's current animation phase.
    if (!g.progress.isNull())
        BusyIndicator::paint(painter, g.progress, m_phase, colorOf(TextStyle::secondary));

    if (!g.button.isNull() && !hasEditor) {
        QStyleOptionButton button;
        button.initFrom(m_view);
        button.rect = g.button;
        button.text = downloadTitle();
        button.state = QStyle::State_Raised;
        if (index.data(RepositoryStatusModel::DownloadEnabledRole).toBool()) {
            button.state |= QStyle::State_Enabled;
            // Sunken only on the row whose button was pressed and not yet released.
            if (m_pressed.isValid() && m_pressed == index)
                button.state |= QStyle::State_Sunken;
        } else {
            button.state &= ~QStyle::State_Enabled;
            // The disabled colour group makes the style draw the button greyed.
            button.palette.setCurrentColorGroup(QPalette::Disabled);
        }
        style->drawControl(QStyle::CE_PushButton, &button, painter, m_view);
    }
}

bool RepositoryStatusDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                           const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Only mouse presses, releases and double-clicks are handled here; anything else goes to the
    // base class.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease
        && event->type() != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QRect button = downloadButtonRect(option.rect, index);
    // Counts only as a hit for a left click inside the button of a row whose button is enabled.
    const bool onButton = mouse->button() == Qt::LeftButton && !button.isNull()
        && button.contains(mouse->position().toPoint())
        && index.data(RepositoryStatusModel::DownloadEnabledRole).toBool();
    if (event->type() == QEvent::MouseButtonRelease) {
        // A release always clears the pressed row and repaints it, dropping its sunken look even
        // when released elsewhere.
        const QPersistentModelIndex pressed = m_pressed;
        m_pressed = QPersistentModelIndex();
        if (pressed.isValid())
            m_view->viewport()->update(m_view->visualRect(pressed));
        // A click needs press and release on the same row's button; a release over a button
        // pressed elsewhere is still swallowed.
        if (onButton && pressed == index) {
            Q_EMIT downloadClicked(index);
            return true;
        }
        return onButton;
    }
    // Presses off the button return false so the view goes on to select the row.
    if (!onButton)
        return false;
    // A double-click on the button also presses it.
    m_pressed = index;
    m_view->viewport()->update(option.rect);
    return true;
}

bool RepositoryStatusDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                         const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QRect button = downloadButtonRect(option.rect, index);
    if (!button.isNull() && button.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), index.data(RepositoryStatusModel::DownloadHelpRole).toString(),
                           view, button);
        return true;
    }
    // A name cut short shows whole as hover help.
    const QRect name = geometry(option.rect, index).name;
    const QString fullName = index.data().toString();
    if (name.contains(event->pos())
        && QFontMetrics(m_view->font()).horizontalAdvance(fullName) > name.width()) {
        QToolTip::showText(event->globalPos(), fullName, view, name);
        return true;
    }
    // Elsewhere on the row any tooltip is hidden and the event taken, so the base class shows
    // none.
    QToolTip::hideText();
    return true;
}

namespace {

// The current row's status line and button as widgets; the rest of the row stays painted. Presses
// anywhere else fall through to the list, which selects the row.
class RowEditor : public QWidget
{
public:
    explicit RowEditor(QWidget *parent)
        : QWidget(parent)
        , status(new SelectableText(this))
        , button(new QPushButton(downloadTitle(), this))
    {
        Fonts::apply(status, FontRole::caption);
        // Strong focus lets Tab reach the button and the Return handling below apply.
        button->setFocusPolicy(Qt::StrongFocus);
    }

    SelectableText *status;
    QPushButton *button;
    // Set by setEditorData; the click handler emits for whatever row it holds then.
    QPersistentModelIndex index;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return presses the focused button, as in a dialog.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && button->hasFocus()
            && button->isEnabled()) {
            button->click();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

} // namespace

QWidget *RepositoryStatusDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                                const QModelIndex &) const
{
    auto *editor = new RowEditor(parent);
    // The signal is non-const while createEditor is const, hence the cast; an invalid index emits
    // nothing.
    connect(editor->button, &QPushButton::clicked, this, [this, editor] {
        if (editor->index.isValid())
            Q_EMIT const_cast<RepositoryStatusDelegate *>(this)->downloadClicked(editor->index);
    });
    return editor;
}

void RepositoryStatusDelegate::setEditorData(QWidget *widget, const QModelIndex &index) const
{
    // Widgets that are not a RowEditor are left alone.
    auto *editor = dynamic_cast<RowEditor *>(widget);
    if (!editor)
        return;
    editor->index = index;
    editor->status->setText(index.data(RepositoryStatusModel::StatusTextRole).toString());
    const auto style = TextStyle(index.data(RepositoryStatusModel::StatusStyleRole).toInt());
    const bool selected = m_view->selectionModel() && m_view->selectionModel()->isSelected(index);
    // The status takes row colours matching whether the row is selected.
    editor->status->showOnRow(style, m_view->palette(), selected);
    // Mirrors paint: hidden where no button is laid out, disabled where downloads are off.
    editor->button->setVisible(index.data(RepositoryStatusModel::CanDownloadRole).toBool());
    editor->button->setEnabled(index.data(RepositoryStatusModel::DownloadEnabledRole).toBool());
    const QString help = index.data(RepositoryStatusModel::DownloadHelpRole).toString();
    editor->button->setToolTip(help);
    editor->button->setAccessibleDescription(help);
}

void RepositoryStatusDelegate::updateEditorGeometry(QWidget *widget, const QStyleOptionViewItem &option,
                                                    const QModelIndex &index) const
{
    auto *editor = dynamic_cast<RowEditor *>(widget);
    if (!editor)
        return;
    const Geometry g = geometry(option.rect, index);
    // The editor spans the whole row, so child rectangles from geometry are shifted by the row's
    // top-left into its own coordinates.
    editor->setGeometry(option.rect);
    const QPoint origin = option.rect.topLeft();
    editor->status->setGeometry(g.status.translated(-origin));
    // Rows without a button leave it unplaced; setEditorData has already hidden it.
    if (!g.button.isNull())
        editor->button->setGeometry(g.button.translated(-origin));
}

} // namespace arklet
