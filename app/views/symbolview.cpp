/*
 * Draws one symbol in a widget of fixed size. picture() asks Symbols::pixmap for the glyph, in the
 * style's colour from the widget's own palette and at the widget's device ratio, and paintEvent
 * centres it inside the contents rectangle. Each setter ignores an unchanged value; only a size
 * change also asks the layout to recompute geometry.
 */
#include "symbolview.h"

#include "decorativeaccessible.h"
#include "symbols.h"

#include <QPainter>

namespace arklet {

SymbolView::SymbolView(QString symbol, int size, TextStyle style, QWidget *parent)
    : QWidget(parent)
    , m_symbol(std::move(symbol))
    , m_size(size)
    , m_style(style)
{
    installDecorativeAccessibility();
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString &symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolView::setStyle(TextStyle style)
{
    if (m_style == style)
        return;
    m_style = style;
    update();
}

void SymbolView::setSymbolSize(int size)
{
    if (m_size == size)
        return;
    m_size = size;
    updateGeometry();
    update();
}

QPixmap SymbolView::picture() const
{
    return Symbols::pixmap(m_symbol, m_size, Styles::color(m_style, palette()), devicePixelRatioF());
}

QSize SymbolView::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // Contents margins are added to the side, which is how SymbolLabel lowers the symbol. Example:
    // side 16 with a top margin of 2 asks for 16x18.
    return {m_size + margins.left() + margins.right(), m_size + margins.top() + margins.bottom()};
}

QSize SymbolView::minimumSizeHint() const
{
    return sizeHint();
}

void SymbolView::paintEvent(QPaintEvent *)
{
    const QPixmap pixmap = picture();
    // An unknown name or a non-positive size gives a null pixmap, so nothing is painted.
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    const QRect area = contentsRect();
    const QRect target(area.topLeft() + QPoint((area.width() - m_size) / 2, (area.height() - m_size) / 2),
                       QSize(m_size, m_size));
    painter.drawPixmap(target, pixmap);
}

} // namespace arklet
