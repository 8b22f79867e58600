#pragma once

#include <QProxyStyle>

class QAbstractButton;
class QPainter;
class QPushButton;

namespace arklet {

/// The desktop's style with the controls whose colours the windows derive themselves: the prominent
/// button (filled in the accent colour, its label readable on the fill) and check boxes whose edge stays
/// visible on the window and on lists in light and dark themes. Each widget that needs it gets its own.
class ControlStyle : public QProxyStyle
{
    Q_OBJECT
public:
    /// Draws `button` as the prominent button, the one action a window leads to.
    static void makeProminent(QPushButton *button);
    /// Whether `button` is drawn as the prominent button.
    static bool isProminent(const QAbstractButton *button);
    /// Gives the check box `button` the readable indicator.
    static void applyTo(QAbstractButton *button);

    /// Draws a check box indicator into `rect`, for item delegates: `state` gives on, off or partly on,
    /// enabled, pressed and focus as a style option does.
    static void drawCheckIndicator(QPainter *painter, const QRect &rect, QStyle::State state,
                                   const QPalette &palette);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;

private:
    ControlStyle();
    static void install(QWidget *widget);
};

} // namespace arklet
