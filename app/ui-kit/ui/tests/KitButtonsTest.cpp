// The kit's buttons as widgets: the highlight animation (0.12 s ease-out, none
// with either reduce-motion setting), the capsule's hit area and its size.
#include "app/ui-kit/ui/QmdButton.h"
#include "app/ui-kit/ui/tests/KitTestSupport.h"

#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

using namespace kit;
using namespace kittest;

namespace {

// The reduce-motion override lives in a shared object that outlasts each test, so TearDown resets
// it; otherwise a test that turns it on would stop the animations in later ones.
class KitButton : public testing::Test
{
protected:
    void SetUp() override { useScheme(false); }
    void TearDown() override { DesktopAppearance::shared().setReduceMotionOverride(false); }

    // Jumps to the end instead of waiting, which also stops the animation. An animation that is
    // not running is left alone.
    static void finish(QVariantAnimation *animation)
    {
        if (animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(animation->duration());
    }
};

// The flag is whether the button is highlighted at all. Hover gives 0.08 and press 0.16, but both
// count as highlighted, so only going from or to 0 animates.
TEST_F(KitButton, HighlightAnimatesForPointOneTwoSecondsOnlyWhenItsFlagChanges)
{
    QmdButton button(QmdButtonVariant::quiet, std::nullopt, false, QStringLiteral("Cancel"));
    button.resize(200, 36);
    QVariantAnimation *animation = button.highlightAnimation();

    enter(&button);
    ASSERT_EQ(animation->state(), QAbstractAnimation::Running) << "entering animates";
    EXPECT_EQ(animation->duration(), 120);
    // BezierSpline is the type Qt reports for a curve built from custom control points, as opposed
    // to its named easing curves.
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::BezierSpline);
    // Half of 120 ms. A linear curve would stand at exactly 0.04 here, half of 0.08.
    animation->setCurrentTime(60);
    EXPECT_GT(button.overlayOpacity(), 0.04) << "ease-out is past halfway at half time";
    EXPECT_LT(button.overlayOpacity(), 0.08);
    finish(animation);
    EXPECT_DOUBLE_EQ(button.overlayOpacity(), 0.08);

    // Hover to press keeps the flag: at once.
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(100, 18));
    EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(button.overlayOpacity(), 0.16);

    // Releasing outside after leaving: the flag drops, so it animates.
    leave(&button);
    EXPECT_DOUBLE_EQ(button.overlayOpacity(), 0.16) << "still pressed";
    // x = 300 lies beyond the 200 wide button, so the release is outside and leaves neither hover
    // nor press.
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(300, 18));
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->duration(), 120);
    finish(animation);
    EXPECT_DOUBLE_EQ(button.overlayOpacity(), 0);
}

TEST_F(KitButton, EitherReduceMotionSettingMakesEveryHighlightChangeImmediate)
{
    // Exactly one setting is on in each pass: first the button's own argument, as !system is true,
    // then the shared override with the argument false.
    for (const bool system : {false, true}) {
        SCOPED_TRACE(system ? "desktop setting" : "application preference");
        DesktopAppearance::shared().setReduceMotionOverride(system);
        QmdButton button(QmdButtonVariant::secondary, std::nullopt, !system, QStringLiteral("Back"));
        button.resize(200, 36);
        enter(&button);
        EXPECT_EQ(button.highlightAnimation()->state(), QAbstractAnimation::Stopped);
        EXPECT_DOUBLE_EQ(button.overlayOpacity(), 0.08);
        leave(&button);
        EXPECT_EQ(button.highlightAnimation()->state(), QAbstractAnimation::Stopped);
        EXPECT_DOUBLE_EQ(button.overlayOpacity(), 0);
    }
}

TEST_F(KitButton, DisabledShowsNoHighlightButKeepsTrackingThePointer)
{
    // Built with reduced motion, so the opacities can be read right after each change without
    // finishing an animation.
    QmdButton button(QmdButtonVariant::primary, std::nullopt, true, QStringLiteral("Send"));
    button.resize(200, 36);
    button.setEnabled(false);
    enter(&button);
    EXPECT_TRUE(button.hovering());
    EXPECT_DOUBLE_EQ(button.overlayOpacity(), 0);
    button.setEnabled(true);
    EXPECT_DOUBLE_EQ(button.overlayOpacity(), 0.08) << "enabled under a resting pointer";
}

TEST_F(KitButton, TheWholeCapsuleTakesClicksItsCornersDoNot)
{
    QmdButton button(QmdButtonVariant::quiet, QDialogButtonBox::RejectRole, false, QStringLiteral("OK"));
    // At a height of 40 the capsule's ends have radius 20. The point (1, 1) is about 26.9 from the
    // arc's centre at (20, 20) and so outside, while (30, 20) is in the straight middle part.
    button.resize(300, 40);
    button.show();
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(30, 20)); // beside the short label
    EXPECT_EQ(clicked.count(), 1);
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1)); // outside the corner arc
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(button.role(), QDialogButtonBox::RejectRole);
}

// The row asks for a height of 10, less than the button needs; the layout's minimum size then has
// to hold the row open. The 500 width with zero margins should go to the button in full.
TEST_F(KitButton, StretchesToTheOfferedWidthAndNeverShrinksBelow36)
{
    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *button = new QmdButton(QmdButtonVariant::primary, std::nullopt, false, QStringLiteral("Go"));
    layout->addWidget(button);
    row.resize(500, 10);
    row.show();
    QApplication::processEvents();
    EXPECT_EQ(button->width(), 500);
    EXPECT_GE(button->height(), 36);
    EXPECT_GE(button->sizeHint().height(), 36);
}

// Width and height must match for the shape to be a circle. With a side of 24 the radius is 12,
// and (1, 1) is about 15.6 from the centre, so only the first of the two clicks counts.
TEST_F(KitButton, BackButtonIsACircleAroundA24PointFrame)
{
    QmdBackButton back;
    EXPECT_GE(back.sizeHint().width(), 24);
    EXPECT_EQ(back.sizeHint().width(), back.sizeHint().height());
    EXPECT_TRUE(back.text().isEmpty());
    back.resize(back.sizeHint());
    back.show();
    QSignalSpy clicked(&back, &QAbstractButton::clicked);
    QTest::mouseClick(&back, Qt::LeftButton, Qt::NoModifier, back.rect().center());
    QTest::mouseClick(&back, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1)); // outside the circle
    EXPECT_EQ(clicked.count(), 1);
}

} // namespace
