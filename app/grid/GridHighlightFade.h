#pragma once

#include "app/grid/motion/Layer.h"
#include "app/grid/motion/MotionEngine.h"

#include <QRectF>

#include <memory>
#include <optional>

namespace grid {

// The drawn state of the group highlight: where it is and how opaque. Showing
// or hiding it fades over 0.12 s from the opacity drawn at that moment;
// moving a shown highlight to another group does not fade, nor does anything
// with reduced motion. Runs on the grid's motion engine.
class GridHighlightFade
{
public:
    static constexpr double fadeSeconds = 0.12;
    static const QString fadeKey;

    explicit GridHighlightFade(motion::MotionEngine &engine);

    // A rectangle shows the highlight there; none hides it where it was.
    void show(const std::optional<QRectF> &rect, bool reducedMotion);
    double opacity() const;
    QRectF frame() const { return m_layer->model.frame; }
    bool fading() const { return m_layer->animation(fadeKey) != nullptr; }

private:
    motion::MotionEngine &m_engine;
    std::shared_ptr<motion::Layer> m_layer = std::make_shared<motion::Layer>();
};

} // namespace grid
