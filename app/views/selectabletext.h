#pragma once

#include "styles.h"

#include <QWidget>

namespace arklet {

/// A wrapped text the user can select with the mouse and copy, laid out by TextWrap so it matches the lines
/// an item delegate paints for the same text at the same width. Ctrl+C (or the context menu) copies the
/// selection, or the whole text when nothing is selected.
class SelectableText : public QWidget
{
    Q_OBJECT
public:
    explicit SelectableText(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    /// The colour of the text, overriding its style's.
    void setColor(const QColor &color);
    /// The style whose colour the text takes from the palette (primary by default).
    void setStyle(TextStyle style);

    /// Shows the text as a line of a list row in `style`, in the row's colours while it is selected; a text
    /// selection on a selected row shows in the row's colours swapped.
    void showOnRow(TextStyle style, const QPalette &viewPalette, bool selected);

    /// The selected part of the text; empty when nothing is selected.
    QString selectedText() const;
    void selectAll();
    /// Copies the selection, or the whole text without one, to the clipboard.
    void copy() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    int positionAt(const QPoint &point) const;
    void select(int anchor, int cursor);

    QString m_text;
    QColor m_color;
    TextStyle m_style = TextStyle::primary;
    int m_anchor = 0;
    int m_cursor = 0;
    bool m_dragging = false;
};

} // namespace arklet
