/*
 * Lays text out once in a QTextLayout at a fixed width, and answers height, line texts, widest
 * line, painting and hit-testing from that layout. Lines break at word boundaries, or anywhere
 * when a word does not fit. A line that would end with a path's opening slash is narrowed so the
 * slash moves to the next line. heightOf skips the layout for text without a newline that is
 * narrower than the width.
 */
#include "textwrap.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>
#include <cmath>

namespace arklet {

namespace {

// A "/" that opens a path: at the start or after a space or an opening bracket or quote.
bool opensPath(const QString &text, qsizetype slash)
{
    // Out-of-range positions, including -1, count as no path.
    if (slash < 0 || slash >= text.size() || text.at(slash) != u'/')
        return false;
    if (slash == 0)
        return true;
    const QChar before = text.at(slash - 1);
    return before.isSpace() || before == u'(' || before == u'"' || before == u'\'' || before == u'“';
}

} // namespace

TextWrap::TextWrap(const QString &text, const QFont &font, int width)
    : m_layout(std::make_unique<QTextLayout>(text, font))
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
    // A width below 1 is raised to 1, so every line gets a positive width.
    const qreal lineWidth = std::max(1, width);
    const QFontMetricsF metrics(font);
    qreal y = 0;
    m_layout->beginLayout();
    for (;;) {
        QTextLine line = m_layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        const qsizetype end = line.textStart() + line.textLength();
        // Move a path's opening "/" to the next line, with the rest of the path.
        if (end < text.size() && opensPath(text, end - 1) && end - 1 > line.textStart()) {
            const qreal slashX = line.cursorToX(int(end - 1));
            // Narrowing the width makes the layout break this line again before the slash. A slash
            // at x 0 leaves the line as it is.
            if (slashX > 0)
                line.setLineWidth(slashX);
        }
        line.setPosition(QPointF(0, y));
        // The line advances by at least the font's line spacing, so the pitch stays steady even
        // when a line reports less height.
        y += std::max(line.height(), metrics.lineSpacing());
    }
    m_layout->endLayout();
    // Empty text still takes one line's height.
    if (m_layout->lineCount() == 0)
        y = metrics.height();
    m_height = int(std::ceil(y));
}

TextWrap::~TextWrap() = default;

int TextWrap::lineCount() const
{
    return m_layout->lineCount();
}

QStringList TextWrap::lines() const
{
    QStringList result;
    const QString text = m_layout->text();
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        result.append(text.mid(line.textStart(), line.textLength()));
    }
    return result;
}

int TextWrap::naturalWidth() const
{
    qreal widest = 0;
    for (int i = 0; i < m_layout->lineCount(); ++i)
        widest = std::max(widest, m_layout->lineAt(i).naturalTextWidth());
    return int(std::ceil(widest));
}

void TextWrap::draw(QPainter *painter, const QPointF &topLeft,
                    const QList<QTextLayout::FormatRange> &selection) const
{
    m_layout->draw(painter, topLeft, selection);
}

int TextWrap::positionAt(const QPointF &point) const
{
    if (m_layout->lineCount() == 0)
        return 0;
    // A point above the text maps to position 0, and a point below the last line maps to the end
    // of the text.
    if (point.y() < 0)
        return 0;
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        if (point.y() < line.y() + line.height())
            return line.xToCursor(point.x());
    }
    return int(m_layout->text().size());
}

int TextWrap::heightOf(const QString &text, const QFont &font, int width)
{
    // Most lines fit on one line: measuring their width is cheaper than breaking them into lines.
    const QFontMetricsF metrics(font);
    // The 1-pixel margin leaves room for rounding. Text with a newline always goes through the
    // full layout.
    if (!text.contains(u'\n') && metrics.horizontalAdvance(text) < width - 1)
        return int(std::ceil(std::max(metrics.ascent() + metrics.descent(), metrics.lineSpacing())));
    return TextWrap(text, font, width).height();
}

} // namespace arklet
