/*
 * Wraps the application style in a proxy that repaints check box indicators and, for push buttons
 * marked with a dynamic property, the bevel and label in the prominent colours. install gives each
 * widget its own proxy, parented to the widget. makeProminent sets the property before installing.
 * drawControl and the focus-rect check read the property from the widget being drawn. An unmarked
 * widget using this style therefore differs from the base style only in its check indicators.
 * drawCheckIndicator is static, so item delegates can draw the same indicator without a style.
 */
#include "controlstyle.h"

#include "styles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionButton>

namespace arklet {

namespace {

// Dynamic property name, set by makeProminent and read by prominent and isProminent.
const char *const prominentProperty = "arkletProminent";

bool prominent(const QStyleOption *option, const QWidget *widget)
{
    // A disabled button drops the prominent look and falls back to the base style's drawing.
    return widget && widget->property(prominentProperty).toBool()
        && option->state.testFlag(QStyle::State_Enabled);
}

// Further from the label: a hovered or pressed fill only gains contrast.
QColor shade(const QColor &fill, const QColor &label, qreal amount)
{
    // Mixes in black when the label's lightness is above 0.5 and white otherwise, by the given
    // amount.
    return Styles::mix(fill, label.lightnessF() > 0.5 ? QColor(Qt::black) : QColor(Qt::white), amount);
}

} // namespace

// The base is created from the application style's name, so each proxy gets its own base style
// rather than wrapping the shared one.
ControlStyle::ControlStyle()
    : QProxyStyle(QApplication::style() ? QApplication::style()->name() : QString())
{ }

void ControlStyle::install(QWidget *widget)
{
    // Repeated calls, such as makeProminent after applyTo, reuse the proxy the widget already has.
    if (qobject_cast<ControlStyle *>(widget->style()))
        return;
    auto *style = new ControlStyle;
    // The widget does not own its style; as its child the style goes with it.
    style->setParent(widget);
    widget->setStyle(style);
}

void ControlStyle::makeProminent(QPushButton *button)
{
    button->setProperty(prominentProperty, true);
    install(button);
    // Repaints so the new look shows at once.
    button->update();
}

bool ControlStyle::isProminent(const QAbstractButton *button)
{
    // The property only takes effect under this style, so both are checked.
    return button && button->property(prominentProperty).toBool()
        && qobject_cast<ControlStyle *>(button->style());
}

void ControlStyle::applyTo(QAbstractButton *button)
{
    install(button);
}

void ControlStyle::drawCheckIndicator(QPainter *painter, const QRect &rect, QStyle::State state,
                                      const QPalette &palette)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The box is a square on the smaller side, centred and inset half a pixel so the 1-pixel edge
    // lands on pixel centres. For example, a 16×20 rect gives a 15×15 box with corner radius 3.2.
    const int side = std::min(rect.width(), rect.height());
    QRectF box(0, 0, side, side);
    box.moveCenter(QRectF(rect).center());
    box.adjust(0.5, 0.5, -0.5, -0.5);
    const qreal radius = std::max(2.0, side / 5.0);
    const bool enabled = state.testFlag(QStyle::State_Enabled);
    const bool on = state.testFlag(QStyle::State_On);
    const bool partly = state.testFlag(QStyle::State_NoChange);

    QColor fill;
    QColor edge;
    QColor mark;
    // Disabled boxes use the disabled window colours. Checked or partly checked boxes use the
    // prominent fill with a matching edge. Unchecked boxes use the base colour with the control
    // border. Pressing shades the prominent fill or switches the unchecked fill to the button
    // colour.
    if (!enabled) {
        fill = palette.color(QPalette::Disabled, QPalette::Window);
        edge = palette.color(QPalette::Disabled, QPalette::WindowText);
        mark = edge;
    } else if (on || partly) {
        fill = Styles::prominentFill(palette);
        mark = Styles::prominentLabel(palette);
        if (state.testFlag(QStyle::State_Sunken))
            fill = shade(fill, mark, 0.15);
        edge = fill;
    } else {
        fill = palette.color(QPalette::Active, QPalette::Base);
        edge = Styles::controlBorder(palette);
        if (state.testFlag(QStyle::State_Sunken))
            fill = palette.color(QPalette::Active, QPalette::Button);
    }
    painter->setPen(QPen(edge, 1));
    painter->setBrush(fill);
    painter->drawRoundedRect(box, radius, radius);

    if (on || partly) {
        QPen pen(mark, std::max(1.5, side / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // Maps fractions of the box to points, so the dash and tick scale with the indicator.
        const auto at = [&box](qreal x, qreal y) {
            return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
        };
        if (partly) {
            painter->drawLine(at(0.27, 0.5), at(0.73, 0.5));
        } else {
            QPainterPath tick;
            tick.moveTo(at(0.25, 0.52));
            tick.lineTo(at(0.43, 0.7));
            tick.lineTo(at(0.76, 0.31));
            painter->drawPath(tick);
        }
    }
    // The ring is drawn only after keyboard focus changes, 1.5 outside the box in the tint colour
    // at width 2.
    if (enabled && state.testFlag(QStyle::State_HasFocus)
        && state.testFlag(QStyle::State_KeyboardFocusChange)) {
        painter->setPen(QPen(Styles::tint(palette), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
    painter->restore();
}

void ControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    // Every check indicator drawn through this style gets the custom look, whether or not the
    // widget is prominent.
    if (element == PE_IndicatorCheckBox) {
        drawCheckIndicator(painter, option->rect, option->state, option->palette);
        return;
    }
    // The prominent button draws its own focus ring, inside the fill.
    if (element == PE_FrameFocusRect && prominent(option, widget))
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ControlStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    if (!prominent(option, widget)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QColor fill = Styles::prominentFill(option->palette);
    const QColor label = Styles::prominentLabel(option->palette);
    // A sunken or checked button shades the fill by 0.2 and a hovered one by 0.1. The outline is
    // the shown fill made darker, and focus adds a label-coloured rounded rect 2 inside the bevel.
    if (element == CE_PushButtonBevel) {
        QColor shown = fill;
        if (option->state & (State_Sunken | State_On))
            shown = shade(fill, label, 0.2);
        else if (option->state.testFlag(State_MouseOver))
            shown = shade(fill, label, 0.1);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        painter->setPen(QPen(shown.darker(115), 1));
        painter->setBrush(shown);
        painter->drawRoundedRect(area, 4, 4);
        if (option->state.testFlag(State_HasFocus)) {
            painter->setPen(QPen(label, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(area.adjusted(2, 2, -2, -2), 2.5, 2.5);
        }
        painter->restore();
        return;
    }
    if (element == CE_PushButtonLabel) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            // Recolours ButtonText in a copy of the option, then lets the base style lay out the
            // text and icon.
            QStyleOptionButton labelled = *button;
            for (const auto group : {QPalette::Active, QPalette::Inactive})
                labelled.palette.setColor(group, QPalette::ButtonText, label);
            QProxyStyle::drawControl(element, &labelled, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

} // namespace arklet
