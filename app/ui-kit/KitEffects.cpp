/*
 * Picks the opacity, blur and duration for dissolving views and hover fills; reduced motion
 * shortens a dissolve but removes the hover animation altogether.
 */
#include "app/ui-kit/KitEffects.h"

namespace kit {

namespace dissolve {

BlurDissolveLook look(bool visible, bool reducedMotion, bool interactive)
{
    if (visible)
        return {1, 0, interactive, false};
    // A hidden view also refuses pointer hits, whatever interactive says; reduced motion drops the
    // blur.
    return {0, reducedMotion ? 0 : hiddenBlurRadius, false, true};
}

int animationMs(bool reducedMotion)
{
    return reducedMotion ? motion::reducedDissolveMs : motion::dissolveMs;
}

} // namespace dissolve

namespace hover {

qreal opacity(bool hovering, bool enabled)
{
    return hovering && enabled ? fillOpacity : 0;
}

AnimationDuration animation(bool reducedMotion)
{
    if (reducedMotion)
        return std::nullopt;
    return motion::highlightMs;
}

} // namespace hover

} // namespace kit
