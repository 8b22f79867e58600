/*
 * Shows a backup's sync runs as a two-level tree: each run is a top-level item labelled with its
 * start time, and under it sits one item per repository result with its name, its outcome line
 * and, for a result not saved, its bundle size when known. RunHistoryModel marks each index's
 * level in its internal id, and RunHistoryDelegate measures and paints the wrapped lines, laying
 * selectable text over the current result's outcome line. RunHistoryView holds the tree, the
 * empty-state text, a Copy action and the open state remembered per run position. Setting runs
 * resets the model, which collapses the tree, so the view then applies the remembered open states
 * again.
 */
#include "runhistoryview.h"

#include "displayformats.h"
#include "fonts.h"
#include "outcometext.h"
#include "selectabletext.h"
#include "styles.h"
#include "textwrap.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTreeView>
#include <QVBoxLayout>

namespace arklet {

namespace {

// A result's id in the tree: the position of its run plus one; a run's own id is 0.
constexpr quintptr runItem = 0;

// Worked example for a result that is first but not last under its run, with a 16 px name and a 14
// px outcome: the name spans 6..21 (4 + 2), the outcome starts at 22 + 2 = 24 and ends at 37, and
// the row is 38 + 4 = 42 px high.
constexpr int blockPadding = 4; // half the space between two blocks
constexpr int contentMargin = 2; // added above the first and below the last block
constexpr int runPadding = 4;
constexpr int lineSpacing = 2;

// sizeHint and paint both use this font for a run row, so the measured height fits the painted
// line.
QFont runFont()
{
    return Fonts::withWeight(Fonts::body(), QFont::Medium);
}

int wrappedHeight(const QFont &font, int width, const QString &text)
{
    return TextWrap::heightOf(text, font, width);
}

// Wraps with the painter's current font, so the caller sets the font that layout measured with
// before drawing.
void drawWrapped(QPainter *painter, const QRect &rect, const QString &text)
{
    TextWrap(text, painter->font(), rect.width()).draw(painter, rect.topLeft());
}

// The current result's outcome line as selectable text over the painted one. The editor itself covers the
// block and lets presses through to the tree; its size asks nothing of the row.
class ResultEditor : public QWidget
{
public:
    explicit ResultEditor(QWidget *parent)
        : QWidget(parent)
        , outcome(new SelectableText(this))
    {
        // The caption font matches the painted outcome line, so the selectable text covers it
        // exactly.
        Fonts::apply(outcome, FontRole::caption);
    }

    SelectableText *outcome;
};

} // namespace

RunHistoryModel::RunHistoryModel(QObject *parent)
    : QAbstractItemModel(parent)
{ }

void RunHistoryModel::setRuns(QList<BackupRun> runs)
{
    beginResetModel();
    m_runs = std::move(runs);
    endResetModel();
}

// Only column 0 exists. A run row gets id runItem, and a result under run p gets id p + 1 so
// parent() can find p again; for example, the third result of run 1 is row 2 with id 2.
QModelIndex RunHistoryModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < m_runs.size() ? createIndex(row, 0, runItem) : QModelIndex();
    // A result (non-zero id) has no children, so asking for one yields an invalid index.
    if (parent.internalId() != runItem || parent.row() >= m_runs.size())
        return {};
    if (row >= m_runs.at(parent.row()).results.size())
        return {};
    return createIndex(row, 0, quintptr(parent.row()) + 1);
}

QModelIndex RunHistoryModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == runItem)
        return {};
    // Example: id 2 gives the run at row 1.
    return createIndex(int(child.internalId() - 1), 0, runItem);
}

int RunHistoryModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_runs.size());
    if (parent.internalId() != runItem || parent.column() != 0)
        return 0;
    return int(m_runs.at(parent.row()).results.size());
}

int RunHistoryModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant RunHistoryModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and indexes from another model before their internal id is read.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (index.internalId() == runItem) {
        const BackupRun &run = m_runs.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return DisplayFormats::abbreviatedDateTimeWithSeconds(run.startedAt);
        case IsRunRole:
            return true;
        default:
            return {};
        }
    }
    const RepositoryBackupResult &result = m_runs.at(int(index.internalId() - 1)).results.at(index.row());
    // Computed only for the roles that need it. A saved result reads "Saved · " and its uploaded
    // byte count in green; every other outcome uses OutcomeText's wording and style.
    const auto outcome = [&result]() -> OutcomeText {
        if (const UploadReceipt *receipt = result.outcome.receipt())
            return {tr("Saved · ") + DisplayFormats::byteCount(receipt->byteCount), TextStyle::green};
        return OutcomeText::of(result.outcome);
    };
    switch (role) {
    case Qt::DisplayRole:
        return result.fullName;
    case Qt::AccessibleTextRole:
        return result.fullName + QStringLiteral(", ") + outcome().text;
    case OutcomeTextRole:
        return outcome().text;
    case OutcomeStyleRole:
        // Returned as an int; setEditorData and paint turn it back into a TextStyle.
        return int(outcome().style);
    case BundleSizeRole:
        // An empty string means no size line: layout, paint and copyCurrent all skip the line when
        // it is empty.
        if (!result.outcome.isSaved() && result.bundleByteCount)
            return DisplayFormats::byteCount(*result.bundleByteCount);
        return QString();
    case IsRunRole:
        return false;
    default:
        return {};
    }
}

