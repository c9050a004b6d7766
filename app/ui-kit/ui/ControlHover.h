#pragma once

#include "app/ui-kit/ui/KitPainting.h"

#include <QObject>
#include <QPointer>

class QVariantAnimation;
class QWidget;

namespace kit {

// A faint fill of the label colour behind a control while the pointer is over
// it and it is enabled. The hover flag follows the pointer also while the
// control is disabled, so enabling it under a resting pointer shows the fill.
class ControlHover : public QObject
{
    Q_OBJECT

public:
    ControlHover(QWidget *control, KitShape shape, bool enabled, bool reducedMotion);

    void setEnabled(bool enabled);
    void setReducedMotion(bool reducedMotion);

    bool hovering() const { return m_hovering; }
    // The opacity drawn now (animated towards 0.08 or 0).
    qreal fillOpacity() const { return m_opacity; }
    QVariantAnimation *animation() const { return m_animation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void retarget();

    QPointer<QWidget> m_control;
    KitShape m_shape;
    bool m_enabled;
    bool m_reducedMotion;
    bool m_hovering = false;
    qreal m_opacity = 0;
    QVariantAnimation *m_animation;
};

// Gives `control` a hover fill in `shape`; the helper lives as its child.
ControlHover *controlHover(QWidget *control, KitShape shape, bool enabled, bool reducedMotion);

} // namespace kit
