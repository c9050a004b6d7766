#pragma once

#include <functional>
#include <optional>

namespace grid::ui {

// The split view around the grid's pane, as its window reports it; an absent
// answer is "no" (no width of its own, no animation, no drag).
struct GridPaneSplit
{
    // An animated change of the inspector's presentation runs now.
    std::function<bool()> resizeAnimationAllowed;
    // While it runs: the width the grid's pane will have when it ends.
    std::function<std::optional<double>()> layoutWidth;
    // The divider is being dragged.
    std::function<bool()> dragging;
};

} // namespace grid::ui
