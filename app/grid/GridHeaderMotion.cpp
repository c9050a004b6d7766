/*
 * Glides a header to its new place by animating a translation down to zero while the layer's model
 * frame already holds the destination. The caller must therefore set frame before calling
 * animateReflow().
 */
#include "app/grid/GridHeaderMotion.h"

namespace grid {

using motion::AnimationGroup;
using motion::BasicAnimation;
using motion::Property;
using motion::TimingCurve;

const QString GridHeaderMotion::paneReflowKey = QStringLiteral("paneReflow");

void GridHeaderMotion::animateReflow(const QRectF &from, double beginTime)
{
    if (!inWindow || reducedMotion || m_engine.reducesMotion()) {
        stop();
        return;
    }
    m_layer->model.frame = frame;
    auto group = std::make_unique<AnimationGroup>(glideDuration, TimingCurve::named(TimingCurve::Name::easeInEaseOut));
    // Starting at old minus new draws the header at its former place: from y 100 to y 160 the
    // translation runs from -60 to 0.
    group->add(std::make_unique<BasicAnimation>(Property::translationX, from.x() - frame.x(), 0, glideDuration));
    group->add(std::make_unique<BasicAnimation>(Property::translationY, from.y() - frame.y(), 0, glideDuration));
    group->beginTime = beginTime;
    m_engine.addAnimation(m_layer, paneReflowKey, std::move(group));
}

QRectF GridHeaderMotion::drawnFrame() const
{
    const motion::LayerValues values = m_layer->presentation(m_engine.now());
    return frame.translated(values.translationX, values.translationY);
}

} // namespace grid
