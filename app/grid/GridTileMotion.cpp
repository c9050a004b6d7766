/*
 * Animates one grid tile from where it was drawn to its new frame, fades it in, and builds a
 * picture of it for its removal. The models hold the final state at once, and animations added
 * through the engine only change what is drawn meanwhile. The content layer carries translation,
 * scale and opacity, while the outer layer carries the stacking depth. Spring reflows leave a
 * ReflowState behind, from which an interrupting reflow can take over the current velocity. The
 * tile's new frame must be set before animateReflow(), which measures the travel against it.
 */
#include "app/grid/GridTileMotion.h"

#include "app/grid/motion/Spring.h"

#include <algorithm>
#include <cmath>

namespace grid {

using motion::AnimationGroup;
using motion::BasicAnimation;
using motion::Property;
using motion::SpringAnimation;
using motion::TimingCurve;

const QString GridTileMotion::reflowKey = QStringLiteral("gridReflow");
const QString GridTileMotion::elevationKey = QStringLiteral("gridReflowElevation");
const QString GridTileMotion::insertionKey = QStringLiteral("gridInsertion");

namespace {

// The content layer scales and moves about its centre.
constexpr double anchorX = 0.5;
constexpr double anchorY = 0.5;

// An animation that has ended may still be attached to the layer, so its presence alone isn't
// enough.
bool isLive(const motion::Layer &layer, const QString &key, double now)
{
    const motion::Animation *animation = layer.animation(key);
    return animation && !animation->hasEnded(now);
}

} // namespace

// The derivative of a damped spring's position, for x, y and width. Time is first scaled to the
// spring's own clock by rate, and the result is scaled back to real seconds. At the start the
// cosine is 1 and the sine 0, so it returns the initial velocity times rate. A time before the
// start counts as the start.
std::array<double, 3> ReflowState::velocities(double now) const
{
    const double tau = std::max(now - time, 0.0) * rate;
    const double omega = GridTileMotion::angularFrequency;
    const double decay = std::exp(-GridTileMotion::decayRate * tau);
    std::array<double, 3> result{};
    for (std::size_t i = 0; i < result.size(); ++i) {
        const double x0 = start[i] - target[i];
        const double v0 = velocity[i];
        result[i] = decay
            * (v0 * std::cos(omega * tau)
               - ((GridTileMotion::stiffness * x0 + GridTileMotion::decayRate * v0) / omega) * std::sin(omega * tau))
            * rate;
    }
    return result;
}

GridTileMotion::GridTileMotion(motion::MotionEngine &engine) : m_engine(engine) {}

void GridTileMotion::setFrame(const QRectF &frame)
{
    m_frame = frame;
    m_layer->model.frame = frame;
    // The content sits at the origin of the outer layer, so drawn frames must be shifted by the
    // tile's top left to get document coordinates.
    m_content->model.frame = QRectF(QPointF(0, 0), frame.size());
}

motion::LayerValues GridTileMotion::presentation() const
{
    return hasPresentationAnimation() ? m_content->presentation(m_engine.now()) : m_content->model;
}

bool GridTileMotion::hasPresentationAnimation() const
{
    const double now = m_engine.now();
    return isLive(*m_content, reflowKey, now) || isLive(*m_content, insertionKey, now);
}

std::optional<QRectF> GridTileMotion::reflowFrame() const
{
    if (!(m_frame.width() > 0 && m_frame.height() > 0))
        return std::nullopt;
    return presentation().visualFrame().translated(m_frame.topLeft());
}

std::optional<QRectF> GridTileMotion::imageFrame() const
{
    if (!(m_frame.width() > 0 && contentSize.height() > 0))
        return std::nullopt;
    const QRectF drawn = presentation().visualFrame();
    // Scales the image's full height with the drawn width. A tile 200 wide and 100 high with
    // content 150 high, drawn 100 wide, gives 100 * 150 / 200 = 75.
    const double height = drawn.width() * std::max(m_frame.height(), contentSize.height()) / m_frame.width();
    return QRectF(drawn.x(), drawn.y(), drawn.width(), height).translated(m_frame.topLeft());
}

double GridTileMotion::reflowStackingDepth() const
{
    // The elevation runs from a depth to the same depth, so its start value holds for its whole
    // length.
    if (const auto *elevation = dynamic_cast<const BasicAnimation *>(m_layer->animation(elevationKey)))
        return elevation->from();
    return m_layer->model.zPosition;
}

void GridTileMotion::setInteractiveOffsetX(double x)
{
    m_interactiveOffsetX = std::isfinite(x) ? x : 0;
    m_content->model.translationX = m_interactiveOffsetX;
}

void GridTileMotion::stopReflow(bool preservingAppearance)
{
    m_content->removeAnimation(reflowKey);
    m_layer->removeAnimation(elevationKey);
    // Preserving the appearance lets a running entrance finish while the reflow is dropped.
    if (!preservingAppearance)
        m_content->removeAnimation(insertionKey);
    m_reflowState.reset();
    setInteractiveOffsetX(0);
}

void GridTileMotion::animateReflow(const QRectF &from, std::optional<double> duration, bool preservingVelocity,
                                   std::optional<double> easeDuration, std::optional<double> beginTime)
{
    // A tile without an image can glide with an ease but gets no springs. Whatever was running is
    // removed, so the tile stands at its final frame.
    if (!inWindow || (image.isNull() && !easeDuration) || reducesMotion()) {
        stopReflow(false);
        return;
    }
    // An entrance is never interrupted by a reflow.
    if (isLive(*m_content, insertionKey, m_engine.now()))
        return;

    const double now = m_engine.now();
    // Must be read before m_reflowState is reset or replaced below.
    std::array<double, 3> v{};
    if (preservingVelocity && m_reflowState)
        v = m_reflowState->velocities(now);

    setInteractiveOffsetX(0);
    m_content->removeAnimation(insertionKey);

    const QRectF F = from.translated(-m_frame.topLeft());
    const QRectF L = m_content->model.frame;
    if (!std::isfinite(F.width()) || !std::isfinite(F.x()) || !std::isfinite(F.y()) || F.width() <= 0
        || L.width() <= 0 || L.height() <= 0) {
        stopReflow(false);
        return;
    }
    // The scale comes from the widths alone, and the offsets are between centres because the layer
    // scales about its centre. For a tile at 0, 200 wide, coming from x 100 with width 100, s is
    // 0.5 and dx is 100 + 50 - 100 = 50.
    const double s = F.width() / L.width();
    const double dx = F.x() + s * L.width() * anchorX - L.x() - L.width() * anchorX;
    const double dy = F.y() + s * L.height() * anchorY - L.y() - L.height() * anchorY;
    // Differences of up to a quarter point in both offsets and the width aren't worth an
    // animation.
    if (std::abs(dx) <= 0.25 && std::abs(dy) <= 0.25 && std::abs(F.width() - L.width()) <= 0.25) {
        stopReflow(false);
        return;
    }

    std::unique_ptr<AnimationGroup> group;
    if (easeDuration) {
        // One ease-in-ease-out glide: no springs, and no velocity carried in or out.
        m_reflowState.reset();
        group = std::make_unique<AnimationGroup>(*easeDuration, TimingCurve::named(TimingCurve::Name::easeInEaseOut));
        group->add(std::make_unique<BasicAnimation>(Property::translationX, dx, 0, *easeDuration));
        group->add(std::make_unique<BasicAnimation>(Property::translationY, dy, 0, *easeDuration));
        group->add(std::make_unique<BasicAnimation>(Property::scale, s, 1, *easeDuration));
    } else {
        // The settling time of a spring from rest is the same for every tile.
        static const double settle = motion::Spring(mass, stiffness, damping).settlingDuration();
        // Speeds the spring up or down to fit the requested duration: one that settles in 1 second
        // runs at rate 2 to last 0.5. The lower bound of 0.01 avoids a division by zero.
        const double rate = duration ? settle / std::max(*duration, 0.01) : 1;
        const QRectF T = L.translated(m_frame.topLeft());

        auto spring = [&](Property property, double fromValue, double toValue, double velocity) {
            // The spring takes its velocity as a share of the remaining distance, in its own time.
            // From 50 to 0 at -100 points per second this is 2 at rate 1, and 1 at rate 2. Almost
            // no distance gives 0 instead of a huge quotient.
            const double initial =
                std::abs(toValue - fromValue) > 0.0001 ? velocity / (toValue - fromValue) / rate : 0;
            auto animation = std::make_unique<SpringAnimation>(property, fromValue, toValue,
                                                               motion::Spring(mass, stiffness, damping, initial));
            animation->speed = rate;
            return animation;
        };
        std::vector<std::unique_ptr<SpringAnimation>> springs;
        // The carried velocities are those of the left edge, the top edge and the width, while the
        // layer moves by its centre, so half of the growth is added. For a tile of 200 by 100 and
        // velocities 10, 0 and 40, x gets 30, y gets 10 and the scale 0.2.
        springs.push_back(spring(Property::translationX, dx, 0, v[0] + anchorX * v[2]));
        springs.push_back(spring(Property::translationY, dy, 0, v[1] + anchorY * (L.height() / L.width()) * v[2]));
        springs.push_back(spring(Property::scale, s, 1, v[2] / L.width()));

        // Stored in the spring's time, hence the division; velocities() multiplies by rate again.
        m_reflowState = ReflowState{{from.x(), from.y(), from.width()},
                                    {T.x(), T.y(), T.width()},
                                    {v[0] / rate, v[1] / rate, v[2] / rate},
                                    now,
                                    rate};

        double longest = 0;
        for (const auto &animation : springs)
            longest = std::max(longest, animation->duration());
        // The springs' durations are in their own time, so the longest is divided by rate to give
        // real seconds.
        group = std::make_unique<AnimationGroup>(longest / rate);
        for (auto &animation : springs)
            group->add(std::move(animation));
    }
    group->beginTime = beginTime;
    // Read before the group is moved into the engine.
    const double length = group->duration();
    m_engine.addAnimation(m_content, reflowKey, std::move(group));

    // Far sideways travel lifts higher; a running elevation stays or rises.
    const double lift = 0.25 + 0.5 * std::min(std::abs(dx) / std::max(F.width(), L.width()), 1.0);
    const double depth = std::max(reflowStackingDepth(), lift);
    auto elevation = std::make_unique<BasicAnimation>(Property::zPosition, depth, depth, length);
    elevation->beginTime = beginTime;
    m_engine.addAnimation(m_layer, elevationKey, std::move(elevation));
}

bool GridTileMotion::animateAppearance(bool reducedMotion, double initialScale, std::optional<double> beginTime)
{
    if (reducedMotion || reducesMotion() || !inWindow || image.isNull())
        return false;
    // Also removes an earlier entrance, so the new one starts from the beginning.
    stopReflow(false);
    // An initial scale of 1 or more means a plain fade of 0.18 seconds; a smaller one grows and
    // fades together in 0.14.
    const bool scaled = initialScale < 1;
    const double length = scaled ? 0.14 : 0.18;
    auto group = std::make_unique<AnimationGroup>(
        length, TimingCurve::named(scaled ? TimingCurve::Name::easeInEaseOut : TimingCurve::Name::easeOut));
    group->add(std::make_unique<BasicAnimation>(Property::opacity, 0, 1, length));
    if (scaled)
        group->add(std::make_unique<BasicAnimation>(Property::scale, initialScale, 1, 0.14));
    group->beginTime = beginTime;
    m_engine.addAnimation(m_content, insertionKey, std::move(group));
    return true;
}

// Returns a separate layer tree at the place where the tile is drawn now, even in mid-flight, or
// null when there is no image or no drawn area.
std::shared_ptr<motion::Layer> GridTileMotion::removalLayer() const
{
    if (image.isNull())
        return nullptr;
    const std::optional<QRectF> drawn = reflowFrame();
    if (!drawn || drawn->width() == 0 || drawn->height() == 0)
        return nullptr;
    auto container = std::make_shared<motion::Layer>();
    container->model.frame = *drawn;
    container->model.cornerRadius = radius;
    auto picture = std::make_shared<motion::Layer>();
    // A frame narrower than 1 counts as 1 wide, which keeps the quotient from blowing up. With a
    // frame 200 wide, content 150 high and a drawn size of 100 by 50, the picture is 75 high and
    // 50 of it shows.
    const double height = m_frame.width() >= 1 ? drawn->width() * contentSize.height() / m_frame.width()
                                               : drawn->width() * contentSize.height();
    // The picture is fitted into this frame keeping its aspect ratio; the
    // container clips it to the drawn part.
    picture->model.frame = QRectF(0, 0, drawn->width(), std::max(drawn->height(), height));
    picture->image = image;
    container->sublayers.push_back(std::move(picture));
    return container;
}

} // namespace grid
