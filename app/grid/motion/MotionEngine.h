#pragma once

#include "app/grid/motion/DisplayLink.h"
#include "app/grid/motion/Layer.h"

#include <QObject>

#include <memory>
#include <vector>

namespace grid::motion {

// Runs the animations of a set of layers: a display link ticks while any of
// them animates, ended animations complete, and the views repaint.
class MotionEngine : public QObject
{
    Q_OBJECT

public:
    explicit MotionEngine(platform::Clock &clock, QObject *parent = nullptr);

    double now() const;
    // Adds under a key on the layer and makes sure the engine ticks.
    void addAnimation(const std::shared_ptr<Layer> &layer, const QString &key, std::unique_ptr<Animation> animation);
    void watch(const std::shared_ptr<Layer> &layer);
    DisplayLink &displayLink() { return m_link; }
    // The desktop asks for reduced motion: layers that honour it start nothing.
    bool reducesMotion() const { return m_reducesMotion; }
    void setReducesMotion(bool reduces) { m_reducesMotion = reduces; }

Q_SIGNALS:
    // After every tick that changed a presentation.
    void frame(double mediaTime);

private:
    void tick(double mediaTime);

    platform::Clock &m_clock;
    DisplayLink m_link;
    std::vector<std::weak_ptr<Layer>> m_layers;
    bool m_reducesMotion = false;
};

} // namespace grid::motion
