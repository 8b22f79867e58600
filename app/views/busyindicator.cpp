/*
 * Animates a 12-spoke spinner. A timer that runs only between show and hide advances the phase
 * every 80 ms and repaints. paintEvent hands that phase to the static paint, which delegates can
 * also call with their own phase and colour.
 */
#include "busyindicator.h"

#include "styles.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

namespace arklet {

BusyIndicator::BusyIndicator(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(stepMilliseconds);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Wraps from 11 back to 0, so the phase stays in the range paint expects.
        m_phase = (m_phase + 1) % steps;
        update();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BusyIndicator::paint(QPainter *painter, const QRectF &rect, int phase, const QColor &color)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(rect.width(), rect.height());
    const QPointF centre = rect.center();
    const qreal outer = side / 2.0;
    const qreal inner = outer * 0.45;
    const qreal width = std::max(1.5, side / 9.0);
    for (int i = 0; i < steps; ++i) {
        // The spoke at the phase is the darkest; the ones behind it fade out.
        const int age = (phase - i + steps) % steps;
        QColor spoke = color;
        spoke.setAlphaF(color.alphaF() * (1.0 - 0.75 * age / (steps - 1)));
        QPen pen(spoke, width, Qt::SolidLine, Qt::RoundCap);
        painter->setPen(pen);
        // Spoke 0 points straight up (−90°) and the others follow clockwise 30° apart, because y
        // grows downward.
        const qreal angle = 2 * M_PI * i / steps - M_PI / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        // Each spoke runs from 45% of the radius to the edge minus half the pen width, so the
        // round caps stay inside rect.
        painter->drawLine(centre + direction * inner, centre + direction * (outer - width / 2));
    }
    painter->restore();
}

bool BusyIndicator::isAnimating() const
{
    return m_timer->isActive();
}

QSize BusyIndicator::sizeHint() const
{
    return {smallSize, smallSize};
}

QSize BusyIndicator::minimumSizeHint() const
{
    return sizeHint();
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The square never exceeds 16, even in a larger widget, and is centred in it.
    const int side = std::min({width(), height(), smallSize});
    QRectF area(0, 0, side, side);
    area.moveCenter(QRectF(rect()).center());
    paint(&painter, area, m_phase, Styles::secondary(palette()));
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

} // namespace arklet
