#pragma once

#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <functional>
#include <optional>

namespace viewer {

// The viewer's gesture model: turns scroll and pinch input into a pose of the
// image and, when a gesture ends, into an outcome; keeps the pan of a zoomed
// image and runs eased settlements that the display tick advances. Knows
// nothing of frames: callers say whether neighbours exist and the viewport's
// size. Main thread only; observed properties notify only on real changes.
class ViewerInteraction : public QObject
{
    Q_OBJECT

public:
    struct Pose
    {
        double x = 0;     // swipe offset, negative towards the next frame
        double y = 0;     // downward drag
        double scale = 1;
        double reveal = 0;    // how much of the grid shows through, 0…1
        double expansion = 1; // 0 in the thumbnail, 1 in the viewer

        static Pose rest() { return {}; }
        friend bool operator==(const Pose &, const Pose &) = default;
    };

    enum class Intent { idle, pending, horizontal, downward, pan, pinchPending, pinchDismiss, zoom, ignored };
    Q_ENUM(Intent)

    struct Outcome
    {
        enum class Kind { navigate, settle, dismiss };
        Kind kind = Kind::settle;
        int offset = 0; // for navigate: +1 next, −1 previous

        static Outcome navigate(int offset) { return {Kind::navigate, offset}; }
        static Outcome settle() { return {Kind::settle, 0}; }
        static Outcome dismiss() { return {Kind::dismiss, 0}; }
        friend bool operator==(const Outcome &, const Outcome &) = default;
    };

    // Thresholds of the gesture decisions, in points and points per second.
    static constexpr double decisionTravel = 8;
    static constexpr double tieBreakTravel = 24;
    static constexpr double dominance = 1.25;
    static constexpr double flickDistance = 40;
    static constexpr double flickSpeed = 650;
    static constexpr double staleVelocity = 0.12;
    static constexpr double dismissScale = 0.78;

    explicit ViewerInteraction(QObject *parent = nullptr);
    ~ViewerInteraction() override;

    const Pose &pose() const { return m_pose; }
    QPointF pan() const { return m_pan; }
    Intent intent() const { return m_intent; }
    bool scrolling() const { return m_scrolling; }
    bool isSettling() const { return m_isSettling; }
    // Filtered scroll velocity, points per second.
    QPointF velocity() const { return m_velocity; }

    void setPose(const Pose &pose);
    void setExpansion(double expansion);
    void setPan(QPointF pan);

    void reset();
    void beginScroll(bool zoomed, bool preview, double timestamp);
    void scroll(double dx, double dy, double width, double height, bool previous, bool next, double timestamp);
    Outcome endScroll(bool cancelled, double width, double height, bool previous, bool next, double timestamp);
    void beginPinch(bool atFit, bool preview);
    // True when the caller is to apply 1 + magnification as a zoom.
    bool pinch(double magnification);
    Outcome endPinch(bool cancelled);
    // imageSize: the image fitted into the viewport; zoom 0 means fit.
    void clampPan(QSizeF imageSize, QSizeF viewport, double zoom, double fit);

    // Starts an eased move of the pose to target (or jumps there with reduced
    // motion and runs the completion at once). A settlement replaced or
    // cleared before it ends drops its completion.
    void settle(const Pose &target, bool reducedMotion, double duration, double timestamp,
                std::function<void()> completion = {});
    void clearSettlement();
    // The display tick: moves a running settlement to media time now.
    void advance(double now);

    // The settlement curve: a critically damped ease-out with g(0) = 0 and g(1) = 1.
    static double settlementProgress(double t);

Q_SIGNALS:
    void poseChanged();
    void panChanged();
    void intentChanged();
    void scrollingChanged();
    void isSettlingChanged();

private:
    struct Settlement
    {
        Pose start;
        Pose target;
        double began = 0;
        double duration = 0;
        std::function<void()> completion;
    };

    void setIntent(Intent intent);
    void setScrolling(bool scrolling);
    void setSettlement(std::optional<Settlement> settlement);
    void takeVelocitySample(double dx, double dy, double timestamp);
    void decide();

    Pose m_pose;
    QPointF m_pan;
    Intent m_intent = Intent::idle;
    QPointF m_travel;
    Pose m_startingPose;
    double m_pinchProduct = 1;
    bool m_canDismiss = false;
    bool m_scrolling = false;
    QPointF m_velocity;
    double m_lastSample = 0;
    std::optional<Settlement> m_settlement;
    bool m_isSettling = false;
};

} // namespace viewer
