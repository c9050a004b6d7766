#pragma once

#include "app/model/SampleLibrary.h"

#include <QRectF>

#include <cmath>

#include <functional>
#include <optional>

namespace viewer {

// The width rules of the inspector column.
namespace InspectorSplitGeometry {

inline constexpr double defaultWidth = 280;
inline constexpr double minimumWidth = 240;
inline constexpr double maximumWidth = 440;
inline constexpr double detailMinimum = 320;
inline constexpr double detailFloor = 240;
inline constexpr double dividerWidth = 8;
inline constexpr double rubberBand = 96;

struct Range
{
    double lower = 0;
    double upper = 0;
    double clamp(double width) const { return std::min(std::max(width, lower), upper); }
    friend bool operator==(const Range &, const Range &) = default;
};

// From the split's usable width: normally 240…440, leaving the detail pane
// 320 points, never above 120 at the top end.
Range range(double usableWidth);
// A proposed drag width with its overshoot beyond the range shown damped.
double rubberBanded(double proposed, const Range &range, bool reducedMotion);
// One step of the width's spring (stiffness 650, damping 42): the new offset
// from the target and the new velocity.
struct SpringState
{
    double offset = 0;
    double velocity = 0;
};
SpringState springStep(SpringState state, double seconds);
// The detail pane's width for a column width, snapped to device pixels.
double detailWidth(double splitWidth, double columnWidth, double scale);

} // namespace InspectorSplitGeometry

// The state of the resizable inspector column: presentation, the user's
// width, drags with a rubber band, the spring and the frames of the panes.
// A widget feeds it its size and events and applies the frames. Main thread.
class InspectorSplitModel
{
public:
    struct Frames
    {
        QRectF detail;
        QRectF clip;
        // In the clip's coordinates.
        QRectF inspector;
        QRectF divider;
        bool clipHidden = true;
        bool dividerHidden = true;
        friend bool operator==(const Frames &, const Frames &) = default;
    };

    // What the host knows about its surroundings at a placement.
    struct Surroundings
    {
        double width = 0;
        double height = 0;
        double scale = 1;
        double topInset = 0;
        bool hasWindow = true;
        // A live resize or a pointer drag of the window.
        bool live = false;
        // System uptime, seconds.
        double uptime = 0;
    };

    double displayedWidth() const { return m_displayedWidth; }
    double preferredWidth() const { return m_preferredWidth; }
    double positionWidth() const { return m_positionWidth; }
    double targetWidth() const { return m_targetWidth; }
    double velocity() const { return m_velocity; }
    double usableWidth() const { return m_usableWidth; }
    bool isPresented() const { return m_presented; }
    bool isDragging() const { return m_dragging; }
    bool isEnabled() const { return m_enabled; }
    bool reducedMotion() const { return m_reducedMotion; }
    bool springRunning() const { return m_springRunning; }
    bool gridResizeAnimationAllowed() const { return m_gridResizeAnimationAllowed; }
    std::optional<double> gridLayoutWidth() const { return m_gridLayoutWidth; }
    const Frames &frames() const { return m_frames; }

    model::LibraryMotionContext *motionContext = nullptr;
    std::function<void(double)> onWidthCommitted = [](double) {};
    // A direct resize begins: the grid ends its own layout motion.
    std::function<void()> willBeginDirectResize = [] {};

    void configure(bool presented, double width, bool reducedMotion, bool enabled, const Surroundings &around);
    void place(const Surroundings &around);
    // One display frame of the spring; false once it has settled.
    bool advance(double seconds, const Surroundings &around);

    void beginResize(double x, double time, const Surroundings &around);
    void resize(double x, double time, const Surroundings &around);
    // The divider's release: the clamped displayed width.
    void endResize(const Surroundings &around);
    void commitWidth(double width, const Surroundings &around);
    // Keyboard and accessibility steps.
    void setPreferredWidth(double width, const Surroundings &around);
    void beginDirectResize(const Surroundings &around);

    // The divider as a splitter: its value (whole points, halves away from
    // zero), its limits, and the arrow keys' steps of 10 points.
    static constexpr double keyStep = 10;
    double accessibleValue() const { return std::round(m_displayedWidth); }
    InspectorSplitGeometry::Range accessibleRange() const { return InspectorSplitGeometry::range(m_usableWidth); }
    // Left widens the column, Right narrows it.
    void step(bool widen, const Surroundings &around)
    {
        setPreferredWidth(m_displayedWidth + (widen ? keyStep : -keyStep), around);
    }

private:
    void move(double target, bool animated, const Surroundings &around);
    void stamp(model::LibraryMotionContext::Reason reason, double deadline);
    bool sidebarToggle(const Surroundings &around) const;
    double clampedPreferred() const;

    double m_displayedWidth = 0;
    double m_preferredWidth = InspectorSplitGeometry::defaultWidth;
    bool m_presented = false;
    bool m_dragging = false;
    bool m_reducedMotion = false;
    bool m_enabled = true;
    bool m_gridResizeAnimationAllowed = false;
    std::optional<double> m_gridLayoutWidth;
    double m_usableWidth = 0;
    std::optional<double> m_receivedWidth;
    double m_targetWidth = 0;
    double m_positionWidth = 0;
    bool m_presentationMotion = false;
    bool m_presentationReflow = false;
    double m_velocity = 0;
    bool m_springRunning = false;
    bool m_placing = false;
    double m_dragStartX = 0;
    double m_dragStartWidth = 0;
    double m_dragLastTime = 0;
    double m_dragLastWidth = 0;
    double m_lastHeight = -1;
    Frames m_frames;
};

} // namespace viewer
