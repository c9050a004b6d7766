/*
 * Computes where the saved frame's card, picture and pill go, and how they look at a given moment
 * of the reveal. The layout functions run in sequence: aspectRatio feeds imageSize, whose result
 * geometry centres in the stage, and pillRect then places the label inside that picture. The
 * timeline is a pure function of elapsed seconds: at() mixes the hidden and resting poses by three
 * separate progress curves, so a caller can sample any moment in any order.
 */
#include "app/onboarding/OnboardingSavedFrameMotion.h"

#include "app/grid/motion/Spring.h"
#include "app/grid/motion/TimingCurve.h"
#include "app/model/LibraryRecords.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace onboarding {

namespace OnboardingSavedFrameLayout {

double aspectRatio(double width, double height)
{
    constexpr double fallback = 16.0 / 9.0;
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        return fallback;
    // Heights under 1 count as 1, so 100 × 0.5 gives 100 rather than 200. The check below catches
    // a ratio that underflows to zero.
    const double ratio = width / std::max(height, 1.0);
    return std::isfinite(ratio) && ratio > 0 ? ratio : fallback;
}

QSizeF imageSize(double width, double height, double scale)
{
    const double aspect = aspectRatio(width, height);
    const double s = std::isfinite(scale) && scale > 0 ? scale : designScale;
    // The smaller of two widths: the one at which the picture fills the box's height, and the
    // box's own inner width. Deriving the height from it keeps the aspect ratio and fits both
    // limits.
    const double pictureWidth =
        std::min((boxHeight - 2 * cardInset) * s * aspect, (boxWidth - 2 * cardInset) * s);
    return {pictureWidth, pictureWidth / aspect};
}

// Wraps the picture in a card with an even inset and centres it. With an inset of 10, a 300 × 200
// picture makes a 320 × 220 card; in a 400 × 300 stage the card starts at (40, 40) and the picture
// at (50, 50).
Geometry geometry(QSizeF stage, QSizeF imageSize, double scale)
{
    const double inset = cardInset * scale;
    const QSizeF cardSize(imageSize.width() + 2 * inset, imageSize.height() + 2 * inset);
    const QRectF card(QPointF((stage.width() - cardSize.width()) / 2, (stage.height() - cardSize.height()) / 2),
                      cardSize);
    return {card, card.adjusted(inset, inset, -inset, -inset), card.topRight()};
}

// Places the pill at the picture's bottom left, one inset from both edges. A pill exactly as large
// as the space left fits; a larger one gives nothing rather than being shrunk.
std::optional<QRectF> pillRect(const QRectF &picture, QSizeF pill)
{
    const double spaceWidth = std::max(picture.width() - 2 * pillInset, 0.0);
    const double spaceHeight = std::max(picture.height() - 2 * pillInset, 0.0);
    if (pill.width() > spaceWidth || pill.height() > spaceHeight)
        return std::nullopt;
    return QRectF(QPointF(picture.left() + pillInset, picture.bottom() - pillInset - pill.height()), pill);
}

// The provenance's timecode comes first, and only it can carry the "almost equal" sign for
// approximate timestamps. The frame's own timecode is the fallback, returned as it is.
std::optional<QString> pillText(const model::FrameItem &frame)
{
    if (frame.provenance) {
        if (std::optional<QString> timecode = frame.provenance->timecode()) {
            if (frame.provenance->timestampAccuracy == QStringLiteral("approximate"))
                return QStringLiteral("\u2248 ") + *timecode;
            return timecode;
        }
    }
    return frame.timecode;
}

QString requestID(const model::FrameItem &frame)
{
    // Including the revision gives a changed image a new ID although its path stays the same.
    return frame.url.toLocalFile() + QLatin1Char('#') + frame.imageRevision;
}

std::int64_t thumbnailPixelSize(double scale, double devicePixelRatio)
{
    const double ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
    // Truncates, so a product of 449.7 asks for 449 pixels.
    return std::int64_t(std::trunc(scale * boxWidth * ratio));
}

} // namespace OnboardingSavedFrameLayout

