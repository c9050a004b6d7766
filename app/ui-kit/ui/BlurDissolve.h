#pragma once

#include "app/ui-kit/KitEffects.h"

#include <QGraphicsEffect>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace kit {

// One effect for both halves of a dissolve: the content blurred by a radius in
// points and drawn at an opacity.
class BlurFadeEffect : public QGraphicsEffect
{
    Q_OBJECT

public:
    explicit BlurFadeEffect(QObject *parent = nullptr);

    qreal opacity() const { return m_opacity; }
    qreal blurRadius() const { return m_blurRadius; }
    void setLook(qreal opacity, qreal blurRadius);

    QRectF boundingRectFor(const QRectF &rect) const override;

protected:
    void draw(QPainter *painter) override;

private:
    qreal m_opacity = 1;
    qreal m_blurRadius = 0;
};

// Shows and hides a widget by fading and blurring it: 0.3 s ease-out, or a
// 0.1 s pure fade with reduced motion. A hidden widget keeps its place, takes
// no clicks and is hidden from assistive technologies; a shown one takes
// clicks only when interactive.
class BlurDissolve : public QObject
{
    Q_OBJECT

public:
    BlurDissolve(QWidget *content, bool visible, bool reducedMotion, bool interactive);

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);
    void setReducedMotion(bool reducedMotion) { m_reducedMotion = reducedMotion; }
    void setInteractive(bool interactive);

    BlurFadeEffect *effect() const { return m_effect; }
    QVariantAnimation *animation() const { return m_animation; }

private:
    void applyFlags();

    QPointer<QWidget> m_content;
    bool m_visible;
    bool m_reducedMotion;
    bool m_interactive;
    BlurFadeEffect *m_effect;
    QVariantAnimation *m_animation;
    BlurDissolveLook m_from;
    BlurDissolveLook m_to;
};

// Two widgets in one place, cross-dissolved: the container is as large as the
// larger of the two, and only the shown one takes clicks.
class BlurDissolveSwap : public QWidget
{
    Q_OBJECT

public:
    BlurDissolveSwap(bool showSecond, bool reducedMotion, Qt::Alignment alignment, QWidget *first, QWidget *second,
                     QWidget *parent = nullptr);

    bool showsSecond() const { return m_showSecond; }
    void setShowSecond(bool showSecond);
    void setReducedMotion(bool reducedMotion);

    BlurDissolve *firstDissolve() const { return m_first; }
    BlurDissolve *secondDissolve() const { return m_second; }

private:
    bool m_showSecond;
    BlurDissolve *m_first;
    BlurDissolve *m_second;
};

} // namespace kit
