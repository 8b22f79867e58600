/*
 * Builds a centred column of a large symbol, a bold title and a secondary-styled description, with
 * equal stretch above and below so the group sits in the middle of whatever height the pane gives
 * it. The getters read back from the child widgets and keep no state of their own, and only the
 * description can change after construction.
 */
#include "emptystateview.h"

#include "fonts.h"
#include "styles.h"
#include "symbolview.h"

#include <QLabel>
#include <QVBoxLayout>

namespace arklet {

EmptyStateView::EmptyStateView(const QString &symbol, const QString &title, const QString &description,
                               QWidget *parent)
    : QWidget(parent)
    , m_symbol(new SymbolView(symbol, 40, TextStyle::secondary))
    , m_title(new QLabel(title))
    , m_description(new QLabel)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->addStretch(1);
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    layout->addWidget(m_description);
    layout->addStretch(1);

    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    Fonts::apply(m_title, FontRole::title3, QFont::Bold);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_description->setWordWrap(true);
    Styles::apply(m_description, TextStyle::secondary);
    // Goes through setDescription rather than setting the text directly, so an empty description
    // starts out hidden and no blank gap follows the title.
    setDescription(description);
}

QString EmptyStateView::title() const
{
    return m_title->text();
}

QString EmptyStateView::description() const
{
    return m_description->text();
}

void EmptyStateView::setDescription(const QString &description)
{
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
}

QString EmptyStateView::symbol() const
{
    return m_symbol->symbol();
}

} // namespace arklet
