#pragma once

#include "app/preferences/ShortcutChord.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

namespace preferences {
class KeyboardLayout;
}

namespace onboarding {

// One keycap of the capture shortcut's illustration.
struct OnboardingShortcutKey
{
    // "control", "option", "shift" or "command" after the stored modifier bit
    // (Super, Alt, Shift, Ctrl on this desktop), or "character".
    QString id;
    // Printed large on the key: a glyph where the desktop's keyboards print
    // one, else the key's name; the key's character for the character key.
    QString symbol;
    // The modifier's name as the desktop writes it, printed at the bottom of
    // the key; empty for the character key.
    QString caption;

    bool isModifier() const { return !caption.isEmpty(); }
    bool operator==(const OnboardingShortcutKey &) const = default;

    // The chord's modifiers in label order (Ctrl, Alt, Shift, Super), then its
    // character key; empty without a chord. On the current keyboard layout.
    static QList<OnboardingShortcutKey> keys(const std::optional<preferences::ShortcutChord> &chord);
    static QList<OnboardingShortcutKey> keys(const std::optional<preferences::ShortcutChord> &chord,
                                             const preferences::KeyboardLayout *current,
                                             const preferences::KeyboardLayout *asciiCapable);
};

// What the illustration is announced as: "Capture shortcut: Ctrl+Shift+S", or
// the extension's button without a chord.
QString onboardingShortcutAccessibleName(const std::optional<preferences::ShortcutChord> &chord);
QString onboardingShortcutAccessibleName(const std::optional<preferences::ShortcutChord> &chord,
                                         const preferences::KeyboardLayout *current,
                                         const preferences::KeyboardLayout *asciiCapable);

// The pose of the shortcut illustration at a time of its 5-second loop: the
// modifiers go down, the character key follows, the saved badge drops in with
// a spring, stays, and rises away. A pure function of the time; allocates nothing.
struct OnboardingShortcutMotion
{
    struct Key
    {
        double travel = 0; // points pushed down, 0 to 6
        double shade = 0;  // 0 to 1, darkening of the top
        double shadow = 0; // 0 to 1, flattening of the drop shadow
        bool operator==(const Key &) const = default;
    };

    static constexpr double loopDuration = 5;
    static constexpr double maximumTravel = 6;
    // The loop time shown when motion is reduced: every key up, the badge at rest.
    static constexpr double restTime = 2;

    // Two spring responses from 0 to 1, sampled at 51 equal steps of their duration.
    static constexpr std::array<double, 51> enterSpring{
        0.0,    0.0391, 0.14,   0.2792, 0.4368, 0.5961, 0.7449, 0.8748, 0.9809, 1.0613, 1.1167, 1.1492, 1.1623,
        1.1599, 1.1463, 1.1252, 1.1001, 1.074,  1.049,  1.0267, 1.0081, 0.9937, 0.9834, 0.977,  0.9739, 0.9736,
        0.9753, 0.9784, 0.9824, 0.9866, 0.9908, 0.9946, 0.9978, 1.0004, 1.0022, 1.0035, 1.0041, 1.0043, 1.0041,
        1.0037, 1.0031, 1.0024, 1.0017, 1.0011, 1.0005, 1.0001, 0.9997, 0.9995, 0.9993, 0.9993, 0.9993,
    };
    static constexpr std::array<double, 51> exitSpring{
        0.0,    0.0143, 0.0514, 0.1041, 0.1667, 0.2346, 0.3047, 0.3744, 0.442,  0.5061, 0.5661, 0.6213, 0.6717,
        0.7171, 0.7578, 0.7938, 0.8256, 0.8533, 0.8775, 0.8983, 0.9161, 0.9314, 0.9443, 0.9552, 0.9643, 0.9719,
        0.9781, 0.9833, 0.9874, 0.9908, 0.9935, 0.9956, 0.9973, 0.9986, 0.9995, 1.0003, 1.0008, 1.0011, 1.0013,
        1.0015, 1.0015, 1.0015, 1.0015, 1.0014, 1.0013, 1.0012, 1.0011, 1.001,  1.0009, 1.0008, 1.0007,
    };

    Key modifier;  // every modifier key together
    Key character; // the character key
    double badgeOpacity = 1;
    // Points from the badge's rest place: −100 fully above, positive below.
    double badgeOffset = 0;
    double badgeBlur = 0; // blur radius in points

    // The rest pose.
    OnboardingShortcutMotion() = default;
    // The pose `elapsed` seconds after the loop started; the rest pose when
    // motion is reduced. A negative or not-a-number time counts as 0.
    OnboardingShortcutMotion(double elapsed, bool reducedMotion);

    // The time within the loop that `elapsed` shows.
    static double loopTime(double elapsed, bool reducedMotion);
    // A cubic Bézier timing curve with control points (x1, 0) and (x2, 1):
    // slow-in slow-out (0.5, 0.5) when symmetric, else ease-out (0, 0.58).
    // The progress is clamped to 0…1, not-a-number counting as 0.
    static double ease(double progress, bool symmetric);
    // The table read at a progress by linear interpolation; 0 up to progress 0
    // and 1 from progress 1 on.
    static double sample(double progress, const std::array<double, 51> &table);

    bool operator==(const OnboardingShortcutMotion &) const = default;
};

// The illustration's geometry, in points. The scene is laid out on a stage and
// shown scaled about its centre into the header.
namespace OnboardingShortcutLayout {
inline constexpr QSizeF stage{720, 320};
inline constexpr double scale = 560.0 / 720.0;
inline constexpr QSizeF frame{560, 320 * 560.0 / 720.0};
inline constexpr double badgeTop = 52;       // the badge's top edge at rest
inline constexpr double badgeHeight = 77;    // the height proposed to the badge
inline constexpr double badgePresentationScale = 1.6;
inline constexpr int badgeFrameWidth = 3840; // the pixel size the badge announces
inline constexpr int badgeFrameHeight = 2160;
inline constexpr int thumbnailPixels = 240;  // the thumbnail's larger side
inline constexpr double keyRowTop = 180;
inline constexpr double keySide = 96;
inline constexpr double keySpacing = 18;
inline constexpr double keyCornerRadius = 10;
inline constexpr QSizeF controlGlyph{19.13, 11.13};
} // namespace OnboardingShortcutLayout

} // namespace onboarding
