#pragma once

#include <QPointF>

#include <vector>

namespace viewer {

// One pointer, scroll or pinch input as the canvas reports it, independent of
// the toolkit's event objects. Deltas in points, y positive downwards.
struct ViewerInput
{
    enum class Kind { scroll, magnify, mousePan, wheelZoom, cancel };
    enum class Phase { none, began, changed, ended, cancelled };

    Kind kind = Kind::scroll;
    Phase phase = Phase::none;
    Phase momentum = Phase::none; // momentum phase of a scroll
    double timestamp = 0;         // seconds, monotonic event clock
    QPointF delta;
    double magnification = 0; // relative step; 0 = none
    QPointF location;         // canvas coordinates

    // Every number is finite; input that is not is dropped by its receivers.
    bool isFinite() const;

    friend bool operator==(const ViewerInput &, const ViewerInput &) = default;
};

// Turns the scroll inputs with their gesture and momentum phases into the
// actions the gesture model is fed with.
struct ScrollSequence
{
    enum class Action { begin, change, end, cancel, momentum };

    bool active = false;

    std::vector<Action> consume(const ViewerInput &input);
};

} // namespace viewer
