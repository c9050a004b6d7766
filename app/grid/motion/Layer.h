#pragma once

#include "app/grid/motion/Animation.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace grid::motion {

// The values a layer is drawn with.
struct LayerValues
{
    QRectF frame;
    double opacity = 1;
    double translationX = 0;
    double translationY = 0;
    double scale = 1; // about the frame's centre
    double zPosition = 0;
    double cornerRadius = 0;

    double value(Property property) const;
    void set(Property property, double value);
    // The frame after translation and scale.
    QRectF visualFrame() const;
    friend bool operator==(const LayerValues &, const LayerValues &) = default;
};

// A drawn rectangle with model values and animations under keys. Animations
// never change the model: the presentation is the model with the running
// animations applied, and removing an animation leaves the layer at its model
// values.
class Layer
{
public:
    LayerValues model;
    QImage image;

    // Adds under a key, replacing (and telling "removed") an animation there.
    // A missing begin time becomes `now`.
    void addAnimation(const QString &key, std::unique_ptr<Animation> animation, double now);
    void removeAnimation(const QString &key);
    void removeAllAnimations();
    const Animation *animation(const QString &key) const;
    bool hasAnimations() const { return !m_animations.empty(); }
    std::vector<QString> animationKeys() const;

    LayerValues presentation(double now) const;
    // Removes the animations that have ended, telling them "finished".
    void advance(double now);

    std::vector<std::shared_ptr<Layer>> sublayers;

private:
    std::map<QString, std::unique_ptr<Animation>> m_animations;
};

} // namespace grid::motion
