/*
 * Keeps the animations of one layer and works out what to draw at a given time. presentation()
 * copies the model and lets each animation that has not ended write over the copy, while advance()
 * takes out the ended ones. Every path that drops an animation first brings m_animations into its
 * new state and then calls the completion, because a completion may call back into the layer.
 */
#include "app/grid/motion/Layer.h"

#include <cmath>

namespace grid::motion {

double LayerValues::value(Property property) const
{
    switch (property) {
    case Property::opacity:
        return opacity;
    case Property::translationX:
        return translationX;
    case Property::translationY:
        return translationY;
    case Property::scale:
        return scale;
    case Property::zPosition:
        return zPosition;
    case Property::cornerRadius:
        return cornerRadius;
    }
    return 0;
}

void LayerValues::set(Property property, double value)
{
    switch (property) {
    case Property::opacity:
        opacity = value;
        break;
    case Property::translationX:
        translationX = value;
        break;
    case Property::translationY:
        translationY = value;
        break;
    case Property::scale:
        scale = value;
        break;
    case Property::zPosition:
        zPosition = value;
        break;
    case Property::cornerRadius:
        cornerRadius = value;
        break;
    }
}

// Scaling keeps the translated centre in place: a 100 by 50 frame at the origin with scale 2 and
// no translation becomes 200 by 100 at (-50, -25).
QRectF LayerValues::visualFrame() const
{
    const QPointF centre = frame.center() + QPointF(translationX, translationY);
    const QSizeF size = frame.size() * scale;
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

void Layer::addAnimation(const QString &key, std::unique_ptr<Animation> animation, double now)
{
    if (!animation)
        return;
    // endTime() and localTime() need a fixed start; without one the animation would stay at its
    // own time 0.
    if (!animation->beginTime)
        animation->beginTime = now;
    // The old animation is kept alive until the new one is stored, so its completion already finds
    // the replacement under the key. For a new key, the lookup creates an empty entry that the
    // next line fills.
    std::unique_ptr<Animation> replaced = std::move(m_animations[key]);
    m_animations[key] = std::move(animation);
    if (replaced && replaced->completion)
        replaced->completion(false);
}

void Layer::removeAnimation(const QString &key)
{
    const auto found = m_animations.find(key);
    if (found == m_animations.end())
        return;
    // Ownership moves out before the erase, so the completion outlives the map entry and may add a
    // new animation under the same key.
    std::unique_ptr<Animation> removed = std::move(found->second);
    m_animations.erase(found);
    if (removed->completion)
        removed->completion(false);
}

void Layer::removeAllAnimations()
{
    // Swapping empties the layer first. Animations added by a completion land in the live map,
    // neither removed by this call nor disturbing the loop.
    std::map<QString, std::unique_ptr<Animation>> removed;
    removed.swap(m_animations);
    for (auto &[key, animation] : removed)
        if (animation->completion)
            animation->completion(false);
}

const Animation *Layer::animation(const QString &key) const
{
    const auto found = m_animations.find(key);
    return found == m_animations.end() ? nullptr : found->second.get();
}

std::vector<QString> Layer::animationKeys() const
{
    std::vector<QString> keys;
    for (const auto &entry : m_animations)
        keys.push_back(entry.first);
    return keys;
}

// Animations apply in key order, so when two set the same property the one with the later key
// wins.
LayerValues Layer::presentation(double now) const
{
    LayerValues values = model;
    for (const auto &[key, animation] : m_animations)
        if (!animation->hasEnded(now))
            animation->apply(now, [&values](Property property, double value) { values.set(property, value); });
    return values;
}

void Layer::advance(double now)
{
    std::vector<std::unique_ptr<Animation>> ended;
    for (auto it = m_animations.begin(); it != m_animations.end();) {
        if (it->second->hasEnded(now)) {
            ended.push_back(std::move(it->second));
            it = m_animations.erase(it);
        } else {
            ++it;
        }
    }
    // Completions run after the layer is consistent: they may add animations.
    for (const std::unique_ptr<Animation> &animation : ended)
        if (animation->completion)
            animation->completion(true);
}

} // namespace grid::motion
