/*
 * Holds a text with a selection given by two offsets, anchor and cursor, and lays it out through
 * TextWrap at the widget's current width, so painting, hit testing and height all come from the
 * same wrapping. Mouse presses, drags and double clicks turn pointer positions into offsets
 * through positionAt and hand them to select, which clamps them and repaints only on a change.
 * Keys move the cursor while the anchor stays put. Copying takes the selection, or the whole text
 * when the selection is empty, and new text resets the selection to the start.
 */
#include "selectabletext.h"

#include "textwrap.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>

namespace arklet {

SelectableText::SelectableText(QWidget *parent)
    : QWidget(parent)
{
    // Height-for-width makes layouts ask heightForWidth, so the widget grows taller as a narrower
    // width wraps the text onto more lines.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Clicks select; the keyboard copies through the row it belongs to, so Tab skips it.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
}

void SelectableText::setText(const QString &text)
{
    // Same text keeps the current selection; new text collapses it to offset 0, because the old
    // offsets may lie past the end of the new text.
    if (m_text == text)
        return;
    m_text = text;
    m_anchor = m_cursor = 0;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void SelectableText::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void SelectableText::setStyle(TextStyle style)
{
    // Clearing the override colour makes paintEvent take the style's colour from the palette
    // again; a later setColor overrides it once more.
    m_style = style;
    m_color = QColor();
    update();
}

void SelectableText::showOnRow(TextStyle style, const QPalette &viewPalette, bool selected)
{
    // The view's highlight colours are swapped into this widget, so a text selection on a selected
    // row is drawn inverted against the row. On an unselected row no role is set, so the highlight
    // follows the view again.
    setColor(Styles::rowColor(style, viewPalette, selected));
    QPalette palette; // only these roles; the rest follows the view
    if (selected) {
        palette.setColor(QPalette::Highlight, viewPalette.color(QPalette::HighlightedText));
        palette.setColor(QPalette::HighlightedText, viewPalette.color(QPalette::Highlight));
    }
    setPalette(palette);
}

QString SelectableText::selectedText() const
{
    // The selection may run backwards: anchor 7 and cursor 3 give mid(3, 4).
    const int from = std::min(m_anchor, m_cursor);
    return m_text.mid(from, std::abs(m_cursor - m_anchor));
}

void SelectableText::selectAll()
{
    select(0, int(m_text.size()));
}

void SelectableText::copy() const
{
    const QString selected = selectedText();
    QApplication::clipboard()->setText(selected.isEmpty() ? m_text : selected);
}

QSize SelectableText::sizeHint() const
{
    // The natural one-line width plus one pixel, capped at 60 average characters; with a character
    // width of 7, longer text wraps at 420 and heightForWidth gives the matching height.
    const int width = std::min(TextWrap(m_text, font(), QWIDGETSIZE_MAX).naturalWidth() + 1,
                               fontMetrics().averageCharWidth() * 60);
    return {width, heightForWidth(width)};
}

QSize SelectableText::minimumSizeHint() const
{
    // At least four characters wide and one line tall.
    return {fontMetrics().averageCharWidth() * 4, fontMetrics().height()};
}

int SelectableText::heightForWidth(int width) const
{
    return TextWrap::heightOf(m_text, font(), width);
}

int SelectableText::positionAt(const QPoint &point) const
{
    // The current width is used so hit testing matches the lines paintEvent draws.
    return TextWrap(m_text, font(), width()).positionAt(point);
}

void SelectableText::select(int anchor, int cursor)
{
    const int size = int(m_text.size());
    // Keys can ask for -1 or size + 1; clamping keeps both offsets inside the text, and the early
    // return avoids needless repaints.
    anchor = std::clamp(anchor, 0, size);
    cursor = std::clamp(cursor, 0, size);
    if (anchor == m_anchor && cursor == m_cursor)
        return;
    m_anchor = anchor;
    m_cursor = cursor;
    update();
}

void SelectableText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(m_color.isValid() ? m_color : Styles::color(m_style, palette()));
    QList<QTextLayout::FormatRange> selection;
    // Only a non-empty selection gets a format range, normalised for a backward selection.
    if (m_anchor != m_cursor) {
        QTextLayout::FormatRange range;
        range.start = std::min(m_anchor, m_cursor);
        range.length = std::abs(m_cursor - m_anchor);
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selection.append(range);
    }
    TextWrap(m_text, font(), width()).draw(&painter, QPointF(0, 0), selection);
}

void SelectableText::mousePressEvent(QMouseEvent *event)
{
    // Ignored buttons go on to the parent widget.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int position = positionAt(event->position().toPoint());
    // Shift extends from the existing anchor; a plain click collapses the selection at the click
    // point and starts a drag.
    if (event->modifiers().testFlag(Qt::ShiftModifier))
        select(m_anchor, position);
    else
        select(position, position);
    m_dragging = true;
}

void SelectableText::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        select(m_anchor, positionAt(event->position().toPoint()));
}

void SelectableText::mouseReleaseEvent(QMouseEvent *event)
{
    // A release whose press did not start a drag here is passed on.
    if (!m_dragging) {
        event->ignore();
        return;
    }
    m_dragging = false;
    // Where the platform has a primary selection, a non-empty selection is also placed there.
    if (m_anchor != m_cursor && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

void SelectableText::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The word under the pointer.
    const int position = positionAt(event->position().toPoint());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, m_text);
    finder.setPosition(position);
    // A position already at the start of a word starts the selection there; otherwise the search
    // goes back to the previous boundary.
    const qsizetype start
        = finder.isAtBoundary() && finder.boundaryReasons().testFlag(QTextBoundaryFinder::StartOfItem)
        ? position
        : finder.toPreviousBoundary();
    finder.setPosition(position);
    const qsizetype end = finder.toNextBoundary();
    // The finder returns -1 when there is no boundary, so start is clamped to 0 and end falls back
    // to the text's end. Clearing m_dragging stops a following move from reshaping the word
    // selection.
    select(int(std::max<qsizetype>(0, start)), int(end < 0 ? m_text.size() : end));
    m_dragging = false;
}

void SelectableText::keyPressEvent(QKeyEvent *event)
{
    // Only the cursor moves and the anchor stays fixed. Start and end of line act like start and
    // end of document, jumping to offset 0 or the text's size rather than to the visual line.
    // Unmatched keys are ignored so they reach the parent.
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::SelectPreviousChar) {
        select(m_anchor, m_cursor - 1);
    } else if (event == QKeySequence::SelectNextChar) {
        select(m_anchor, m_cursor + 1);
    } else if (event == QKeySequence::SelectStartOfLine || event == QKeySequence::SelectStartOfDocument) {
        select(m_anchor, 0);
    } else if (event == QKeySequence::SelectEndOfLine || event == QKeySequence::SelectEndOfDocument) {
        select(m_anchor, int(m_text.size()));
    } else {
        event->ignore();
    }
}

void SelectableText::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu is built for each request and runs modally until closed, then is destroyed when the
    // function returns.
    QMenu menu(this);
    QAction *copyAction = menu.addAction(tr("Copy"), this, &SelectableText::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    QAction *all = menu.addAction(tr("Select All"), this, &SelectableText::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

} // namespace arklet
