#pragma once

#include "fonts.h"
#include "styles.h"

#include <QWidget>

class QLabel;

namespace arklet {

class SymbolView;

/// A symbol before a text, both in one style, like "⚠ Sync failed" or "ⓘ Sign in to GitHub to sync.". The
/// symbol is sized to the text's font and sits on its first line; the text wraps and can be selected.
class SymbolLabel : public QWidget
{
    Q_OBJECT
public:
    SymbolLabel(QString symbol, const QString &text, TextStyle style = TextStyle::primary,
                QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    QString symbol() const;
    void setSymbol(const QString &symbol);
    TextStyle style() const;
    void setStyle(TextStyle style);
    /// The text's font (body unless set); the symbol follows its size.
    void setFontRole(FontRole role);
    /// Lets the user select and copy the text (on by default).
    void setSelectable(bool selectable);

    QLabel *label() const { return m_label; }
    SymbolView *symbolView() const { return m_symbol; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitSymbol();

    SymbolView *m_symbol;
    QLabel *m_label;
    TextStyle m_style;
};

} // namespace arklet
