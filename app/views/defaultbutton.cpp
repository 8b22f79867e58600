/*
 * Filters key presses on a view and on its top-level window, so Return or Enter with no modifier
 * other than keypad clicks the chosen button. watchWindow moves the window filter when the view is
 * reparented or shown. setButton moves the default flag and gives the new button the prominent
 * style.
 */
#include "defaultbutton.h"

#include "controlstyle.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace arklet {

DefaultButton::DefaultButton(QWidget *view)
    : QObject(view)
    , m_view(view)
{
    m_view->installEventFilter(this);
    watchWindow();
}

void DefaultButton::setButton(QPushButton *button)
{
    if (m_button == button)
        return;
    if (m_button)
        m_button->setDefault(false);
    m_button = button;
    if (m_button) {
        // Every window draws its default button alike.
        makeProminent(m_button);
        m_button->setDefault(true);
    }
}

void DefaultButton::makeProminent(QPushButton *button)
{
    ControlStyle::makeProminent(button);
}

void DefaultButton::watchWindow()
{
    QWidget *window = m_view->window();
    if (window == m_window)
        return;
    // Never removes the filter from the view itself, since the one installed in the constructor
    // must stay.
    if (m_window && m_window != m_view)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window != m_view)
        m_window->installEventFilter(this);
}

bool DefaultButton::eventFilter(QObject *watched, QEvent *event)
{
    // Reparenting the view, or showing it, can change which window needs the filter.
    if (watched == m_view && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
        watchWindow();
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, so that flag is masked out. Shift+Return and other
    // modified keys pass on.
    if (!isReturn || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QObject::eventFilter(watched, event);
    // A key that the focused widget left alone climbs up to the view and then to the window.
    if (m_button && m_button->isVisibleTo(m_view->window()) && m_button->isEnabled())
        m_button->click();
    // The key is accepted and filtered out even when the button is hidden or disabled and nothing
    // is clicked.
    key->accept();
    return true;
}

} // namespace arklet
