/*
 * Registers, once per process, an accessibility factory that gives ServiceIcon and SymbolView
 * widgets an interface with no role, no text and an invisible, unfocusable state. Every other
 * object gets nullptr, leaving it to other factories and the defaults.
 */
#include "decorativeaccessible.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace arklet {

namespace {

class DecorativeAccessible : public QAccessibleWidget
{
public:
    explicit DecorativeAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::NoRole)
    { }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }

    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface *decorativeFactory(const QString &className, QObject *object)
{
    if (object && object->isWidgetType()
        && (className == QLatin1String("arklet::ServiceIcon")
            || className == QLatin1String("arklet::SymbolView")))
        return new DecorativeAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

void installDecorativeAccessibility()
{
    // The function-local static runs the installation lambda only on the first call.
    static const bool installed = [] {
        QAccessible::installFactory(decorativeFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace arklet
