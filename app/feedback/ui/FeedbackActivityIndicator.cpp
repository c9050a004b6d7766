/*
 * Draws a faint ring with a brighter 100-degree arc that a timer turns. showEvent starts the timer
 * and hideEvent stops it, so owners control the motion through visibility alone. The angle
 * survives a hide, so the arc resumes where it stood.
 */
#include "app/feedback/ui/FeedbackActivityIndicator.h"

#include <QPainter>
#include <QTimer>

namespace feedback::ui {

FeedbackActivityIndicator::FeedbackActivityIndicator(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("In progress"));
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees, 50 ms apart, make one turn in 600 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

QSize FeedbackActivityIndicator::sizeHint() const
{
    return {16, 16};
}

bool FeedbackActivityIndicator::isSpinning() const
{
    return m_timer->isActive();
}

void FeedbackActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const qreal pen = std::max<qreal>(1.5, side / 8);
    // Inset by half the pen so the stroke stays inside the widget: side 16 gives pen 2 and a ring
    // 14 wide at offset 1.
    const QRectF ring((width() - side) / 2 + pen / 2, (height() - side) / 2 + pen / 2, side - pen, side - pen);
    QColor colour = palette().color(foregroundRole());
    colour.setAlphaF(0.2);
    painter.setPen(QPen(colour, pen));
    painter.drawEllipse(ring);
    colour.setAlphaF(0.85);
    painter.setPen(QPen(colour, pen, Qt::SolidLine, Qt::RoundCap));
    // drawArc takes sixteenths of a degree, counter-clockwise, so the negated angle turns the arc
    // clockwise.
    painter.drawArc(ring, -m_angle * 16, 100 * 16);
}

void FeedbackActivityIndicator::showEvent(QShowEvent *event)
{
    m_timer->start();
    QWidget::showEvent(event);
}

void FeedbackActivityIndicator::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

} // namespace feedback::ui
