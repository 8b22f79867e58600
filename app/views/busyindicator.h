#pragma once

#include <QWidget>

class QPainter;
class QTimer;

namespace arklet {

/// A small spinning indicator for work of unknown length. It turns only while it is visible.
class BusyIndicator : public QWidget
{
    Q_OBJECT
public:
    /// The side of the small indicator.
    static constexpr int smallSize = 16;
    /// Steps of one turn; the phase counts them.
    static constexpr int steps = 12;
    /// How often the phase moves on.
    static constexpr int stepMilliseconds = 80;

    explicit BusyIndicator(QWidget *parent = nullptr);

    /// Draws the indicator at `phase` (0 … steps-1) into `rect` in `color`; item delegates share it.
    static void paint(QPainter *painter, const QRectF &rect, int phase, const QColor &color);

    /// Whether it is turning now.
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer;
    int m_phase = 0;
};

} // namespace arklet
