// The kit's tables: button looks, input borders, text field accessories and
// Paste, settings cards and rows, dissolve and hover, and the motion curve.
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/KitEffects.h"
#include "app/ui-kit/KitMotion.h"
#include "app/ui-kit/QmdButtonStyle.h"
#include "app/ui-kit/QmdInputStyle.h"
#include "app/ui-kit/QmdSettingsStyle.h"

#include <QPalette>

#include <gmock/gmock.h>

using namespace kit;

namespace {

// Opaque base colours. Expected translucent values are derived from them with rgba(), so a table
// entry differs from its base in alpha alone.
const QColor accent(0x1c, 0x71, 0xd8);
const QColor label(0x1d, 0x1d, 0x1f);

// Sets just the three palette roles the expectations rest on. The accent stays the same in light
// and dark, while text and window colours swap.
KitColors colours(bool dark = false, bool increasedContrast = false)
{
    QPalette palette;
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::WindowText, dark ? Qt::white : label);
    // The dark flag is not handed to fromPalette. Darkness has to be recognised from this window
    // colour, so the dark case needs a dark value here.
    palette.setColor(QPalette::Window, dark ? QColor(0x24, 0x24, 0x26) : QColor(0xec, 0xec, 0xec));
    return KitColors::fromPalette(palette, increasedContrast);
}

