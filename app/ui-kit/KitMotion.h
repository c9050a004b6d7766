#pragma once

#include <QEasingCurve>

#include <optional>

namespace kit {

// The kit's one curve: ease-out, the cubic Bézier (0, 0, 0.58, 1).
QEasingCurve easeOut();

// A highlight animation: how long it lasts, or none when changes apply at once.
using AnimationDuration = std::optional<int>; // milliseconds

namespace motion {
inline constexpr int highlightMs = 120;
inline constexpr int dissolveMs = 300;
inline constexpr int reducedDissolveMs = 100;
} // namespace motion

} // namespace kit
