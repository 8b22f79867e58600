#pragma once

#include "styles.h"

#include <QWidget>

namespace arklet {

/// A system symbol drawn in a text style, `size` × `size`, centred in the widget's contents rectangle. It
/// follows palette changes, so it stays readable when the desktop switches between light and dark.
/// Decorative: it is hidden from accessibility, as the text beside it says what it means.
class SymbolView : public QWidget
{
    Q_OBJECT
public:
    SymbolView(QString symbol, int size, TextStyle style = TextStyle::primary, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    TextStyle style() const { return m_style; }
    void setStyle(TextStyle style);
    int symbolSize() const { return m_size; }
    /// The symbol's side; the widget keeps at least this size.
    void setSymbolSize(int size);

    /// What the widget paints: the symbol in the style's colour of the widget's palette.
    QPixmap picture() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_size;
    TextStyle m_style;
};

} // namespace arklet