RunHistoryDelegate::RunHistoryDelegate(QTreeView *view)
    : WrappedRowDelegate(view)
    , m_view(view)
{ }

QWidget *RunHistoryDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                          const QModelIndex &) const
{
    return new ResultEditor(parent);
}

void RunHistoryDelegate::setEditorData(QWidget *widget, const QModelIndex &index) const
{
    // Any widget not made by createEditor is left alone.
    auto *editor = dynamic_cast<ResultEditor *>(widget);
    if (!editor)
        return;
    editor->outcome->setText(index.data(RunHistoryModel::OutcomeTextRole).toString());
    const auto style = TextStyle(index.data(RunHistoryModel::OutcomeStyleRole).toInt());
    // The overlay text takes the selected or unselected colours so that it matches the row painted
    // beneath it.
    const bool selected = m_view->selectionModel() && m_view->selectionModel()->isSelected(index);
    editor->outcome->showOnRow(style, m_view->palette(), selected);
}

void RunHistoryDelegate::updateEditorGeometry(QWidget *widget, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const
{
    auto *editor = dynamic_cast<ResultEditor *>(widget);
    if (!editor)
        return;
    editor->setGeometry(option.rect);
    // Same 2 px inset and width as paint uses, so the selectable outcome lies exactly over the
    // painted one.
    const Lines lines = layout(index, QPoint(2, 0), option.rect.width() - 4);
    editor->outcome->setGeometry(lines.outcome);
}

// One indentation step for a run and two for a result, less the 4 px inset, never under 40; for
// example, a 300 px viewport with 16 px indentation gives a result 300 − 32 − 4 = 264 px.
int RunHistoryDelegate::textWidth(const QModelIndex &index) const
{
    const int depth = index.parent().isValid() ? 2 : 1;
    return std::max(40, m_view->viewport()->width() - depth * m_view->indentation() - 4);
}

// Stacks the name in the body font, then the outcome and the optional size in the caption font,
// with lineSpacing between them; the size rect stays null when there is no size.
RunHistoryDelegate::Lines RunHistoryDelegate::layout(const QModelIndex &index, const QPoint &topLeft,
                                                     int width) const
{
    const QFont body = Fonts::body();
    const QFont caption = Fonts::caption();
    Lines lines;
    // contentMargin is added only above the first result of each run.
    int top = topLeft.y() + blockPadding + (index.row() == 0 ? contentMargin : 0);
    lines.name = QRect(topLeft.x(), top, width, wrappedHeight(body, width, index.data().toString()));
    top = lines.name.bottom() + 1 + lineSpacing;
    lines.outcome
        = QRect(topLeft.x(), top, width,
                wrappedHeight(caption, width, index.data(RunHistoryModel::OutcomeTextRole).toString()));
    const QString size = index.data(RunHistoryModel::BundleSizeRole).toString();
    if (!size.isEmpty()) {
        top = lines.outcome.bottom() + 1 + lineSpacing;
        lines.size = QRect(topLeft.x(), top, width, wrappedHeight(caption, width, size));
    }
    return lines;
}

QSize RunHistoryDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int width = textWidth(index);
    if (index.data(RunHistoryModel::IsRunRole).toBool())
        return {width, QFontMetrics(runFont()).height() + 2 * runPadding};
    const Lines lines = layout(index, QPoint(0, 0), width);
    // The block ends at the size line when there is one, else at the outcome line.
    const int bottom = (lines.size.isNull() ? lines.outcome : lines.size).bottom() + 1;
    const bool last = index.row() == index.model()->rowCount(index.parent()) - 1;
    return {width, bottom + blockPadding + (last ? contentMargin : 0)};
}

void RunHistoryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    // The background keeps the item's state but loses its text and icon, so the style draws only
    // the selection and hover panel and the delegate draws all the text.
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    m_view->style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, m_view);

    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette &palette = option.palette;
    const QColor primary
        = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    const auto colorOf = [&](TextStyle style) { return Styles::rowColor(style, palette, selected); };

    painter->save();
    if (index.data(RunHistoryModel::IsRunRole).toBool()) {
        painter->setFont(runFont());
        painter->setPen(primary);
        painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data().toString());
    } else {
        const Lines lines = layout(index, option.rect.topLeft() + QPoint(2, 0), option.rect.width() - 4);
        painter->setFont(Fonts::body());
        painter->setPen(primary);
        drawWrapped(painter, lines.name, index.data().toString());
        painter->setFont(Fonts::caption());
        // When the editor sits on this row, its selectable text shows the outcome, so painting it
        // here as well would draw it twice.
        if (!m_view->indexWidget(index)) {
            painter->setPen(colorOf(TextStyle(index.data(RunHistoryModel::OutcomeStyleRole).toInt())));
            drawWrapped(painter, lines.outcome, index.data(RunHistoryModel::OutcomeTextRole).toString());
        }
        if (!lines.size.isNull()) {
            painter->setPen(colorOf(TextStyle::secondary));
            drawWrapped(painter, lines.size, index.data(RunHistoryModel::BundleSizeRole).toString());
        }
    }
    painter->restore();
}