QColor rgba(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// Colours compared by channel and by alpha at 1/255.
MATCHER_P(SameColour, expected, "")
{
    *result_listener << "is " << arg.name(QColor::HexArgb).toStdString();
    // rgb() leaves alpha out, so the channels must match exactly even at zero opacity: transparent
    // white and transparent label are different results. Alpha may be one step off because
    // fractions rarely land on a whole step; 0.07 * 255 is 17.85, so both 17 and 18 pass against
    // an expected 18.
    return arg.rgb() == QColor(expected).rgb() && std::abs(arg.alpha() - QColor(expected).alpha()) <= 1;
}

struct ButtonCase
{
    const char *name;
    QmdButtonVariant variant;
    QmdButtonState state;
    QColor foreground;
    QColor background;
    QColor overlay;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of a dump of the struct.
void PrintTo(const ButtonCase &c, std::ostream *os)
{
    *os << c.name;
}

class ButtonLook : public testing::TestWithParam<ButtonCase>
{
};

TEST_P(ButtonLook, MatchesTheVariantAndStateTable)
{
    const ButtonCase &c = GetParam();
    const QmdButtonLook look = QmdButtonStyle{c.variant, false}.look(c.state, colours());
    EXPECT_THAT(look.foreground, SameColour(c.foreground));
    EXPECT_THAT(look.background, SameColour(c.background));
    EXPECT_THAT(look.overlay, SameColour(c.overlay));
}

const QColor white = Qt::white;
// State triples read enabled, pressed, hovered. Pressing outranks hovering (0.16 over 0.08), and a
// disabled button gets a zero overlay even when pressed under the pointer. The overlay keeps the
// variant's own colour at zero opacity, white for primary and label for the others, because the
// matcher compares channels too.
INSTANTIATE_TEST_SUITE_P(
    Kit, ButtonLook,
    testing::Values(
        ButtonCase{"PrimaryAtRest", QmdButtonVariant::primary, {true, false, false}, white, accent, rgba(white, 0)},
        ButtonCase{"PrimaryHovered", QmdButtonVariant::primary, {true, false, true}, white, accent, rgba(white, 0.08)},
        ButtonCase{"PrimaryPressed", QmdButtonVariant::primary, {true, true, true}, white, accent, rgba(white, 0.16)},
        ButtonCase{"PrimaryDisabledUnderPointer", QmdButtonVariant::primary, {false, true, true}, rgba(white, 0.8),
                   rgba(accent, 0.5), rgba(white, 0)},
        ButtonCase{"SecondaryAtRest", QmdButtonVariant::secondary, {true, false, false}, rgba(label, 0.85),
                   rgba(label, 0.07), rgba(label, 0)},
        ButtonCase{"SecondaryDisabledKeepsItsFill", QmdButtonVariant::secondary, {false, false, true},
                   rgba(label, 0.35), rgba(label, 0.07), rgba(label, 0)},
        ButtonCase{"QuietAtRest", QmdButtonVariant::quiet, {true, false, false}, rgba(label, 0.85), rgba(label, 0),
                   rgba(label, 0)},
        ButtonCase{"QuietHovered", QmdButtonVariant::quiet, {true, false, true}, rgba(label, 0.85), rgba(label, 0),
                   rgba(label, 0.08)},
        ButtonCase{"QuietPressedOutside", QmdButtonVariant::quiet, {true, true, false}, rgba(label, 0.85),
                   rgba(label, 0), rgba(label, 0.16)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ButtonHighlight, FlagAndAnimationFollowEnabledHoverPressAndBothReduceMotionSettings)
{
    // Either hover or press is enough, but enabled is required: the last case has both and still
    // gives false.
    EXPECT_FALSE(QmdButtonStyle::highlighted({true, false, false}));
    EXPECT_TRUE(QmdButtonStyle::highlighted({true, false, true}));
    EXPECT_TRUE(QmdButtonStyle::highlighted({true, true, false}));
    EXPECT_FALSE(QmdButtonStyle::highlighted({false, true, true}));

    // Reduced motion can come from the style's own flag or from the argument, and either one
    // suppresses the animation. The result is then an empty optional, not a duration of 0.
    EXPECT_EQ(QmdButtonStyle({QmdButtonVariant::primary, false}).highlightAnimation(false), 120);
    EXPECT_EQ(QmdButtonStyle({QmdButtonVariant::primary, true}).highlightAnimation(false), std::nullopt);
    EXPECT_EQ(QmdButtonStyle({QmdButtonVariant::quiet, false}).highlightAnimation(true), std::nullopt);
}

TEST(InputBorder, AccentRingOnlyWhileFocusedAndEnabled)
{
    const KitColors c = colours();
    // The focused border can be compared whole because the accent is used unchanged. The neutral
    // one has a fractional alpha (0.12 * 255 = 30.6), so width and colour are checked apart, the
    // colour with tolerance.
    EXPECT_EQ(QmdInputStyle::border(true, true, c), (QmdInputStyle::Border{accent, 2}));
    const QmdInputStyle::Border neutral{rgba(label, 0.12), 1};
    EXPECT_EQ(QmdInputStyle::border(false, true, c).width, 1);
    EXPECT_THAT(QmdInputStyle::border(false, true, c).colour, SameColour(neutral.colour));
    // Focused but disabled (before the focus is taken away): neutral already.
    EXPECT_EQ(QmdInputStyle::border(true, false, c).width, 1);
    EXPECT_THAT(QmdInputStyle::border(true, false, c).colour, SameColour(neutral.colour));
}

TEST(TextFieldAccessory, ClearForAnyTextPasteOnlyWhenEmptyAndOffered)
{
    using enum QmdTextFieldAccessory;
    // Blanks count as text, so clear wins here although Paste is offered.
    EXPECT_EQ(textfield::accessory(QStringLiteral("   "), true), clear);
    EXPECT_EQ(textfield::accessory(QStringLiteral("a"), false), clear);
    EXPECT_EQ(textfield::accessory({}, true), paste);
    EXPECT_EQ(textfield::accessory({}, false), none);
}

TEST(TextFieldAccessory, HelpTextsUseTheTitleInLowerCase)
{
    // The whole title is lowered, not just its first letter, and the next case requires the same
    // of letters outside ASCII.
    EXPECT_EQ(textfield::clearHelp(QStringLiteral("Email ADDRESS")), QStringLiteral("Clear email address"));
    EXPECT_EQ(textfield::pasteHelp(QStringLiteral("Ünïcode Title")), QStringLiteral("Paste ünïcode title"));
}

TEST(TextFieldPaste, TrimsOuterWhitespaceAndLineBreaksKeepsInnerOnes)
{
    EXPECT_EQ(textfield::pastedText(QStringLiteral("  \t https://example.com/watch?v=1 \r\n")),
              QStringLiteral("https://example.com/watch?v=1"));
    EXPECT_EQ(textfield::pastedText(QStringLiteral("\n first line\nsecond line \n")),
              QStringLiteral("first line\nsecond line"));
    // Blank text yields an empty string while absent text stays absent. An empty optional would
    // not equal QString(), so the two outcomes are kept apart.
    EXPECT_EQ(textfield::pastedText(QStringLiteral(" \n ")), QString());
    EXPECT_EQ(textfield::pastedText(std::nullopt), std::nullopt);
}

TEST(SettingsCard, LightIsOpaqueWhiteDarkIsAWashThatDoublesWithContrast)
{
    // Contrast makes no difference to the light card. In the dark it doubles the wash from 0.07 to
    // 0.14, an alpha of about 18 against 36, far beyond the matcher's tolerance.
    EXPECT_THAT(settings::cardFill(colours(false, false)), SameColour(white));
    EXPECT_THAT(settings::cardFill(colours(false, true)), SameColour(white));
    EXPECT_THAT(settings::cardFill(colours(true, false)), SameColour(rgba(white, 0.07)));
    EXPECT_THAT(settings::cardFill(colours(true, true)), SameColour(rgba(white, 0.14)));
}

TEST(SettingsDivider, LighterThanTheSeparatorUnlessContrastIsIncreased)
{
    const KitColors standard = colours();
    // The standard divider takes 60 percent of the 0.1 separator opacity, so 0.06 or an alpha near
    // 15. Increased contrast drops the factor and gives the full 0.1.
    EXPECT_THAT(settings::dividerColour(standard), SameColour(rgba(label, 0.1 * 0.6)));
    EXPECT_THAT(settings::dividerColour(colours(false, true)), SameColour(rgba(label, 0.1)));
}

TEST(SettingsRow, HorizontalUpToExactlyTitlePlus36PlusControl)
{
    using enum settings::RowArrangement;
    // The boundary is inclusive: 100 + 36 + 80 = 216 still fits in one line, and 215.5 stacks.
    EXPECT_EQ(settings::rowArrangement(100 + 36 + 80, 100, 80), horizontal);
    EXPECT_EQ(settings::rowArrangement(100 + 36 + 80 - 0.5, 100, 80), stacked);
    EXPECT_EQ(settings::rowArrangement(1000, 100, 80), horizontal);
    // The gap of 36 counts even when title and control have no width, so a row of width 0 is too
    // narrow and stacks.
    EXPECT_EQ(settings::rowArrangement(0, 0, 0), stacked);
}

struct DissolveCase
{
    const char *name;
    bool visible, reducedMotion, interactive;
    BlurDissolveLook look;
};

void PrintTo(const DissolveCase &c, std::ostream *os)
{
    *os << c.name;
}

class Dissolve : public testing::TestWithParam<DissolveCase>
{
};

TEST_P(Dissolve, MatchesTheVisibilityTable)
{
    const DissolveCase &c = GetParam();
    EXPECT_EQ(dissolve::look(c.visible, c.reducedMotion, c.interactive), c.look);
}

// Expected looks read opacity, blur radius, takes pointer hits, hidden from accessibility.
// Interactive matters for a shown widget alone, and reduced motion turns the hidden blur of 4 into
// 0.
INSTANTIATE_TEST_SUITE_P(
    Kit, Dissolve,
    testing::Values(DissolveCase{"ShownInteractive", true, false, true, {1, 0, true, false}},
                    DissolveCase{"ShownPassesClicksThrough", true, false, false, {1, 0, false, false}},
                    DissolveCase{"HiddenBlursAndNeverTakesClicks", false, false, true, {0, 4, false, true}},
                    DissolveCase{"HiddenWithReducedMotionOnlyFades", false, true, true, {0, 0, false, true}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Motion, DurationsOfDissolveAndHover)
{
    // Reduced motion shortens the dissolve but keeps it animated, whereas hover loses its
    // animation altogether.
    EXPECT_EQ(dissolve::animationMs(false), 300);
    EXPECT_EQ(dissolve::animationMs(true), 100);
    EXPECT_EQ(hover::animation(false), 120);
    EXPECT_EQ(hover::animation(true), std::nullopt);
    // The fill needs both flags, pointer over the control and control enabled.
    EXPECT_EQ(hover::opacity(true, true), 0.08);
    EXPECT_EQ(hover::opacity(true, false), 0);
    EXPECT_EQ(hover::opacity(false, true), 0);
}

TEST(Motion, EaseOutIsTheCubicBezierZeroZeroPoint58One)
{
    // Values of cubic-bezier(0, 0, 0.58, 1), solved numerically elsewhere.
    const QEasingCurve curve = easeOut();
    // Checked by hand at the midpoint: a curve parameter of about 0.626 gives x = 0.5 and y =
    // 0.685. The tolerance leaves room for the curve's own numeric solving.
    EXPECT_NEAR(curve.valueForProgress(0.25), 0.3781, 0.002);
    EXPECT_NEAR(curve.valueForProgress(0.5), 0.6846, 0.002);
    EXPECT_NEAR(curve.valueForProgress(0.75), 0.9065, 0.002);
    // The end must be exact enough for an animation to land on its target.
    EXPECT_DOUBLE_EQ(curve.valueForProgress(1), 1);
}

TEST(KitColours, ComeFromThePaletteAndDarknessFromTheWindowColour)
{
    const KitColors light = colours(false);
    EXPECT_EQ(light.accent, accent);
    EXPECT_EQ(light.label, label);
    EXPECT_FALSE(light.dark);
    EXPECT_TRUE(colours(true).dark);
    // Disabled looks are opacities of the active colours, not the disabled group.
    QPalette palette;
    // The two groups get different highlights and the disabled one is made current. A lookup by
    // role alone would return gray, so this passes when the active group is named explicitly.
    palette.setColor(QPalette::Active, QPalette::Highlight, accent);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, Qt::gray);
    palette.setCurrentColorGroup(QPalette::Disabled);
    EXPECT_EQ(KitColors::fromPalette(palette).accent, accent);
}

} // namespace
