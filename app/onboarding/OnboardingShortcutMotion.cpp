/*
 * Turns a capture shortcut into keycaps and an accessible name, and works out how those keys and
 * the saved badge look at one moment of a repeating loop. The constructor folds the elapsed time
 * into the loop with loopTime, reads both key poses from tables of times, then picks the badge's
 * opacity, offset and blur by ranges of the loop. No state is kept between calls, so moments can
 * be asked for in any order. The badge starts to appear at 1.02 s, after the character key is down
 * at 0.96 s, so the two sets of times depend on each other.
 */
#include "app/onboarding/OnboardingShortcutMotion.h"

#include "app/preferences/KeyboardLayout.h"

#include <cmath>

namespace onboarding {
namespace {

using preferences::ShortcutChord;

// The modifier bits in the order the desktop writes them.
struct ShortcutModifierKey
{
    std::int64_t bit;
    const char *id;
    // The glyph printed above the name; none where the desktop's keyboards print the name alone.
    const char16_t *glyph;
};

// shortcutKeys walks this table from top to bottom, so its order is also the order in which the
// keys are drawn.
constexpr ShortcutModifierKey kShortcutModifierKeys[] = {
    {ShortcutChord::command, "command", nullptr},
    {ShortcutChord::option, "option", nullptr},
    {ShortcutChord::shift, "shift", u"\u21E7"},
    {ShortcutChord::control, "control", nullptr},
};

// The modifier's name as the chord labels write it ("Ctrl", "Alt", "Shift", "Super").
QString shortcutModifierName(std::int64_t bit)
{
    // Taking the name from chordLabel keeps the keycaps and the written labels in the same
    // wording.
    QString label = preferences::chordLabel(bit, QString());
    label.chop(1); // the "+" before the absent key
    return label;
}

QList<OnboardingShortcutKey> shortcutKeys(const ShortcutChord &chord, const QString &character)
{
    QList<OnboardingShortcutKey> keys;
    for (const ShortcutModifierKey &modifier : kShortcutModifierKeys) {
        if (!(chord.modifiers & modifier.bit))
            continue;
        const QString name = shortcutModifierName(modifier.bit);
        // Shift gets its arrow as symbol and its name as caption; the others get the name in both.
        // The caption must not be empty, because isModifier() tells the keys apart by it.
        keys.push_back({QString::fromLatin1(modifier.id), modifier.glyph ? QString::fromUtf16(modifier.glyph) : name,
                        name});
    }
    keys.push_back({QStringLiteral("character"), character, QString()});
    return keys;
}

QString shortcutAccessibleName(const std::optional<ShortcutChord> &chord, const QString &label)
{
    if (!chord)
        return QStringLiteral("Use Capture in the browser extension");
    return QStringLiteral("Capture shortcut: ") + label;
}

// One key channel: 0 before `start`, rising to 1 over start…end, 1 while
// held up to `hold`, falling back to 0 over hold…release.
double shortcutKeyChannel(double loop, double start, double end, double hold, double release, bool symmetric)
{
    // Past this test the time lies strictly between start and release, and both ends give an exact
    // 0, which ease() only approaches.
    if (loop <= start || loop >= release)
        return 0;
    // For the modifiers' travel at 0.535 s the progress is (0.535 − 0.45) / 0.17 = 0.5; easing out
    // gives about 0.685, so the keys are about 4.1 of 6 points down.
    if (loop < end)
        return OnboardingShortcutMotion::ease((loop - start) / (end - start), symmetric);
    if (loop <= hold)
        return 1;
    return 1 - OnboardingShortcutMotion::ease((loop - hold) / (release - hold), symmetric);
}

// Seconds within the loop. Travel and shadow share pressStart, the shade has its own start, and
// all three channels share holdEnd and releaseEnd, so they let go together.
struct ShortcutKeyTimes
{
    double pressStart, pressEnd, shadeStart, shadeEnd, shadowEnd, holdEnd, releaseEnd;
};

constexpr ShortcutKeyTimes kShortcutModifierTimes{0.45, 0.62, 0.43, 0.62, 0.62, 1.15, 1.4};
// The character key goes down after the modifiers have reached the bottom at 0.62 s and is up
// again at 1.3 s, before they are at 1.4 s, as when a chord is typed.
constexpr ShortcutKeyTimes kShortcutCharacterTimes{0.82, 0.96, 0.7911, 0.96, 0.99, 1.12, 1.3};

OnboardingShortcutMotion::Key shortcutKeyPose(double loop, const ShortcutKeyTimes &t)
{
    OnboardingShortcutMotion::Key key;
    // Only the travel eases out; shade and shadow use the symmetric curve.
    key.travel = OnboardingShortcutMotion::maximumTravel
                 * shortcutKeyChannel(loop, t.pressStart, t.pressEnd, t.holdEnd, t.releaseEnd, false);
    key.shade = shortcutKeyChannel(loop, t.shadeStart, t.shadeEnd, t.holdEnd, t.releaseEnd, true);
    key.shadow = shortcutKeyChannel(loop, t.pressStart, t.shadowEnd, t.holdEnd, t.releaseEnd, true);
    return key;
}

} // namespace

QList<OnboardingShortcutKey> OnboardingShortcutKey::keys(const std::optional<ShortcutChord> &chord)
{
    if (!chord)
        return {};
    return shortcutKeys(*chord, chord->character());
}

QList<OnboardingShortcutKey> OnboardingShortcutKey::keys(const std::optional<ShortcutChord> &chord,
                                                         const preferences::KeyboardLayout *current,
                                                         const preferences::KeyboardLayout *asciiCapable)
{
    if (!chord)
        return {};
    return shortcutKeys(*chord, chord->character(current, asciiCapable));
}

QString onboardingShortcutAccessibleName(const std::optional<ShortcutChord> &chord)
{
    // The label is only asked for when there is a chord; without one the empty text is ignored.
    return shortcutAccessibleName(chord, chord ? chord->label() : QString());
}

QString onboardingShortcutAccessibleName(const std::optional<ShortcutChord> &chord,
                                         const preferences::KeyboardLayout *current,
                                         const preferences::KeyboardLayout *asciiCapable)
{
    return shortcutAccessibleName(chord, chord ? chord->label(current, asciiCapable) : QString());
}

double OnboardingShortcutMotion::loopTime(double elapsed, bool reducedMotion)
{
    if (reducedMotion)
        return restTime;
    // Written as a negation so that not-a-number, which fails every comparison, is caught along
    // with negative times.
    if (!(elapsed >= 0))
        return 0;
    // The remainder of an infinite time would be not-a-number and would spread into the whole
    // pose.
    if (!std::isfinite(elapsed))
        return 0;
    // The result stays below 5: 12.3 s shows the loop at 2.3 s.
    return std::fmod(elapsed, loopDuration);
}

double OnboardingShortcutMotion::ease(double progress, bool symmetric)
{
    const double x1 = symmetric ? 0.5 : 0;
    const double x2 = symmetric ? 0.5 : 0.58;
    const double x = progress > 0 ? std::min(progress, 1.0) : 0; // not-a-number fails the test
    double lo = 0;
    double hi = 1;
    // Finds the curve parameter whose x equals the progress by bisection, which works because x
    // rises steadily with the parameter. Sixteen halvings narrow it to 1/65536; the ends come out
    // very near 0 and 1, not exactly on them.
    for (int halving = 0; halving < 16; ++halving) {
        const double mid = (lo + hi) / 2;
        const double u = 1 - mid;
        const double atMid = 3 * u * u * mid * x1 + 3 * u * mid * mid * x2 + mid * mid * mid;
        if (x > atMid)
            lo = mid;
        else
            hi = mid;
    }
    const double t = (lo + hi) / 2;
    return 3 * (1 - t) * t * t + t * t * t;
}

double OnboardingShortcutMotion::sample(double progress, const std::array<double, 51> &table)
{
    if (!(progress > 0))
        return 0;
    if (progress >= 1)
        return 1;
    // At progress 0.05, q is 2.5: halfway between entries 2 and 3, which for enterSpring gives
    // 0.14 + 0.5 · (0.2792 − 0.14) = 0.2096. Progress is below 1 here, so entry i + 1 exists.
    const double q = progress * double(table.size() - 1);
    const auto i = std::size_t(q);
    return table[i] + (q - double(i)) * (table[i + 1] - table[i]);
}

OnboardingShortcutMotion::OnboardingShortcutMotion(double elapsed, bool reducedMotion)
{
    // Under reduced motion this is 2 s, where the ranges below give the same values as the default
    // members.
    const double loop = loopTime(elapsed, reducedMotion);
    modifier = shortcutKeyPose(loop, kShortcutModifierTimes);
    character = shortcutKeyPose(loop, kShortcutCharacterTimes);

    constexpr double enterStart = 1.02, enterEnd = 1.12, settled = 1.24, exitStart = 4, exitEnd = 4.2;
    if (loop <= enterStart || loop >= exitEnd)
        badgeOpacity = 0;
    else if (loop < enterEnd)
        badgeOpacity = ease((loop - enterStart) / (enterEnd - enterStart), false);
    else if (loop <= exitStart)
        badgeOpacity = 1;
    else
        badgeOpacity = 1 - ease((loop - exitStart) / (exitEnd - exitStart), false);

    constexpr double sharpest = 14, blurriest = 40;
    // The badge is still invisible here; its blur climbs from 14 to 40 so that the entrance begins
    // fully blurred.
    if (loop < enterStart) {
        badgeOffset = -100;
        badgeBlur = sharpest + (blurriest - sharpest) * ease(loop / enterStart, false);
    } else if (loop < settled) {
        const double p = (loop - enterStart) / (settled - enterStart);
        // The spring overshoots: its peak of 1.1623 puts the badge about 16 points below its rest
        // place before it settles.
        badgeOffset = 100 * sample(p, enterSpring) - 100;
        badgeBlur = blurriest * (1 - ease(p, false));
    } else if (loop < exitStart) {
        badgeOffset = 0;
        badgeBlur = 0;
    } else {
        constexpr double exitSpringDuration = 0.34, blurUp = 0.272;
        // The badge is invisible from 4.2 s, but the spring runs to 4.34 s; from then on sample()
        // gives 1 and the offset stays at −100, where the next loop starts.
        badgeOffset = -100 * sample((loop - exitStart) / exitSpringDuration, exitSpring);
        // The blur rises to 40 until 4.272 s, then falls to 14 by the end of the loop, meeting the
        // value at its start without a jump.
        if (loop < exitStart + blurUp)
            badgeBlur = blurriest * ease((loop - exitStart) / blurUp, false);
        else
            badgeBlur = blurriest
                        - (blurriest - sharpest) * ease((loop - exitStart - blurUp) / (loopDuration - exitStart - blurUp), false);
    }
}

} // namespace onboarding
