/*
 * Fades a fill in and out behind a control by filtering the control's events. Enter, Leave and
 * setEnabled lead to retarget, which picks the target opacity and animates or jumps to it. Each
 * step stores m_opacity and requests a repaint, and the Paint event draws the fill with that
 * value.
 */
#include "app/ui-kit/ui/ControlHover.h"

#include "app/ui-kit/KitEffects.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

namespace kit {

ControlHover::ControlHover(QWidget *control, KitShape shape, bool enabled, bool reducedMotion)
    : QObject(control), m_control(control), m_shape(shape), m_enabled(enabled), m_reducedMotion(reducedMotion),
      m_animation(new QVariantAnimation(this))
{
    m_animation->setEasingCurve(easeOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toReal();
        if (m_control)
            m_control->update();
    });
    control->installEventFilter(this);
}

ControlHover *controlHover(QWidget *control, KitShape shape, bool enabled, bool reducedMotion)
{
    return new ControlHover(control, shape, enabled, reducedMotion);
}

void ControlHover::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    retarget();
}

void ControlHover::setReducedMotion(bool reducedMotion)
{
    m_reducedMotion = reducedMotion;
}

void ControlHover::retarget()
{
    const qreal target = hover::opacity(m_hovering, m_enabled);
    // Stopped before the comparison, or an animation towards the old target would run on when the
    // current opacity already equals the new one.
    m_animation->stop();
    if (qFuzzyCompare(1 + target, 1 + m_opacity))
        return;
    if (const AnimationDuration duration = hover::animation(m_reducedMotion)) {
        m_animation->setDuration(*duration);
        // Starts from the opacity drawn now: leaving when the fill has reached 0.04 fades from
        // 0.04 to 0 without a jump.
        m_animation->setStartValue(m_opacity);
        m_animation->setEndValue(target);
        m_animation->start();
    } else {
        m_opacity = target;
        if (m_control)
            m_control->update();
    }
}

bool ControlHover::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_control)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        m_hovering = true;
        retarget();
        break;
    case QEvent::Leave:
        m_hovering = false;
        retarget();
        break;
    case QEvent::Paint:
        // Drawn before the control paints itself, so the fill lies behind it.
        if (m_opacity > 0) {
            QPainter painter(m_control);
            fillShape(painter, m_shape, QRectF(m_control->rect()), withOpacity(kitColors(m_control).label, m_opacity));
        }
        break;
    default:
        break;
    }
    // The control still receives each event.
    return false;
}

} // namespace kit
