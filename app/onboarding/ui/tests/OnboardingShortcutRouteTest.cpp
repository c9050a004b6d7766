/*
 * Tests the shortcut step of onboarding through the real presentation, which opens the sheet over
 * a window and follows the onboarding coordinator. The fixture brings setup to that step with one
 * connected browser. The tests then change shortcuts, the connection or preferences on the capture
 * coordinator, or click a button, and check that the screen and the route follow without being
 * told directly.
 */
#include "OnboardingSheetTesting.h"

#include "app/onboarding/ui/OnboardingModal.h"
#include "app/onboarding/ui/OnboardingPresentation.h"
#include "app/onboarding/ui/OnboardingShortcutIllustration.h"
#include "app/onboarding/ui/OnboardingShortcutView.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/ui-kit/ui/QmdButton.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace onboarding::ui {
namespace {

class ShortcutRouteTest : public testing::SheetFixture
{
protected:
    QWidget window;
    std::unique_ptr<OnboardingPresentation> presentation;

    ShortcutRouteTest()
    {
        window.resize(900, 700);
        OnboardingModalContext context;
        context.onboarding = coordinator.get();
        context.capture = world.coordinator.get();
        // Made before setup resumes, so it has to pick up the route from the coordinator's later
        // changes.
        presentation = std::make_unique<OnboardingPresentation>(context, &window);
        // A child widget counts as visible only when its ancestors are shown, so the notice checks
        // depend on this.
        window.show();
        coordinator->resume();
        connect(true, false);
        coordinator->continueFromBrowser(analytics::UsageBrowser::chrome);
    }

    // Ends the presentation first, while the window and the coordinators it was given still exist.
    ~ShortcutRouteTest() override { presentation.reset(); }

    // Looks the screen up anew at each call and gives null when the modal shows another screen,
    // which is why callers assert on it.
    OnboardingShortcutView *view() const
    {
        return qobject_cast<OnboardingShortcutView *>(presentation->modal()->screen());
    }
};

TEST_F(ShortcutRouteTest, TheScreenFollowsTheCoordinatorAndItsShortcuts)
{
    ASSERT_EQ(presentation->route(), OnboardingPresentationRoute::shortcut);
    OnboardingShortcutView *screen = view();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->state(), shortcutScreenState(*world.coordinator));
    EXPECT_TRUE(screen->finishButton()->isEnabled());
    EXPECT_FALSE(screen->disconnectedNotice()->isVisible());

    // The capture command loses its chord: the keys give way to the notice.
    shortcuts::ShortcutStore &store = world.coordinator->shortcuts();
    store.clear(preferences::ShortcutCommand::capture);
    // No refresh is requested in between: clearing the chord in the store has to reach the screen
    // by itself, and restoring it has to bring the same keys back.
    EXPECT_FALSE(screen->state().shortcut);
    EXPECT_TRUE(screen->illustration()->keys().isEmpty());
    EXPECT_TRUE(screen->unavailableNotice()->isVisible());
    store.restore(preferences::ShortcutCommand::capture);
    EXPECT_EQ(screen->illustration()->chord(), shortcutScreenState(*world.coordinator).shortcut);

    // The browser goes away: the row to reconnect, and no way to the library.
    connect(false, false);
    EXPECT_EQ(view(), screen) << "the screen is updated, not rebuilt";
    EXPECT_TRUE(screen->disconnectedNotice()->isVisible());
    EXPECT_FALSE(screen->finishButton()->isEnabled());
    EXPECT_TRUE(screen->errorNotice()->isVisible());
    EXPECT_EQ(screen->errorLabel()->text(), world.coordinator->captureReadinessMessage().value_or(QString()));

    screen->reconnectButton()->click();
    EXPECT_EQ(presentation->route(), OnboardingPresentationRoute::browser);
}

TEST_F(ShortcutRouteTest, GoToLibraryFinishesSetup)
{
    OnboardingShortcutView *screen = view();
    ASSERT_TRUE(screen);
    // Setup can be completed from here without any frame having been saved: the sheet closes and
    // no step remains.
    screen->finishButton()->click();
    EXPECT_FALSE(presentation->sheetShown());
    EXPECT_FALSE(coordinator->step());
    EXPECT_EQ(coordinator->progress(), OnboardingProgress::completed);
}

TEST_F(ShortcutRouteTest, TheBackButtonReturnsToTheBrowserScreen)
{
    OnboardingShortcutView *screen = view();
    ASSERT_TRUE(screen);
    screen->backButton()->click();
    EXPECT_EQ(presentation->route(), OnboardingPresentationRoute::browser);
}

TEST_F(ShortcutRouteTest, ReducedMotionReachesTheIllustration)
{
    OnboardingShortcutView *screen = view();
    ASSERT_TRUE(screen);
    ASSERT_FALSE(screen->illustration()->reduceMotion());
    world.coordinator->preferences().setReducedMotion(true);
    EXPECT_TRUE(screen->illustration()->reduceMotion());
    EXPECT_FALSE(screen->illustration()->isAnimating());
}

} // namespace
} // namespace onboarding::ui
