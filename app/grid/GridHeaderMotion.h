#pragma once

#include "app/grid/motion/Layer.h"
#include "app/grid/motion/MotionEngine.h"

#include <QRectF>
#include <QString>

#include <memory>

namespace grid {

// The glide of one group header during a pane reveal: its layer moves from
// where the header was drawn to its place, the model untouched. The view
// writes the header's frame and draws the layer's presentation.
class GridHeaderMotion
{
public:
    static constexpr double glideDuration = 0.14;
    static const QString paneReflowKey;

    explicit GridHeaderMotion(motion::MotionEngine &engine) : m_engine(engine) {}

    // Document coordinates.
    QRectF frame;
    bool inWindow = true;
    // The reduced motion the header was configured with.
    bool reducedMotion = false;

    void animateReflow(const QRectF &from, double beginTime);
    void stop() { m_layer->removeAnimation(paneReflowKey); }
    // The header's drawn rectangle now, its running glide included.
    QRectF drawnFrame() const;
    const std::shared_ptr<motion::Layer> &layer() const { return m_layer; }

private:
    motion::MotionEngine &m_engine;
    std::shared_ptr<motion::Layer> m_layer = std::make_shared<motion::Layer>();
};

} // namespace grid
