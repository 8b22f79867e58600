#pragma once

#include <QObject>
#include <QPointer>

class QPushButton;
class QWidget;

namespace arklet {

/// The default button of a window that is no dialog: Return and Enter press it from wherever the focus is
/// in the window (unless the focused widget takes the key itself), and it is drawn as the default. Each
/// view keeps one and names the button of the state it shows, or none; the button named is drawn prominent.
class DefaultButton : public QObject
{
    Q_OBJECT
public:
    /// Follows the keys that reach `view` and, once it is in a window, that window.
    explicit DefaultButton(QWidget *view);

    QPushButton *button() const { return m_button.data(); }
    /// Null: Return presses nothing.
    void setButton(QPushButton *button);

    /// Draws `button` filled in the accent colour, the look of the one action a state leads to, with a label
    /// that stays readable on the fill in any theme.
    static void makeProminent(QPushButton *button);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow();

    QWidget *m_view;
    QPointer<QWidget> m_window;
    QPointer<QPushButton> m_button;
};

} // namespace arklet
