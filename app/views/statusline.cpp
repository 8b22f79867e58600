/*
 * Pairs a SymbolView with a SelectableText in a horizontal row. The content setters pass straight
 * to the child that shows them, and setStyle keeps the stored style and both children in step.
 */
#include "statusline.h"

#include "selectabletext.h"
#include "symbols.h"
#include "symbolview.h"

#include <QFontMetrics>
#include <QHBoxLayout>

namespace arklet {

StatusLine::StatusLine(const QString &symbol, TextStyle style, QWidget *parent)
    : QWidget(parent)
    , m_symbol(new SymbolView(symbol, 16, style))
    , m_text(new SelectableText)
    , m_style(style)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Top alignment keeps the symbol beside the first line when the text wraps, and the text's
    // stretch of 1 gives it all the remaining width.
    layout->addWidget(m_symbol, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    m_text->setStyle(style);
    // The symbol sits centred on the first line.
    const int side = Symbols::sizeFor(m_text->font());
    m_symbol->setSymbolSize(side);
    // With a line height of 17 and a symbol side of 13, the top margin is 2; a symbol taller than
    // the line gets no margin, never a negative one.
    m_symbol->setContentsMargins(0, std::max(0, (QFontMetrics(m_text->font()).height() - side) / 2), 0, 0);
}

QString StatusLine::text() const
{
    return m_text->text();
}

void StatusLine::setText(const QString &text)
{
    m_text->setText(text);
}

QString StatusLine::symbol() const
{
    return m_symbol->symbol();
}

void StatusLine::setSymbol(const QString &symbol)
{
    m_symbol->setSymbol(symbol);
}

void StatusLine::setStyle(TextStyle style)
{
    m_style = style;
    m_symbol->setStyle(style);
    m_text->setStyle(style);
}

} // namespace arklet
