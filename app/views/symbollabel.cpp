/*
 * Lays out a SymbolView and a word-wrapping, plain-text QLabel side by side, both drawn in one
 * TextStyle. The label's font sets the symbol's side and its top margin. For that reason fitSymbol
 * runs at construction, after setFontRole, and whenever the event filter on the label sees a
 * FontChange.
 */
#include "symbollabel.h"

#include "symbols.h"
#include "symbolview.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

namespace arklet {

SymbolLabel::SymbolLabel(QString symbol, const QString &text, TextStyle style, QWidget *parent)
    : QWidget(parent)
    , m_symbol(new SymbolView(std::move(symbol), 16, style))
    , m_label(new QLabel(text))
    , m_style(style)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The symbol is aligned to the top so it stays on the first line. The label takes all the
    // stretch and grows downward as it wraps.
    layout->addWidget(m_symbol, 0, Qt::AlignTop);
    layout->addWidget(m_label, 1);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setTextFormat(Qt::PlainText);
    // This lets eventFilter catch font changes that reach the label from elsewhere, such as a new
    // application font, and not only those made by setFontRole.
    m_label->installEventFilter(this);
    setSelectable(true);
    Styles::apply(m_label, style);
    fitSymbol();
}

QString SymbolLabel::text() const
{
    return m_label->text();
}

void SymbolLabel::setText(const QString &text)
{
    m_label->setText(text);
}

QString SymbolLabel::symbol() const
{
    return m_symbol->symbol();
}

void SymbolLabel::setSymbol(const QString &symbol)
{
    m_symbol->setSymbol(symbol);
}

TextStyle SymbolLabel::style() const
{
    return m_style;
}

void SymbolLabel::setStyle(TextStyle style)
{
    m_style = style;
    // Both halves take the new style: the SymbolView repaints in that colour, and Styles::apply
    // recolours the label's text.
    m_symbol->setStyle(style);
    Styles::apply(m_label, style);
}

void SymbolLabel::setFontRole(FontRole role)
{
    Fonts::apply(m_label, role);
    // fitSymbol runs right after the font is applied, so the symbol's side and offset match the
    // new font at once.
    fitSymbol();
}

void SymbolLabel::setSelectable(bool selectable)
{
    m_label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                                : Qt::NoTextInteraction);
}

bool SymbolLabel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_label && event->type() == QEvent::FontChange)
        fitSymbol();
    return QWidget::eventFilter(watched, event);
}

void SymbolLabel::fitSymbol()
{
    const int side = Symbols::sizeFor(m_label->font());
    m_symbol->setSymbolSize(side);
    // Centre the symbol on the first line of text, which may be taller or shorter than the symbol.
    const int lineHeight = QFontMetrics(m_label->font()).height();
    // Example: a 20-pixel line with a 16-pixel symbol gives an offset of 2. A symbol taller than
    // the line is clamped to 0 and is never pulled upward.
    const int offset = std::max(0, (lineHeight - side) / 2);
    m_symbol->setContentsMargins(0, offset, 0, 0);
}

} // namespace arklet
