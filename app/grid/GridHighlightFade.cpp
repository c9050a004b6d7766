/*
 * Keeps the highlight's target opacity in the layer's model and animates the drawn opacity towards
 * it.
 */
#include "app/grid/GridHighlightFade.h"

namespace grid {

const QString GridHighlightFade::fadeKey = QStringLiteral("hover");

GridHighlightFade::GridHighlightFade(motion::MotionEngine &engine) : m_engine(engine)
{
    m_layer->model.opacity = 0;
}

void GridHighlightFade::show(const std::optional<QRectF> &rect, bool reducedMotion)
{
    const double target = rect ? 1 : 0;
    // Must be read before the model changes, so that reversing a half-finished fade starts from
    // what is on screen.
    const double drawn = opacity();
    const double before = m_layer->model.opacity;
    if (rect)
        m_layer->model.frame = *rect;
    m_layer->model.opacity = target;
    if (reducedMotion || m_engine.reducesMotion()) {
        m_layer->removeAnimation(fadeKey);
        return;
    }
    // An unchanged target adds no animation, so a fade already running carries on while the frame
    // moves.
    if (before == target)
        return;
    m_engine.addAnimation(m_layer, fadeKey,
                          std::make_unique<motion::BasicAnimation>(motion::Property::opacity, drawn, target, fadeSeconds));
}

double GridHighlightFade::opacity() const
{
    return m_layer->presentation(m_engine.now()).opacity;
}

} // namespace grid
