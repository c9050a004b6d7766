#pragma once

// The saved-frame celebration without widgets: where the card, the picture,
// the check badge and the pill go for a frame, and how they move as a pure
// function of the time since the frame's thumbnail finished loading.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>

namespace model {
struct FrameItem;
}

namespace onboarding {

namespace OnboardingSavedFrameLayout {

// The design lengths below are multiplied by this on the onboarding screen.
inline constexpr double designScale = 7.0 / 9.0;
// The design box of the picture, and the card's white border around it.
inline constexpr double boxWidth = 356;
inline constexpr double boxHeight = 200;
inline constexpr double cardInset = 8;
inline constexpr double pictureRadius = 16;
inline constexpr double cardRadius = pictureRadius + cardInset;
// The check badge's side and the white rim around it, in points at any scale.
inline constexpr double badgeSide = 32;
inline constexpr double badgeRim = 4;
// The pill sits this far in from the picture's bottom-left corner, at any scale.
inline constexpr double pillInset = 8;
// The caption row at the bottom of the stage.
inline constexpr double captionMaximumWidth = 432;
inline constexpr double captionBottomInset = 12;
inline constexpr double captionSpacing = 6;

// Width over height of an image. A width or a height that is not finite or
// not positive gives 16:9; a height below 1 counts as 1.
double aspectRatio(double width, double height);
// The picture for an image of that size: its aspect ratio kept, inside a box
// of 340·s by 184·s (the design box less the card's border on each side).
QSizeF imageSize(double width, double height, double scale);

// The card centred in the stage, the picture inside it and the check badge's
// centre on the card's top-right corner.
struct Geometry
{
    QRectF card;
    QRectF picture;
    QPointF badgeCentre;
};
Geometry geometry(QSizeF stage, QSizeF imageSize, double scale);

// Where a pill of `pill` size goes on the picture: 8 in from its bottom-left
// corner; none when it does not fit in the picture less 8 on every side.
std::optional<QRectF> pillRect(const QRectF &picture, QSizeF pill);

// The video position shown on the card: the provenance's position (after
// "≈ " when it is approximate), else the frame's stored timecode, else none.
std::optional<QString> pillText(const model::FrameItem &frame);

// One version of one file: the path, "#", the image revision.
QString requestID(const model::FrameItem &frame);
// The thumbnail's larger side in device pixels: the design box's width at
// the scale and the display's pixel ratio, truncated.
std::int64_t thumbnailPixelSize(double scale, double devicePixelRatio);

} // namespace OnboardingSavedFrameLayout

// How the card, the badge, its glyph and its ring look at one moment.
struct OnboardingSavedFramePose
{
    // The card with its picture and badge, about the card's centre.
    double frameScale = 1;
    double frameOffsetY = 0;
    double frameOpacity = 1;
    // The badge about its centre, inside the card's transform.
    double checkScale = 1;
    double checkOpacity = 1;
    double glyphOpacity = 1;
    // The ring inside the badge.
    double ringScale = 1.65;
    double ringOpacity = 0;

    friend bool operator==(const OnboardingSavedFramePose &, const OnboardingSavedFramePose &) = default;
};

namespace OnboardingSavedFrameTimeline {

// The card rises on one spring; the badge pops on another 0.22 s later; the
// ring grows and fades 0.09 s after that, easing out.
inline constexpr double frameResponse = 0.6;
inline constexpr double frameDampingFraction = 0.82;
inline constexpr double checkDelay = 0.22;
inline constexpr double checkResponse = 0.45;
inline constexpr double checkDampingFraction = 0.72;
inline constexpr double pulseDelay = checkDelay + 0.09;
inline constexpr double pulseDuration = 0.65;

// Where things start, and where they rest.
inline constexpr double hiddenFrameScale = 0.88;
inline constexpr double hiddenFrameOffsetY = 16;
inline constexpr double hiddenCheckScale = 0.5;
inline constexpr double ringStartScale = 0.9;
inline constexpr double ringEndScale = 1.65;

// Before the celebration: card and badge invisible.
OnboardingSavedFramePose hidden();
// After it, and always under reduced motion.
OnboardingSavedFramePose rest();
// `seconds` after the thumbnail load finished; hidden() before 0.
OnboardingSavedFramePose at(double seconds);
// From then on at() is rest(): the springs have come within 0.1 % of it.
double duration();

// The springs' progress from 0 to 1 (overshooting), 0 before they start.
double frameProgress(double seconds);
double checkProgress(double seconds);
// The ring's eased progress from 0 to 1.
double pulseProgress(double seconds);

} // namespace OnboardingSavedFrameTimeline

} // namespace onboarding
