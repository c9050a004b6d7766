#pragma once

#include "app/grid/motion/Layer.h"
#include "app/grid/motion/MotionEngine.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace grid {

// The spring state of a running reflow: minX, minY and width of where the
// tile came from and where it goes, in document coordinates.
struct ReflowState
{
    std::array<double, 3> start{};
    std::array<double, 3> target{};
    // Initial velocity of each component, in points per unit of spring time.
    std::array<double, 3> velocity{};
    // Media time of the start.
    double time = 0;
    // Spring time per second of media time.
    double rate = 1;

    // Velocity of each component at a media time, in points per second.
    std::array<double, 3> velocities(double now) const;
};

// The motion of one thumbnail tile. The tile's frame jumps to its new place at
// once; only its content layer moves, by translation and scale animations
// that start where the content appeared before and end at rest. A reflow that
// interrupts a running spring starts from the drawn frame and carries its
// velocity over; tiles that travel far sideways are lifted above the others.
// The view writes the tile's frame, image and content size, draws the content
// layer's presentation and the tile layer's depth. Main thread only.
class GridTileMotion
{
public:
    static constexpr double mass = 1;
    static constexpr double stiffness = 650;
    static constexpr double damping = 42;
    static constexpr double decayRate = 21;               // damping ÷ (2 × mass)
    static constexpr double angularFrequency = 14.45683229480096; // √(stiffness − decayRate²)

    static const QString reflowKey;
    static const QString elevationKey;
    static const QString insertionKey;

    explicit GridTileMotion(motion::MotionEngine &engine);

    // Written by the view: the tile's place in document coordinates, the image
    // it shows (null while loading), the full content size (taller than the
    // frame while a group collapse clips it), its corner radius, and whether
    // the tile is on screen in a window.
    void setFrame(const QRectF &frame);
    QRectF frame() const { return m_frame; }
    QImage image;
    QSizeF contentSize;
    double radius = 6;
    bool inWindow = true;

    // Animates the content from `from` (document coordinates) to the tile's
    // place. `duration`: the settling time of a spring from rest; `easeDuration`
    // replaces the springs by one ease-in-ease-out motion; `beginTime` is a
    // media time at which the motion starts.
    void animateReflow(const QRectF &from, std::optional<double> duration, bool preservingVelocity,
                       std::optional<double> easeDuration, std::optional<double> beginTime);
    // The entrance of a newly inserted tile; false when none started.
    bool animateAppearance(bool reducedMotion, double initialScale, std::optional<double> beginTime);
    // A standalone snapshot of the tile as drawn now, for the caller to animate away.
    std::shared_ptr<motion::Layer> removalLayer() const;
    void stopReflow(bool preservingAppearance);
    void setInteractiveOffsetX(double x);
    double interactiveOffsetX() const { return m_interactiveOffsetX; }

    double reflowStackingDepth() const;
    // The content's drawn rectangle now, in document coordinates.
    std::optional<QRectF> reflowFrame() const;
    // The whole image's drawn rectangle now (not clipped to the tile).
    std::optional<QRectF> imageFrame() const;
    // A reflow or an entrance is attached to the content layer.
    bool hasPresentationAnimation() const;
    // The tile moves: animated, or swiped aside.
    bool isMoving() const { return hasPresentationAnimation() || m_interactiveOffsetX != 0; }

    const std::optional<ReflowState> &reflowState() const { return m_reflowState; }
    const std::shared_ptr<motion::Layer> &contentLayer() const { return m_content; }
    const std::shared_ptr<motion::Layer> &layer() const { return m_layer; }
    // The content layer's values as drawn now; its frame is in the tile's coordinates.
    motion::LayerValues presentation() const;

private:
    bool reducesMotion() const { return m_engine.reducesMotion(); }

    motion::MotionEngine &m_engine;
    QRectF m_frame;
    std::shared_ptr<motion::Layer> m_layer = std::make_shared<motion::Layer>();
    std::shared_ptr<motion::Layer> m_content = std::make_shared<motion::Layer>();
    std::optional<ReflowState> m_reflowState;
    double m_interactiveOffsetX = 0;
};

} // namespace grid
