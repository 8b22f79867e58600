#pragma once

#include "styles.h"

#include <QFont>
#include <QObject>
#include <functional>
#include <optional>

class QWidget;

namespace arklet {

/// Keeps a widget's derived font and text colour in step with the application font and the palettes.
/// One per widget, a child of it; Fonts::apply and Styles::apply create it.
class TextAppearance : public QObject
{
    Q_OBJECT
public:
    static TextAppearance *of(QWidget *widget);

    void setFont(std::function<QFont()> make);
    void setStyle(TextStyle style);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TextAppearance(QWidget *widget);
    void applyFont();
    void applyStyle();

    QWidget *m_widget;
    std::function<QFont()> m_makeFont;
    std::optional<TextStyle> m_style;
};

} // namespace arklet
