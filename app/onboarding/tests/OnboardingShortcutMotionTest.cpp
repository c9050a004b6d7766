/*
 * Checks how a keyboard shortcut becomes a row of keycaps and how the looping animation of the
 * keys and their badge moves. The key tests compile keyboard layouts, pass a chord through them
 * and compare the keycaps with the chord's label and accessible name, so that what is shown and
 * what is read out agree. The motion tests go from the parts to the whole: the easing curve, the
 * spring tables and their sampling, then finished poses at chosen seconds of the five-second loop,
 * its joins, its wrap and the still pose for reduced motion. A pose depends on the elapsed time
 * and the reduced-motion flag alone.
 */
#include "app/onboarding/OnboardingShortcutMotion.h"

#include "app/grid/motion/Spring.h"
#include "app/preferences/KeyboardLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

using onboarding::OnboardingShortcutKey;
using onboarding::OnboardingShortcutMotion;
using preferences::KeyboardLayout;
using preferences::ShortcutChord;

// Returns null after recording the failure, so a caller has to assert on the result before using
// it. ADD_FAILURE is used because the ASSERT macros return without a value and do not compile in a
// function that returns one.
std::shared_ptr<const KeyboardLayout> compiledLayout(const char *name)
{
    auto compiled = KeyboardLayout::fromNames({QString::fromLatin1(name), {}, {}, {}});
    if (!compiled)
        ADD_FAILURE() << "layout " << name << " does not compile";
    return compiled;
}

// Keeps the order of the keys, so comparing the result checks their sequence as well as their
// presence.
QStringList ids(const QList<OnboardingShortcutKey> &keys)
{
    QStringList result;
    for (const OnboardingShortcutKey &key : keys)
        result.push_back(key.id);
    return result;
}

