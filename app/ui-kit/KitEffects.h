#pragma once

#include "app/ui-kit/KitMotion.h"

#include <QtGlobal>

namespace kit {

// How a dissolving view is drawn while shown or hidden.
struct BlurDissolveLook
{
    qreal opacity = 1;
    qreal blurRadius = 0; // points
    bool takesPointerHits = true;
    bool accessibilityHidden = false;

    friend bool operator==(const BlurDissolveLook &, const BlurDissolveLook &) = default;
};

namespace dissolve {

inline constexpr qreal hiddenBlurRadius = 4;

BlurDissolveLook look(bool visible, bool reducedMotion, bool interactive);
// Always animated: 0.3 s, or a shorter 0.1 s pure fade with reduced motion.
int animationMs(bool reducedMotion);

} // namespace dissolve

// The faint fill behind a control under the pointer.
namespace hover {

inline constexpr qreal fillOpacity = 0.08;

qreal opacity(bool hovering, bool enabled);
// 0.12 s, or none with reduced motion.
AnimationDuration animation(bool reducedMotion);

} // namespace hover

} // namespace kit
