#pragma once

#include "styles.h"

#include <QStringList>
#include <QWidget>

namespace arklet {

/// Text limited to a number of lines, cut with "…" where it does not fit: a name cut in the middle, a
/// message cut at the end of its last line. An optional suffix follows the text in a style of its own, as
/// in "GitHub · Not signed in". Drawn in the widget's font and palette.
class ElidedText : public QWidget
{
    Q_OBJECT
public:
    explicit ElidedText(const QString &text = {}, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QString suffix() const { return m_suffix; }
    /// Follows the text on the same line(s), in `style`.
    void setSuffix(const QString &suffix, TextStyle style = TextStyle::secondary);
    TextStyle style() const { return m_style; }
    void setStyle(TextStyle style);
    /// Where a single line is cut (Qt::ElideRight by default). Several lines are always cut at the end.
    void setElideMode(Qt::TextElideMode mode);
    /// Where a single line sits horizontally (leading by default).
    void setAlignment(Qt::Alignment alignment);
    int maximumLines() const { return m_maximumLines; }
    void setMaximumLines(int lines);

    /// The text and its suffix as a whole.
    QString fullText() const { return m_text + m_suffix; }
    /// The lines drawn at the widget's current width, after cutting.
    QStringList displayedLines() const;
    /// Whether the widget's width cuts the text.
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Line
    {
        QString text;
        /// Where the suffix starts in `text`; -1 when the line holds none of it.
        qsizetype suffixStart = -1;
    };
    QList<Line> layoutLines(int width) const;
    void textChanged();

    QString m_text;
    QString m_suffix;
    TextStyle m_style = TextStyle::primary;
    TextStyle m_suffixStyle = TextStyle::secondary;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
    int m_maximumLines = 1;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

} // namespace arklet
