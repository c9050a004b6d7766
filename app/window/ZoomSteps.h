#pragma once

namespace window {

// The zoom commands: one step in (+1), out (-1) or back to the standard (0).
namespace ZoomSteps {

inline constexpr double gridMinimum = 0.6;
inline constexpr double gridMaximum = 3.0;
inline constexpr double imageMinimum = 0.05;
inline constexpr double imageMaximum = 8.0;

// The grid's thumbnail zoom after a step of 0.1. A step never moves the zoom
// against its direction, so a zoom stored outside 0.6...3 is not pulled back
// into the range by a step; a step of 0 is 1.
double grid(double zoom, int step);

// The viewer's magnification after a step of ×1.25 or ×0.8 from `imageZoom`,
// or from the fitted scale while fitted (0). Bounded by 0.05 and the larger of
// 8 and the fitted scale; a step never moves it against its direction.
double image(double imageZoom, double fittedScale, int step);

} // namespace ZoomSteps

} // namespace window
