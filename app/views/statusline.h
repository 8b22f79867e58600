#pragma once

#include "styles.h"

#include <QWidget>

namespace arklet {

class SelectableText;
class SymbolView;

/// A symbol before a status text, both in one style, like "⚠ Sync failed". Unlike a label, the text breaks
/// inside a word that is wider than the line (request ids, paths), so it never needs more width than the
/// column has; it can be selected and copied whole.
class StatusLine : public QWidget
{
    Q_OBJECT
public:
    StatusLine(const QString &symbol, TextStyle style, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    QString symbol() const;
    void setSymbol(const QString &symbol);
    TextStyle style() const { return m_style; }
    void setStyle(TextStyle style);

    SelectableText *textView() const { return m_text; }
    SymbolView *symbolView() const { return m_symbol; }

private:
    SymbolView *m_symbol;
    SelectableText *m_text;
    TextStyle m_style;
};

} // namespace arklet