RunHistoryView::RunHistoryView(QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(tr("Run History")))
    , m_empty(new QLabel(tr("No sync runs yet.")))
    , m_tree(new QTreeView)
    , m_model(new RunHistoryModel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    Fonts::apply(m_title, FontRole::headline);
    layout->addWidget(m_title);
    Styles::apply(m_empty, TextStyle::secondary);
    m_empty->setWordWrap(true);
    layout->addWidget(m_empty);
    layout->addWidget(m_tree, 1);
    // The stretch is layout item 3 (after title, empty text and tree); setRuns gives it the spare
    // space only while the list is empty.
    layout->addStretch(1);

    m_tree->setModel(m_model);
    auto *delegate = new RunHistoryDelegate(m_tree);
    m_tree->setItemDelegate(delegate);
    delegate->editCurrentRow();
    m_tree->setHeaderHidden(true);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setUniformRowHeights(false);
    m_tree->setExpandsOnDoubleClick(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Per item, so only the rows on screen are ever measured.
    m_tree->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_tree->setTextElideMode(Qt::ElideNone);
    m_tree->setIndentation(16);
    m_tree->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The panel's colour, following a theme change (a palette copied here would keep the old one).
    m_tree->viewport()->setBackgroundRole(QPalette::Window);

    // Copy on the tree takes the current block; the current result's outcome line can also be selected.
    auto *copy = new QAction(tr("Copy"), m_tree);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &RunHistoryView::copyCurrent);
    m_tree->addAction(copy);
    m_tree->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Ignores the signals that applyExpansion itself causes, result rows, and positions that are
    // not tracked.
    const auto remember = [this](const QModelIndex &index, bool open) {
        if (m_applying || index.parent().isValid() || index.row() >= m_expanded.size())
            return;
        m_expanded[index.row()] = open;
    };
    connect(m_tree, &QTreeView::expanded, this,
            [remember](const QModelIndex &index) { remember(index, true); });
    connect(m_tree, &QTreeView::collapsed, this,
            [remember](const QModelIndex &index) { remember(index, false); });

    // Starts in the empty state with the tree hidden.
    setRuns({});
}

const QList<BackupRun> &RunHistoryView::runs() const
{
    return m_model->runs();
}

// For example, with nothing remembered, three runs give open, closed, closed. The list never
// shrinks, so a position keeps its state when fewer runs arrive.
void RunHistoryView::setRuns(QList<BackupRun> runs)
{
    // Entries are identified by position: a new position starts open only when it is the first.
    while (m_expanded.size() < runs.size())
        m_expanded.append(m_expanded.isEmpty());
    m_model->setRuns(std::move(runs));
    const bool empty = m_model->runs().isEmpty();
    m_empty->setVisible(empty);
    m_tree->setVisible(!empty);
    // The flexible space after the empty text; the tree takes it otherwise.
    static_cast<QVBoxLayout *>(layout())->setStretch(3, empty ? 1 : 0);
    // The reset in setRuns collapses every run, so the remembered states are applied again.
    applyExpansion();
}

bool RunHistoryView::isExpanded(int position) const
{
    return m_tree->isExpanded(m_model->index(position, 0));
}

void RunHistoryView::setExpanded(int position, bool expanded)
{
    m_tree->setExpanded(m_model->index(position, 0), expanded);
}

void RunHistoryView::applyExpansion()
{
    // Each setExpanded emits expanded or collapsed; the flag keeps remember from writing those
    // back while the list is being applied.
    m_applying = true;
    for (int position = 0; position < m_model->rowCount(); ++position)
        m_tree->setExpanded(m_model->index(position, 0), m_expanded.value(position));
    m_applying = false;
}

void RunHistoryView::copyCurrent()
{
    const QModelIndex index = m_tree->currentIndex();
    if (!index.isValid())
        return;
    QString text = index.data().toString();
    // A run copies only its start time; a result adds its outcome and, when present, its size,
    // each on its own line.
    if (!index.data(RunHistoryModel::IsRunRole).toBool()) {
        text += u'\n' + index.data(RunHistoryModel::OutcomeTextRole).toString();
        const QString size = index.data(RunHistoryModel::BundleSizeRole).toString();
        if (!size.isEmpty())
            text += u'\n' + size;
    }
    QApplication::clipboard()->setText(text);
}

} // namespace arklet