// The expected order is Ctrl, Alt, Shift, Super, which is not the order of the bits: walking the
// mask from its lowest bit would put Shift (0x200) before Alt (0x800). The rows that hold both
// would catch that.
TEST(OnboardingShortcutKeys, ModifiersFollowTheDesktopsLabelOrderWhateverTheMask)
{
    const auto us = compiledLayout("us");
    ASSERT_TRUE(us);
    const QString character = QStringLiteral("character");
    // Stored bits: Command 0x100 (Ctrl), Shift 0x200, Option 0x800 (Alt), Control 0x1000 (Super).
    const struct
    {
        std::int64_t modifiers;
        QStringList ids;
        const char *label;
    } cases[] = {
        {0, {character}, "C"},
        {0x100, {QStringLiteral("command"), character}, "Ctrl+C"},
        {0x800, {QStringLiteral("option"), character}, "Alt+C"},
        {0x200, {QStringLiteral("shift"), character}, "Shift+C"},
        {0x1000, {QStringLiteral("control"), character}, "Super+C"},
        {0x1000 | 0x100, {QStringLiteral("command"), QStringLiteral("control"), character}, "Ctrl+Super+C"},
        {0x200 | 0x100, {QStringLiteral("command"), QStringLiteral("shift"), character}, "Ctrl+Shift+C"},
        {0x1000 | 0x800 | 0x200,
         {QStringLiteral("option"), QStringLiteral("shift"), QStringLiteral("control"), character},
         "Alt+Shift+Super+C"},
        {0x1000 | 0x800 | 0x200 | 0x100,
         {QStringLiteral("command"), QStringLiteral("option"), QStringLiteral("shift"), QStringLiteral("control"),
          character},
         "Ctrl+Alt+Shift+Super+C"},
        // Unknown bits name no key.
        {0x100 | 0x20000, {QStringLiteral("command"), character}, "Ctrl+C"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Key code 8 prints C on the US layout.
        const ShortcutChord chord{8, c.modifiers};
        const QList<OnboardingShortcutKey> keys = OnboardingShortcutKey::keys(chord, us.get(), us.get());
        EXPECT_EQ(ids(keys), c.ids);
        // The keycaps spell the chord's label.
        QStringList names;
        // A modifier is spelled by its caption because its symbol can be a sign, as Shift's arrow
        // is. The character key has an empty caption and is spelled by its symbol.
        for (const OnboardingShortcutKey &key : keys)
            names.push_back(key.isModifier() ? key.caption : key.symbol);
        EXPECT_EQ(names.join(QLatin1Char('+')), QString::fromUtf8(c.label));
        EXPECT_EQ(onboarding::onboardingShortcutAccessibleName(chord, us.get(), us.get()),
                  QStringLiteral("Capture shortcut: ") + QString::fromUtf8(c.label));
    }
}

TEST(OnboardingShortcutKeys, EveryCombinationSpellsTheChordsLabel)
{
    const auto us = compiledLayout("us");
    ASSERT_TRUE(us);
    // Runs parallel to the bits below: entry i of both lists must mean the same modifier, and the
    // sequence is the one the keycaps must follow.
    const QStringList order{QStringLiteral("command"), QStringLiteral("option"), QStringLiteral("shift"),
                            QStringLiteral("control")};
    const std::int64_t bits[] = {ShortcutChord::command, ShortcutChord::option, ShortcutChord::shift,
                                 ShortcutChord::control};
    // Each of the counter's four bits switches one modifier, which covers all sixteen sets, the
    // empty one included. For 6, binary 0110, option and shift are taken: the mask is 0x800 |
    // 0x200 = 0xA00 and the keys spell Alt+Shift+K.
    for (int combination = 0; combination < 16; ++combination) {
        std::int64_t modifiers = 0;
        QStringList expectedIDs;
        for (int i = 0; i < 4; ++i)
            if (combination & (1 << i)) {
                modifiers |= bits[i];
                expectedIDs.push_back(order[i]);
            }
        expectedIDs.push_back(QStringLiteral("character"));
        const ShortcutChord chord{40, modifiers}; // K
        SCOPED_TRACE(chord.label(us.get(), us.get()).toStdString());
        const QList<OnboardingShortcutKey> keys = OnboardingShortcutKey::keys(chord, us.get(), us.get());
        EXPECT_EQ(ids(keys), expectedIDs);
        QStringList names;
        for (const OnboardingShortcutKey &key : keys)
            names.push_back(key.isModifier() ? key.caption : key.symbol);
        // Compared with label() itself and not with written-out text, so the keycaps and the label
        // cannot drift apart unnoticed.
        EXPECT_EQ(names.join(QLatin1Char('+')), chord.label(us.get(), us.get()));
    }
}

TEST(OnboardingShortcutKeys, EachModifierPrintsItsNameAndShiftItsArrow)
{
    const auto us = compiledLayout("us");
    ASSERT_TRUE(us);
    const QList<OnboardingShortcutKey> keys =
        OnboardingShortcutKey::keys(ShortcutChord{1, 0x1000 | 0x800 | 0x200 | 0x100}, us.get(), us.get());
    // Each entry gives id, symbol and caption. Shift is the one modifier whose symbol differs from
    // its caption.
    const QList<OnboardingShortcutKey> expected{
        {QStringLiteral("command"), QStringLiteral("Ctrl"), QStringLiteral("Ctrl")},
        {QStringLiteral("option"), QStringLiteral("Alt"), QStringLiteral("Alt")},
        {QStringLiteral("shift"), QStringLiteral("\u21E7"), QStringLiteral("Shift")},
        {QStringLiteral("control"), QStringLiteral("Super"), QStringLiteral("Super")},
        {QStringLiteral("character"), QStringLiteral("S"), QString()},
    };
    EXPECT_EQ(keys, expected);
    for (const OnboardingShortcutKey &key : keys)
        EXPECT_EQ(key.isModifier(), key.id != QStringLiteral("character")) << key.id.toStdString();
}

// A key code stands for a key, not a letter: code 6 prints Z on the US layout and Y on the German
// one. The symbol can be longer than one character, since ß in upper case is SS and keys without a
// letter are spelled by name.
TEST(OnboardingShortcutKeys, TheCharacterKeyIsWhatTheChordPrintsOnTheLayout)
{
    const auto us = compiledLayout("us");
    const auto de = compiledLayout("de");
    ASSERT_TRUE(us && de);
    // The rows borrow raw pointers; the shared pointers above keep the layouts alive until the
    // test ends.
    const struct
    {
        const KeyboardLayout *layout;
        std::uint16_t key;
        const char *character;
    } cases[] = {
        {us.get(), 6, "Z"},     {de.get(), 6, "Y"},      {de.get(), 41, "Ö"},      {de.get(), 27, "SS"},
        {us.get(), 122, "F1"},  {us.get(), 111, "F12"},  {de.get(), 36, "Return"}, {us.get(), 49, "Space"},
        {us.get(), 53, "Escape"}, {us.get(), 126, "Up"}, {us.get(), 117, "Delete"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.character);
        const ShortcutChord chord{c.key, ShortcutChord::control};
        // The US layout is the second argument in every row, so the German results show that the
        // character comes from the first.
        const QList<OnboardingShortcutKey> keys = OnboardingShortcutKey::keys(chord, c.layout, us.get());
        // Has to stop the test on failure, because back() must not be called on an empty list.
        ASSERT_EQ(keys.size(), 2);
        EXPECT_EQ(keys.back(), (OnboardingShortcutKey{QStringLiteral("character"), QString::fromUtf8(c.character), {}}));
        EXPECT_FALSE(keys.back().isModifier());
        EXPECT_EQ(onboarding::onboardingShortcutAccessibleName(chord, c.layout, us.get()),
                  QStringLiteral("Capture shortcut: Super+") + QString::fromUtf8(c.character));
    }
}

// Having no chord is a valid state: the key list is empty, and the accessible name becomes an
// instruction without the usual prefix.
TEST(OnboardingShortcutKeys, NoChordHasNoKeysAndPointsToTheExtension)
{
    EXPECT_TRUE(OnboardingShortcutKey::keys(std::nullopt).isEmpty());
    EXPECT_EQ(onboarding::onboardingShortcutAccessibleName(std::nullopt),
              QStringLiteral("Use Capture in the browser extension"));
}

// Bisection only comes close to 0 and 1 at the ends. Input outside the range, and NaN, is
// therefore compared exactly with the results at 0 and 1, while those results get a tolerance.
TEST(OnboardingShortcutMotion, EasingIsTheBisectedCurveClampedToItsEnds)
{
    for (const bool symmetric : {false, true}) {
        EXPECT_EQ(OnboardingShortcutMotion::ease(-1, symmetric), OnboardingShortcutMotion::ease(0, symmetric));
        EXPECT_EQ(OnboardingShortcutMotion::ease(std::nan(""), symmetric), OnboardingShortcutMotion::ease(0, symmetric));
        EXPECT_EQ(OnboardingShortcutMotion::ease(7, symmetric), OnboardingShortcutMotion::ease(1, symmetric));
        EXPECT_NEAR(OnboardingShortcutMotion::ease(0, symmetric), 0, 1e-8);
        EXPECT_NEAR(OnboardingShortcutMotion::ease(1, symmetric), 1, 1e-4);
        double previous = 0;
        for (int i = 1; i <= 100; ++i) {
            const double eased = OnboardingShortcutMotion::ease(i / 100.0, symmetric);
            // Equal neighbours are allowed but falling ones are not, so an eased motion never runs
            // backwards.
            EXPECT_GE(eased, previous) << i;
            previous = eased;
        }
    }
    // Slow-in slow-out passes through its middle; ease-out is ahead of linear.
    EXPECT_NEAR(OnboardingShortcutMotion::ease(0.5, true), 0.5, 1e-4);
    EXPECT_NEAR(OnboardingShortcutMotion::ease(0.25, false), 0.3781, 1e-3);
    EXPECT_LT(OnboardingShortcutMotion::ease(0.25, true), 0.25);
}

TEST(OnboardingShortcutMotion, SpringTablesAreTheClosedFormSpringsTheyWereSampledFrom)
{
    // Progress as the unit of time: the enter spring is under-damped by half
    // (its overshoot is the badge's bounce), the exit spring nearly critical.
    const struct
    {
        const char *name;
        const std::array<double, 51> &table;
        double omega;
        double dampingRatio;
    } springs[] = {
        {"enter", OnboardingShortcutMotion::enterSpring, 14.728, 0.5},
        {"exit", OnboardingShortcutMotion::exitSpring, 8.92, 0.9},
    };
    for (const auto &s : springs) {
        SCOPED_TRACE(s.name);
        // With mass 1 the stiffness is ω² and the damping 2ζω; the enter spring gets 216.9 and
        // 14.728. The displacement falls from 1 towards 0, so 1 minus it is the progress held in
        // the table.
        const grid::motion::Spring spring(1, s.omega * s.omega, 2 * s.dampingRatio * s.omega);
        // The 51 samples span 50 intervals, so index i stands for progress i / 50. The tolerance
        // leaves room for table values rounded to four decimals.
        for (std::size_t i = 0; i < s.table.size(); ++i)
            EXPECT_NEAR(s.table[i], 1 - spring.displacement(double(i) / 50), 1e-4) << i;
    }
    // The continuous curve peaks at 1 + exp(−0.5π/√0.75) = 1.1630 near progress 0.246. The nearest
    // sample, index 12 at 0.24, lies just before that, hence 1.1623.
    EXPECT_DOUBLE_EQ(*std::max_element(OnboardingShortcutMotion::enterSpring.begin(),
                                       OnboardingShortcutMotion::enterSpring.end()),
                     1.1623);
}

// The ends are pinned so that a finished motion lands on its target: over a distance of 100,
// stopping at 0.9993 would leave 0.07. NaN reads as the start.
TEST(OnboardingShortcutMotion, SamplingInterpolatesInsideAndPinsTheEnds)
{
    const auto &table = OnboardingShortcutMotion::enterSpring;
    EXPECT_EQ(OnboardingShortcutMotion::sample(0, table), 0);
    EXPECT_EQ(OnboardingShortcutMotion::sample(-0.5, table), 0);
    EXPECT_EQ(OnboardingShortcutMotion::sample(std::nan(""), table), 0);
    // The last sample is 0.9993; progress 1 reads as exactly 1.
    EXPECT_EQ(OnboardingShortcutMotion::sample(1, table), 1);
    EXPECT_EQ(OnboardingShortcutMotion::sample(3, table), 1);
    EXPECT_DOUBLE_EQ(OnboardingShortcutMotion::sample(12 / 50.0, table), 1.1623);
    // Halfway between index 12 (1.1623) and index 13 (1.1599) lies 1.1611.
    EXPECT_NEAR(OnboardingShortcutMotion::sample(12.5 / 50.0, table), (1.1623 + 1.1599) / 2, 1e-12);
}

TEST(OnboardingShortcutMotion, WorkedPoses)
{
    constexpr double tolerance = 1e-3;
    const struct
    {
        double loop;
        double opacity;
        double offset;
        double blur; // NaN: not checked
    } cases[] = {
        {0, 0, -100, 14},
        {1.0, 0, -100, std::nan("")},
        {1.12, 1, -2.125, std::nan("")},
        {2, 1, 0, 0},
        {3.999, 1, 0, 0},
        {4.1, 0.315, -78.3, std::nan("")},
        {4.5, 0, -100, 27.98},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.loop);
        const OnboardingShortcutMotion pose(c.loop, false);
        EXPECT_NEAR(pose.badgeOpacity, c.opacity, tolerance);
        // Each to the places it is given to.
        EXPECT_NEAR(pose.badgeOffset, c.offset, c.loop == 4.1 ? 0.05 : tolerance);
        if (!std::isnan(c.blur)) {
            EXPECT_NEAR(pose.badgeBlur, c.blur, c.loop == 4.5 ? 0.005 : tolerance);
        }
    }
    EXPECT_NEAR(OnboardingShortcutMotion(4.1, false).badgeOpacity, 0.3154, 1e-4);
    EXPECT_NEAR(OnboardingShortcutMotion(1.12, false).badgeOffset, -2.1255, 1e-4);
    // −78.3 and 27.98 are rounded; to 1e-3 they are these.
    EXPECT_NEAR(OnboardingShortcutMotion(4.1, false).badgeOffset, -78.3212, 1e-3);
    EXPECT_NEAR(OnboardingShortcutMotion(4.5, false).badgeBlur, 27.9772, 1e-3);

    // The keys: modifiers down by 0.62 s, the character key follows.
    const OnboardingShortcutMotion pressed(0.62, false);
    // A travel of 6 is a key fully down, and Key{} is one not yet touched. Both are compared
    // exactly, so the modifiers' press must be finished by 0.62 s, not merely close to it.
    EXPECT_EQ(pressed.modifier, (OnboardingShortcutMotion::Key{6, 1, 1}));
    EXPECT_EQ(pressed.character, OnboardingShortcutMotion::Key{});
    const OnboardingShortcutMotion both(1.0, false);
    EXPECT_EQ(both.modifier, (OnboardingShortcutMotion::Key{6, 1, 1}));
    EXPECT_EQ(both.character.travel, 6);
    EXPECT_EQ(both.character.shade, 1);
    // The shadow gets a lower bound where travel and shade are exact: it need not have reached its
    // full value at this moment.
    EXPECT_GT(both.character.shadow, 0.9);
    EXPECT_NEAR(both.badgeBlur, 40, 0.05);
    // The character key is released first.
    const OnboardingShortcutMotion releasing(1.14, false);
    EXPECT_EQ(releasing.modifier.travel, 6);
    EXPECT_LT(releasing.character.travel, 6);
    EXPECT_GT(releasing.character.travel, 0);
    // The character key's shade starts before its travel.
    const OnboardingShortcutMotion shading(0.8, false);
    EXPECT_GT(shading.character.shade, 0);
    EXPECT_EQ(shading.character.travel, 0);
}