namespace OnboardingSavedFrameTimeline {
namespace {

// A spring of the given response (seconds) and damping fraction, unit mass.
grid::motion::Spring savedFrameSpring(double response, double dampingFraction)
{
    // At unit mass the stiffness is omega squared and the damping 2 × fraction × omega. A response
    // of 0.5 s gives omega 12.57 and stiffness 157.9; a fraction of 1 then gives damping 25.1,
    // which is critical.
    const double omega = 2 * std::numbers::pi / response;
    return grid::motion::Spring(1, omega * omega, 2 * dampingFraction * omega);
}

const grid::motion::Spring &savedFrameRevealSpring()
{
    static const grid::motion::Spring spring = savedFrameSpring(frameResponse, frameDampingFraction);
    return spring;
}

const grid::motion::Spring &savedFrameCheckSpring()
{
    static const grid::motion::Spring spring = savedFrameSpring(checkResponse, checkDampingFraction);
    return spring;
}

double savedFrameMix(double from, double to, double progress)
{
    // Progress is not limited here, so an overshoot carries through: from 0.8 to 1 at progress
    // 1.05 gives 1.01.
    return from + (to - from) * progress;
}

} // namespace

double frameProgress(double seconds)
{
    // The displacement is the distance still to go, so progress is 1 minus it. It can pass 1 when
    // the spring overshoots.
    return seconds <= 0 ? 0 : 1 - savedFrameRevealSpring().displacement(seconds);
}

double checkProgress(double seconds)
{
    const double local = seconds - checkDelay;
    return local <= 0 ? 0 : 1 - savedFrameCheckSpring().displacement(local);
}

double pulseProgress(double seconds)
{
    static const grid::motion::TimingCurve easeOut =
        grid::motion::TimingCurve::named(grid::motion::TimingCurve::Name::easeOut);
    // Time as a fraction of the pulse: halfway through pulseDuration gives 0.5. Clamping at both
    // ends keeps the curve's input between 0 and 1.
    const double local = (seconds - pulseDelay) / pulseDuration;
    if (local <= 0)
        return 0;
    return local >= 1 ? 1 : easeOut.value(local);
}

OnboardingSavedFramePose hidden()
{
    OnboardingSavedFramePose pose;
    pose.frameScale = hiddenFrameScale;
    pose.frameOffsetY = hiddenFrameOffsetY;
    pose.frameOpacity = 0;
    pose.checkScale = hiddenCheckScale;
    pose.checkOpacity = 0;
    pose.glyphOpacity = 0;
    pose.ringScale = ringStartScale;
    pose.ringOpacity = 0;
    return pose;
}

OnboardingSavedFramePose rest()
{
    // The pose's member defaults are the resting values, so changing a default also changes where
    // the motion ends.
    return OnboardingSavedFramePose{};
}

OnboardingSavedFramePose at(double seconds)
{
    // Written as a negation so that NaN gives the hidden pose too.
    if (!(seconds > 0))
        return hidden();
    // Ends on the exact resting pose, without the small remainder a spring still has when it
    // counts as settled.
    if (seconds >= duration())
        return rest();
    const double frame = frameProgress(seconds);
    const double check = checkProgress(seconds);
    const double pulse = pulseProgress(seconds);
    OnboardingSavedFramePose pose;
    pose.frameScale = savedFrameMix(hiddenFrameScale, 1, frame);
    pose.frameOffsetY = savedFrameMix(hiddenFrameOffsetY, 0, frame);
    // Opacities are clamped because spring progress can leave 0 to 1; scale and offset keep the
    // overshoot.
    pose.frameOpacity = std::clamp(frame, 0.0, 1.0);
    pose.checkScale = savedFrameMix(hiddenCheckScale, 1, check);
    pose.checkOpacity = std::clamp(check, 0.0, 1.0);
    // The glyph fades in with the badge.
    pose.glyphOpacity = pose.checkOpacity;
    // The ring shows up with the badge, then grows and fades.
    pose.ringScale = savedFrameMix(ringStartScale, ringEndScale, pulse);
    // The product ties the ring to the badge: with the badge fully opaque and the pulse at 0.25,
    // the ring is at 0.75.
    pose.ringOpacity = pose.checkOpacity * (1 - pulse);
    return pose;
}

double duration()
{
    // The slowest of the three motions decides, each counted from its own delay. The inputs are
    // fixed, so one computation serves every call.
    static const double settled = std::max({savedFrameRevealSpring().settlingDuration(),
                                            checkDelay + savedFrameCheckSpring().settlingDuration(),
                                            pulseDelay + pulseDuration});
    return settled;
}

} // namespace OnboardingSavedFrameTimeline

} // namespace onboarding
