/*
 * Connects layers to one display link that runs only while there is something to tick. Adding an
 * animation registers its layer and starts the link. Each tick advances the layers, drops the idle
 * ones, emits frame() and stops the link once the list is empty. Layers are held weakly, so
 * watching one does not keep it alive.
 */
#include "app/grid/motion/MotionEngine.h"

#include <algorithm>

namespace grid::motion {

MotionEngine::MotionEngine(platform::Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_link(clock, [this](double time) { tick(time); })
{
}

double MotionEngine::now() const
{
    return mediaTime(m_clock);
}

void MotionEngine::watch(const std::shared_ptr<Layer> &layer)
{
    const bool known = std::any_of(m_layers.begin(), m_layers.end(),
                                   [&](const std::weak_ptr<Layer> &entry) { return entry.lock() == layer; });
    if (!known)
        m_layers.push_back(layer);
    if (!m_link.isRunning())
        m_link.start();
}

void MotionEngine::addAnimation(const std::shared_ptr<Layer> &layer, const QString &key,
                                std::unique_ptr<Animation> animation)
{
    layer->addAnimation(key, std::move(animation), now());
    watch(layer);
}

void MotionEngine::tick(double time)
{
    // Completions may add animations to any layer, so work on a copy.
    const std::vector<std::weak_ptr<Layer>> layers = m_layers;
    for (const std::weak_ptr<Layer> &entry : layers)
        if (const std::shared_ptr<Layer> layer = entry.lock())
            layer->advance(time);
    // Pruning follows the completions, so a layer that was given a new animation by one of them
    // stays in the list.
    std::erase_if(m_layers, [](const std::weak_ptr<Layer> &entry) {
        const std::shared_ptr<Layer> layer = entry.lock();
        return !layer || !layer->hasAnimations();
    });
    // Emitted after the last animation ends too, so views can draw the final model values before
    // the link stops.
    Q_EMIT frame(time);
    if (m_layers.empty())
        m_link.stop();
}

} // namespace grid::motion
