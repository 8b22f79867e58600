#pragma once

#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <memory>

class QPainter;

namespace arklet {

/// A text laid out in lines of a given width, as the detail's status and history lines show it: broken at
/// word boundaries, inside a word only when the word alone is wider than a line (request ids, long paths),
/// and never just after the "/" that starts a path, so a path does not leave a lone "/" behind. Measuring,
/// painting and hit-testing share one layout, so a selectable copy of a painted line matches it exactly.
class TextWrap
{
public:
    TextWrap(const QString &text, const QFont &font, int width);
    ~TextWrap();
    TextWrap(const TextWrap &) = delete;
    TextWrap &operator=(const TextWrap &) = delete;

    /// The height of all lines.
    int height() const { return m_height; }
    int lineCount() const;
    /// The text of each line, as it was broken.
    QStringList lines() const;
    /// The widest line's width.
    int naturalWidth() const;

    /// Draws the lines with their top-left at `topLeft` in the painter's pen, `selection` highlighted.
    void draw(QPainter *painter, const QPointF &topLeft,
              const QList<QTextLayout::FormatRange> &selection = {}) const;
    /// The text position nearest to `point` (relative to the top-left of the lines).
    int positionAt(const QPointF &point) const;

    /// The height of `text` wrapped at `width`, without keeping the layout.
    static int heightOf(const QString &text, const QFont &font, int width);

private:
    std::unique_ptr<QTextLayout> m_layout;
    int m_height = 0;
};

} // namespace arklet
