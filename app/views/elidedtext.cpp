/*
 * Draws text and an optional suffix cut to fit. Every query, size and paint goes through
 * layoutLines, which splits fullText at a given width into lines and marks where the suffix begins
 * in each. A single line is cut with the chosen elide mode. Several lines are wrapped with
 * QTextLayout, and the last line allowed takes the rest of the text, cut at its end. Setters that
 * change the text or the line count also refresh the accessible name and geometry; setters of
 * style, elide mode and alignment only repaint.
 */
#include "elidedtext.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace arklet {

ElidedText::ElidedText(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setSizePolicy(policy);
    textChanged();
}

void ElidedText::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    textChanged();
}

void ElidedText::setSuffix(const QString &suffix, TextStyle style)
{
    m_suffix = suffix;
    m_suffixStyle = style;
    textChanged();
}

void ElidedText::setStyle(TextStyle style)
{
    m_style = style;
    update();
}

void ElidedText::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

void ElidedText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void ElidedText::setMaximumLines(int lines)
{
    // At least one line. Height-for-width is only turned on for several lines, since a single
    // line's height does not depend on width.
    m_maximumLines = std::max(1, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maximumLines > 1);
    setSizePolicy(policy);
    textChanged();
}

void ElidedText::textChanged()
{
    setAccessibleName(fullText());
    updateGeometry();
    update();
}

QList<ElidedText::Line> ElidedText::layoutLines(int width) const
{
    const QFontMetrics metrics = fontMetrics();
    const QString full = fullText();
    // The suffix starts right after the text, at index m_text.size() of full; -1 means there is no
    // suffix.
    const qsizetype suffixAt = m_suffix.isEmpty() ? -1 : m_text.size();
    // Where the suffix begins within a piece of `full` that starts at `start` and holds `shown` of its
    // characters (the rest being cut off).
    const auto suffixIn = [suffixAt](qsizetype start, qsizetype shown) -> qsizetype {
        if (suffixAt < 0 || suffixAt >= start + shown)
            return -1;
        return std::max<qsizetype>(0, suffixAt - start);
    };
    width = std::max(width, 1);

    if (m_maximumLines == 1) {
        if (metrics.horizontalAdvance(full) <= width)
            return {{full, suffixIn(0, full.size())}};
        const QString elided = metrics.elidedText(full, m_elideMode, width);
        // Cut in the middle or at the start, the "…" can hide the suffix's start, so the whole
        // line is drawn in the main style.
        if (m_elideMode != Qt::ElideRight)
            return {{elided, -1}};
        const qsizetype kept = std::max<qsizetype>(0, elided.size() - 1); // without the "…"
        return {{elided, suffixIn(0, kept)}};
    }

    QTextLayout layout(full, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<Line> lines;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const qsizetype start = line.textStart();
        if (lines.size() == m_maximumLines - 1) {
            // The last line that may show takes the rest of the text, cut at its end.
            const QString rest = full.mid(start);
            const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
            // The whole rest is kept when it fits; otherwise the count drops the one "…"
            // character.
            const qsizetype kept = elided == rest ? rest.size() : std::max<qsizetype>(0, elided.size() - 1);
            lines.append({elided, suffixIn(start, kept)});
            break;
        }
        const QString piece = full.mid(start, line.textLength());
        QString trimmed = piece;
        // Wrapping leaves the break's spaces at the end of a line; trimming keeps them out of the
        // drawn text and out of the alignment's width.
        while (!trimmed.isEmpty() && trimmed.back().isSpace())
            trimmed.chop(1);
        lines.append({trimmed, suffixIn(start, trimmed.size())});
    }
    layout.endLayout();
    // Empty text still yields one empty line, so the height covers one line.
    if (lines.isEmpty())
        lines.append({QString(), -1});
    return lines;
}

QStringList ElidedText::displayedLines() const
{
    QStringList texts;
    for (const auto &line : layoutLines(contentsRect().width()))
        texts.append(line.text);
    return texts;
}

bool ElidedText::isElided() const
{
    // Spaces are dropped on both sides because wrapped lines lose their trailing spaces; without
    // this, any wrapped text would count as cut.
    return displayedLines().join(QString()).remove(u' ') != fullText().remove(u' ');
}

QSize ElidedText::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    int width = metrics.horizontalAdvance(fullText()) + 1;
    // Several lines prefer a width of about 40 average characters, and their height is the wrapped
    // height at that width.
    if (m_maximumLines > 1)
        width = std::min(width, metrics.averageCharWidth() * 40);
    const int height = m_maximumLines > 1 ? heightForWidth(width + margins.left() + margins.right())
                                          : metrics.height() + margins.top() + margins.bottom();
    return {width + margins.left() + margins.right(), height};
}

QSize ElidedText::minimumSizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    const int full = metrics.horizontalAdvance(fullText()) + 1;
    // The minimum is an ellipsis plus about four characters, or the full text if that is narrower.
    const int width = std::min(full, metrics.horizontalAdvance(u"…"_s) + metrics.averageCharWidth() * 4);
    return {width + margins.left() + margins.right(), metrics.height() + margins.top() + margins.bottom()};
}

bool ElidedText::hasHeightForWidth() const
{
    return m_maximumLines > 1;
}

int ElidedText::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics = fontMetrics();
    const auto count = layoutLines(width - margins.left() - margins.right()).size();
    // Example: 3 lines take 2 × lineSpacing plus one line height, plus the top and bottom margins.
    return int(count - 1) * metrics.lineSpacing() + metrics.height() + margins.top() + margins.bottom();
}

void ElidedText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QFontMetrics metrics = fontMetrics();
    const QColor main = Styles::color(m_style, palette());
    const QColor suffix = Styles::color(m_suffixStyle, palette());
    // Lines are drawn from their baselines, so the first one sits one ascent below the top.
    int y = area.top() + metrics.ascent();
    for (const auto &line : layoutLines(area.width())) {
        const QString head = line.suffixStart < 0 ? line.text : line.text.left(line.suffixStart);
        int left = area.left();
        // Right and centre alignment measure the whole line. The suffix is then drawn straight
        // after the head, in its own colour.
        if (m_alignment.testFlag(Qt::AlignRight))
            left = area.right() + 1 - metrics.horizontalAdvance(line.text);
        else if (m_alignment.testFlag(Qt::AlignHCenter))
            left = area.left() + (area.width() - metrics.horizontalAdvance(line.text)) / 2;
        painter.setPen(main);
        painter.drawText(QPoint(left, y), head);
        if (line.suffixStart >= 0) {
            painter.setPen(suffix);
            painter.drawText(QPoint(left + metrics.horizontalAdvance(head), y),
                             line.text.mid(line.suffixStart));
        }
        y += metrics.lineSpacing();
    }
}

void ElidedText::changeEvent(QEvent *event)
{
    // A font change alters the sizes, so the geometry is updated; a palette change alters only
    // colours.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    } else if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace arklet