TEST(OnboardingShortcutMotion, TheBlurRunsContinuouslyAroundTheLoop)
{
    // Seconds at which the blur is compared 1e-7 s to either side, so a mismatch between
    // neighbouring pieces would show as a jump. The last one, 5.0, is the seam of the loop: the
    // later side is read from the start, so the end has to come back to the opening blur of 14.
    const double joins[] = {1.02, 1.24, 4.0, 4.272, 5.0};
    for (const double join : joins) {
        SCOPED_TRACE(join);
        EXPECT_NEAR(OnboardingShortcutMotion(join - 1e-7, false).badgeBlur,
                    OnboardingShortcutMotion(join + 1e-7, false).badgeBlur, 1e-3);
    }
    EXPECT_NEAR(OnboardingShortcutMotion(1.02, false).badgeBlur, 40, 1e-3);
    EXPECT_NEAR(OnboardingShortcutMotion(4.272, false).badgeBlur, 40, 1e-3);
    EXPECT_NEAR(OnboardingShortcutMotion(4.9999, false).badgeBlur, 14, 1e-3);
}

TEST(OnboardingShortcutMotion, TheLoopWrapsAndBadTimesStartIt)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(OnboardingShortcutMotion(5.0, false), OnboardingShortcutMotion(0, false));
    // A negative time goes to the start and not to its remainder in the loop: −3 must not be read
    // as 2.
    EXPECT_EQ(OnboardingShortcutMotion(-3, false), OnboardingShortcutMotion(0, false));
    EXPECT_EQ(OnboardingShortcutMotion(nan, false), OnboardingShortcutMotion(0, false));
    EXPECT_EQ(OnboardingShortcutMotion(infinity, false), OnboardingShortcutMotion(0, false));
    // 6174.1 s falls at 4.1 s of the loop. A large time keeps fewer places after the point, so the
    // result is compared with a tolerance.
    EXPECT_NEAR(OnboardingShortcutMotion(1234 * 5.0 + 4.1, false).badgeOffset,
                OnboardingShortcutMotion(4.1, false).badgeOffset, 1e-6);
}

TEST(OnboardingShortcutMotion, ReducedMotionIsTheRestPoseAtAnyTime)
{
    // The default pose is the reference for the rest of the test: both keys up, and the badge in
    // place, opaque and sharp.
    const OnboardingShortcutMotion rest;
    EXPECT_EQ(rest.modifier, OnboardingShortcutMotion::Key{});
    EXPECT_EQ(rest.character, OnboardingShortcutMotion::Key{});
    EXPECT_EQ(rest.badgeOpacity, 1);
    EXPECT_EQ(rest.badgeOffset, 0);
    EXPECT_EQ(rest.badgeBlur, 0);
    // The times include pressed keys, a hidden badge and invalid input, none of which may show
    // through when motion is reduced.
    for (const double elapsed : {0.0, 0.62, 1.0, 4.5, -3.0, std::nan("")})
        EXPECT_EQ(OnboardingShortcutMotion(elapsed, true), rest) << elapsed;
    // The running loop passes through exactly the same pose at restTime, so a loop read at that
    // moment matches the reduced one.
    EXPECT_EQ(OnboardingShortcutMotion(OnboardingShortcutMotion::restTime, false), rest);
}

} // namespace
