/*
 * Checks inputs for finite numbers and turns scroll phases into gesture actions. ScrollSequence
 * remembers only whether a gesture is open, so inputs must arrive in order.
 */
#include "app/viewer/ViewerInput.h"

#include <cmath>

namespace viewer {

bool ViewerInput::isFinite() const
{
    return std::isfinite(timestamp) && std::isfinite(delta.x()) && std::isfinite(delta.y())
        && std::isfinite(magnification) && std::isfinite(location.x()) && std::isfinite(location.y());
}

std::vector<ScrollSequence::Action> ScrollSequence::consume(const ViewerInput &input)
{
    using Phase = ViewerInput::Phase;
    std::vector<Action> actions;
    if (input.phase == Phase::began) {
        active = true;
        actions.push_back(Action::begin);
    }
    // A first event without momentum gives begin and then change, so its own delta can be applied
    // too.
    if (active) {
        if ((input.phase == Phase::began || input.phase == Phase::changed) && input.momentum == Phase::none)
            actions.push_back(Action::change);
        if (input.phase == Phase::ended) {
            active = false;
            actions.push_back(Action::end);
        } else if (input.phase == Phase::cancelled) {
            active = false;
            actions.push_back(Action::cancel);
        } else if (input.momentum != Phase::none) {
            // Momentum after the fingers lifted ends the gesture.
            active = false;
            actions.push_back(Action::end);
        }
    }
    // Checked apart from the active flag: momentum arriving in an open gesture gives end, then
    // momentum; later steps give momentum alone.
    if (input.momentum == Phase::changed)
        actions.push_back(Action::momentum);
    return actions;
}

} // namespace viewer
