#pragma once

#include <QUuid>

namespace viewer {

// One animation asked of the canvas. The same id presented again is the same
// animation (retargeted, never restarted); the completion reports the id.
struct CanvasAnimation
{
    QUuid id;
    double duration = 0; // seconds; negative counts as 0
    bool reducedMotion = false;
    bool retargetsGeometry = false;
    bool fadeOnly = false;

    friend bool operator==(const CanvasAnimation &, const CanvasAnimation &) = default;
};

} // namespace viewer
