/*
 * Attaches a helper QObject to a widget. The helper reapplies a font built by a stored function
 * and a text colour from a stored TextStyle. It learns of changes through an event filter on the
 * widget and through the application's fontChanged signal, and it reapplies only what each event
 * concerns. As a child of the widget it is destroyed with it.
 */
#include "textappearance.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace arklet {

TextAppearance::TextAppearance(QWidget *widget)
    : QObject(widget)
    , m_widget(widget)
{
    widget->installEventFilter(this);
    // A widget with a font of its own hears of a new application font only through this signal.
    connect(qGuiApp, &QGuiApplication::fontChanged, this, &TextAppearance::applyFont);
}

TextAppearance *TextAppearance::of(QWidget *widget)
{
    // An existing direct child is reused, so repeated calls replace the font maker or the style
    // instead of adding more filters.
    if (auto *existing = widget->findChild<TextAppearance *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new TextAppearance(widget);
}

void TextAppearance::setFont(std::function<QFont()> make)
{
    m_makeFont = std::move(make);
    applyFont();
}

void TextAppearance::setStyle(TextStyle style)
{
    m_style = style;
    applyStyle();
}

bool TextAppearance::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::ApplicationFontChange:
            applyFont();
            break;
        case QEvent::ThemeChange:
            applyFont();
            applyStyle();
            break;
        case QEvent::ApplicationPaletteChange:
        case QEvent::PaletteChange:
        // ParentChange counts because the colours are taken from the parent's palette.
        case QEvent::ParentChange:
            applyStyle();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TextAppearance::applyFont()
{
    if (!m_makeFont)
        return;
    const QFont font = m_makeFont();
    // The font is set even when it is already equal but was never set explicitly. The widget then
    // holds the font as its own.
    if (!(m_widget->font() == font) || !m_widget->testAttribute(Qt::WA_SetFont))
        m_widget->setFont(font);
}

void TextAppearance::applyStyle()
{
    if (!m_style)
        return;
    // The colours follow what the widget would show without its own text colour: its parent's palette.
    const QWidget *parent = m_widget->parentWidget();
    // The parent's palette is used because the widget's own palette already carries the style's
    // colour. Reading it would feed that colour back into Styles::color.
    const QPalette base = parent ? parent->palette() : QApplication::palette(m_widget);
    const QColor color = Styles::color(*m_style, base);
    QColor disabled = color;
    // Disabled text uses the same colour at half its alpha.
    disabled.setAlphaF(color.alphaF() * 0.5);

    QPalette palette = m_widget->palette();
    bool changed = false;
    const auto set = [&](QPalette::ColorGroup group, const QColor &value) {
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            // A role is set even when the colour matches but the brush is only inherited.
            // setPalette runs only on a real change, so the PaletteChange it triggers comes back
            // here, finds nothing to change and stops.
            if (palette.color(group, role) != value || !palette.isBrushSet(group, role)) {
                palette.setColor(group, role, value);
                changed = true;
            }
        }
    };
    set(QPalette::Active, color);
    set(QPalette::Inactive, color);
    set(QPalette::Disabled, disabled);
    if (changed)
        m_widget->setPalette(palette);
}

} // namespace arklet
