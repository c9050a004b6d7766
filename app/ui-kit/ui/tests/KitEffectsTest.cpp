// Dissolve, swap and hover effects as widgets, and the appearance fallbacks.
#include "app/ui-kit/ui/BlurDissolve.h"
#include "app/ui-kit/ui/CompatibleAppearance.h"
#include "app/ui-kit/ui/ControlHover.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/tests/KitTestSupport.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

using namespace kit;
using namespace kittest;

namespace {

class KitEffects : public testing::Test
{
protected:
    void SetUp() override { useScheme(false); }
};

// Reads the state that assistive technology would see. Qt also reports a widget that is not shown
// as invisible, so a false result is only meaningful for widgets that have been shown. The widget
// must have an accessible interface, as the pointer is used unchecked.
bool accessibilityInvisible(QWidget *widget)
{
    return QAccessible::queryAccessibleInterface(widget)->state().invisible;
}

// Drives the animation by setting its time, so nothing waits for the clock. Hiding takes the
// opacity from 1 to 0 and the blur from 0 to 4; showing runs the other way.
TEST_F(KitEffects, DissolveLastsPointThreeSecondsAndBlursOnTheWay)
{
    QLabel content(QStringLiteral("Metadata"));
    content.show();
    BlurDissolve dissolve(&content, true, false, true);
    EXPECT_FALSE(dissolve.effect()->isEnabled()) << "a shown view draws without the effect";

    std::vector<qreal> radii;
    QObject::connect(dissolve.animation(), &QVariantAnimation::valueChanged,
                     [&] { radii.push_back(dissolve.effect()->blurRadius()); });
    dissolve.setVisible(false);
    ASSERT_EQ(dissolve.animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(dissolve.animation()->duration(), 300);
    // Halfway, only values strictly between the two ends are required, so the test does not depend
    // on the exact easing.
    dissolve.animation()->setCurrentTime(150);
    EXPECT_GT(dissolve.effect()->blurRadius(), 0);
    EXPECT_LT(dissolve.effect()->blurRadius(), 4);
    EXPECT_GT(dissolve.effect()->opacity(), 0);
    dissolve.animation()->setCurrentTime(300);
    EXPECT_EQ(dissolve.effect()->opacity(), 0);
    EXPECT_EQ(dissolve.effect()->blurRadius(), 4);
    // The dissolved label is still a shown widget, merely drawn fully transparent, so it must be
    // taken out of mouse handling and accessibility separately.
    EXPECT_TRUE(content.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(accessibilityInvisible(&content));

    // The next two checks run before the animation time is moved, which proves that input and
    // accessibility return at the start of the dissolve and not at its end.
    dissolve.setVisible(true);
    EXPECT_FALSE(content.testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks come back at once";
    EXPECT_FALSE(accessibilityInvisible(&content));
    dissolve.animation()->setCurrentTime(300);
    EXPECT_EQ(dissolve.effect()->opacity(), 1);
    EXPECT_FALSE(dissolve.effect()->isEnabled());
}

// The blur radius is recorded at each value change, so a blur that appeared only in the middle of
// the fade would be caught too.
TEST_F(KitEffects, WithReducedMotionTheDissolveIsAPointOneSecondFadeWithoutBlur)
{
    QLabel content(QStringLiteral("Metadata"));
    BlurDissolve dissolve(&content, true, true, true);
    std::vector<qreal> radii;
    QObject::connect(dissolve.animation(), &QVariantAnimation::valueChanged,
                     [&] { radii.push_back(dissolve.effect()->blurRadius()); });
    dissolve.setVisible(false);
    ASSERT_EQ(dissolve.animation()->state(), QAbstractAnimation::Running) << "still animated";
    EXPECT_EQ(dissolve.animation()->duration(), 100);
    for (const int t : {25, 50, 75, 100})
        dissolve.animation()->setCurrentTime(t);
    EXPECT_EQ(dissolve.effect()->opacity(), 0);
    // Each also passes on an empty list, so the check that follows is needed to prove that values
    // were recorded at all.
    EXPECT_THAT(radii, testing::Each(0.0));
    EXPECT_FALSE(radii.empty());
}

// Both widgets cover the whole window, with the label on top because it was created later. childAt
// skips widgets that are transparent for mouse events, so it tells which of the two would get a
// click.
TEST_F(KitEffects, AShownNonInteractiveViewLetsClicksThroughAHiddenOneNeverTakesThem)
{
    QWidget window;
    window.resize(200, 100);
    auto *behind = new QPushButton(QStringLiteral("Behind"), &window);
    behind->setGeometry(0, 0, 200, 100);
    auto *front = new QLabel(QStringLiteral("Front"), &window);
    front->setGeometry(0, 0, 200, 100);
    window.show();
    BlurDissolve dissolve(front, true, false, false);
    EXPECT_EQ(window.childAt(100, 50), behind);
    dissolve.setInteractive(true);
    EXPECT_EQ(window.childAt(100, 50), front);
    // Interactive is still on here, so this shows that being hidden takes precedence over it.
    dissolve.setVisible(false);
    EXPECT_EQ(window.childAt(100, 50), behind);
    EXPECT_TRUE(accessibilityInvisible(front));
}

// The second label's minimum of 220 by 40 sets the size of the swap even while the first is shown,
// so the surrounding layout does not move when they change places.
TEST_F(KitEffects, SwapSizesToTheLargerViewAndOnlyTheShownOneTakesClicks)
{
    auto *first = new QLabel(QStringLiteral("Send"));
    auto *second = new QLabel(QStringLiteral("Sending the report…"));
    second->setMinimumSize(220, 40);
    BlurDissolveSwap swap(false, false, Qt::AlignCenter, first, second);
    EXPECT_GE(swap.sizeHint().width(), 220);
    EXPECT_GE(swap.sizeHint().height(), 40);
    swap.resize(swap.sizeHint());
    swap.show();
    // Lets the pending layout work finish, so that childAt finds the labels at their final
    // positions.
    QApplication::processEvents();
    const QPoint centre = swap.rect().center();
    EXPECT_EQ(swap.childAt(centre), first);
    swap.setShowSecond(true);
    // No time has been set on the dissolve yet: the second label takes the clicks as soon as the
    // switch is requested.
    EXPECT_EQ(swap.childAt(centre), second);
    EXPECT_TRUE(accessibilityInvisible(first));
    EXPECT_FALSE(accessibilityInvisible(second));
    EXPECT_EQ(swap.secondDissolve()->animation()->duration(), 300);
    EXPECT_GE(swap.sizeHint().width(), 220) << "keeps the larger size while either shows";
}

// The hover starts disabled but still records the pointer. Enabling it later therefore fades in
// the fill without a new enter event, which a pointer resting on the control would not produce.
TEST_F(KitEffects, HoverFillFollowsThePointerAlsoWhileDisabled)
{
    QWidget control;
    ControlHover *hover = controlHover(&control, KitShape::circle(), false, false);
    enter(&control);
    EXPECT_TRUE(hover->hovering());
    EXPECT_EQ(hover->fillOpacity(), 0) << "no fill while disabled";

    hover->setEnabled(true);
    ASSERT_EQ(hover->animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(hover->animation()->duration(), 120);
    hover->animation()->setCurrentTime(120);
    EXPECT_DOUBLE_EQ(hover->fillOpacity(), 0.08);

    // Set while the fill is at 0.08, so the leave that follows must drop it to 0 in one step.
    hover->setReducedMotion(true);
    leave(&control);
    EXPECT_EQ(hover->animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(hover->fillOpacity(), 0);
}

TEST_F(KitEffects, FallbacksLeaveContentUnchangedExceptMaterialAndBorderedButtons)
{
    auto *content = new QLabel(QStringLiteral("Dock"));
    CompatibleGlassContainer container(12, content);
    EXPECT_EQ(content->parentWidget(), &container);
    // Zero margins keep the container from shifting or enlarging its content, although it was
    // built with 12.
    EXPECT_EQ(container.layout()->contentsMargins(), QMargins());

    QPushButton plain(QStringLiteral("Zoom"));
    const QPalette before = plain.palette();
    compatibleGlassButton(&plain, false);
    EXPECT_EQ(plain.palette(), before);
    QPushButton prominent(QStringLiteral("Save"));
    compatibleGlassButton(&prominent, true);
    // The expected colour comes from the application palette, so the check holds for whatever
    // highlight is set.
    EXPECT_EQ(prominent.palette().color(QPalette::Button), QApplication::palette().color(QPalette::Highlight));

    QAbstractScrollArea scroll;
    compatibleScrollEdge(&scroll);
    compatibleGlassID(content, QStringLiteral("primary"), QStringLiteral("dock"), true);
    EXPECT_EQ(scroll.graphicsEffect(), nullptr);
    EXPECT_EQ(content->graphicsEffect(), nullptr);

    // The material: the window colour, translucent, in the given shape, over
    // whatever lies behind (black here).
    QWidget host;
    QPalette dark = host.palette();
    dark.setColor(QPalette::Window, Qt::black);
    host.setPalette(dark);
    host.setAutoFillBackground(true);
    host.resize(120, 30);
    auto *badge = new QWidget(&host);
    // Without its own palette the badge would inherit the host's black Window colour, and the
    // material could not be told from the background.
    badge->setPalette(QApplication::palette());
    badge->setGeometry(0, 0, 120, 30);
    compatibleGlass(badge, KitShape::capsule(), true);
    const QImage image = host.grab().toImage();
    // The expected pixel is worked out from the same material colour, laid over the black host.
    const QColor material = regularMaterial(KitColors::fromPalette(QApplication::palette()));
    // The capsule is 30 high, so its left arc has radius 15 around (15, 15). The point (8, 15) is
    // 7 away and inside; (0.5, 0.5) is about 20.5 away and must stay black.
    EXPECT_THAT(pixelAt(image, QPointF(8, 15)), NearColour(over(material, Qt::black)));
    EXPECT_THAT(pixelAt(image, QPointF(0.5, 0.5)), NearColour(QColor(Qt::black))) << "outside the capsule";
}

} // namespace
