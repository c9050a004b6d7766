// The permission sheet over a window: when the route presents it (never in a
// first run, never over onboarding), and how its answers reach the controller
// and, through it, the framework's pending permission request.

#include "app/onboarding/tests/OnboardingTesting.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/updates/tests/UpdateControllerTesting.h"
#include "app/updates/ui/UpdatePermissionView.h"
#include "app/updates/ui/UpdatePresentationRoute.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using onboarding::OnboardingCoordinator;
using onboarding::testing::Act;
using updates::ui::UpdatePermissionView;
using updates::ui::UpdatePresentationRoute;
using updatestest::Phase;

// A window with one button under the sheet.
struct RouteHost
{
    QWidget window;
    // The window owns the button as its child, so the raw pointer needs no delete. window has to
    // stay declared first, because this initializer already uses it.
    QPushButton *button = new QPushButton(QStringLiteral("Library"), &window);
    int clicks = 0;

    RouteHost()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(button);
        // The lambda captures this, so a host has to stay at one address; the fixture keeps it
        // behind a unique_ptr.
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window.resize(900, 700);
    }
};

// Joins the onboarding coordinator of the base fixture, the update controller in updates and a
// route over a host window. Tests move onboarding with act, play the framework through
// updates.engine, and then read the sheet, the controller and the call log.
class RouteTest : public onboarding::testing::OnboardingFixture
{
protected:
    updatestest::ControllerFixture updates;
    std::unique_ptr<RouteHost> host;
    std::unique_ptr<UpdatePresentationRoute> route;

    // A launch over onboarding progress stored by an earlier run (none: the first run).
    void launchWith(std::optional<const char *> progress, bool configured = true)
    {
        // The old route was built on the controller and the window of the launch before, so it
        // goes before either is set up again.
        route.reset();
        // With nullopt nothing is stored and the fixture's coordinator is used as it stands, so
        // this counts as a first run only if no earlier launch in the same test has seeded
        // progress.
        if (progress)
            seed({{OnboardingCoordinator::progressKey, QString::fromUtf8(*progress)}});
        updates.make(configured);
        updates.controller->start();
        host = std::make_unique<RouteHost>();
        route = std::make_unique<UpdatePresentationRoute>(*updates.controller, coordinator.get(), &host->window);
        host->window.show();
        QCoreApplication::processEvents();
    }

    // The first test also guards the second: sheet() is dereferenced only when the route says it
    // has one. isVisible() then demands that the sheet is really on screen with its window.
    bool sheetShown() const { return route->sheetShown() && route->sheet()->isVisible(); }
    bool allowed() const { return updates.controller->presentationAllowed(); }

    // Keeps the order of launchWith: the route goes before its window, and both go before the
    // controller, which lives in a member destroyed after this body.
    ~RouteTest() override
    {
        route.reset();
        host.reset();
    }
};

// Takes a first run from its first step to its last. Permission to present follows the step, false
// while there is one and true once there is none, but the sheet stays away at both ends.
TEST_F(RouteTest, FirstRunNeverAsksAndAllowsUpdateWindowsOnlyWithoutAStep)
{
    launchWith(std::nullopt);
    ASSERT_FALSE(coordinator->consentEligibleThisLaunch());
    act(Act::start);
    ASSERT_TRUE(coordinator->step());
    EXPECT_FALSE(allowed());
    EXPECT_FALSE(sheetShown());
    act(Act::getStarted);
    act(Act::continueChrome);
    act(Act::finishReady);
    ASSERT_FALSE(coordinator->step());
    EXPECT_TRUE(allowed());
    // Being allowed to present is not enough for a sheet: in a launch that is not eligible for
    // consent no question is pending either.
    EXPECT_FALSE(updates.controller->permissionPending());
    // The framework asking for permission itself changes nothing in this launch.
    updates.engine->permissionRequested();
    EXPECT_FALSE(sheetShown());
}

// Each row stores its flags, launches, and compares the sheet with the expected value. The rows
// share one fixture, so what one row stores is still there for the next.
TEST_F(RouteTest, WhichLaunchesPresentTheSheet)
{
    struct Case
    {
        std::optional<const char *> progress;
        bool configured;
        bool answeredBefore;
        bool onboardingShown;
        bool sheet;
    };
    const Case cases[] = {
        // The first run (the fixture's own launch, so first).
        {std::nullopt, true, false, false, false},
        {"completed", true, false, false, true},
        {"deferred", true, false, false, true},
        // Setup opened again from the menu keeps the question waiting.
        {"completed", true, false, true, false},
        {"completed", true, true, false, false},
        // Without a configuration nothing is ever pending.
        {"completed", false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.progress ? *c.progress : "fresh") << " configured " << c.configured
                                        << " answered " << c.answeredBefore << " onboarding " << c.onboardingShown);
        // Written for every row, false included, because an earlier row's value would otherwise
        // remain. It has to come before launchWith, which makes and starts the controller.
        updates.defaults->setValue(QString::fromUtf8(updates::permissionAnsweredKey), c.answeredBefore);
        launchWith(c.progress, c.configured);
        act(Act::start);
        // This alone separates the second row from the fourth: both are completed, configured and
        // unanswered, but resuming setup turns the expected sheet from true to false.
        if (c.onboardingShown)
            act(Act::resume);
        EXPECT_EQ(sheetShown(), c.sheet);
        // Permission to present depends on the onboarding step alone, so an answered or
        // unconfigured launch without a step is allowed too, although it shows no sheet.
        EXPECT_EQ(allowed(), !coordinator->step().has_value());
        if (c.sheet) {
            EXPECT_FALSE(route->sheet()->automaticDownloads()->isChecked());
        }
    }
}

TEST_F(RouteTest, OnboardingReopenedWithdrawsTheSheetAndItsEndBringsItBack)
{
    launchWith("completed");
    ASSERT_TRUE(sheetShown());
    // Checked so that the cleared box at the end proves a new sheet, not the old one shown again.
    route->sheet()->automaticDownloads()->setChecked(true);
    act(Act::resume);
    EXPECT_FALSE(sheetShown());
    EXPECT_FALSE(allowed());
    // Withdrawing the sheet is not an answer, so the question stays pending and can return.
    EXPECT_TRUE(updates.controller->permissionPending());
    // A pending question that the framework raises now waits too.
    updates.engine->permissionRequested();
    EXPECT_FALSE(sheetShown());
    // Cleared here so that presentDeferredUpdate, expected below, can only have been logged while
    // onboarding was ending.
    updates.log.calls.clear();
    act(Act::continueChrome);
    act(Act::finishReady);
    EXPECT_TRUE(allowed());
    ASSERT_TRUE(sheetShown());
    // A new sheet: the checkbox starts cleared again.
    EXPECT_FALSE(route->sheet()->automaticDownloads()->isChecked());
    EXPECT_TRUE(updates.log.calls.contains(QStringLiteral("presentDeferredUpdate")));
}

TEST_F(RouteTest, AnswersReachThePreferencesAndTheFrameworkOnce)
{
    enum class Answer { escape, returnKey, returnOnDecline, clickDecline, clickAccept };
    struct Case
    {
        Answer answer;
        bool downloadsChecked;
        // Automatic checks first, automatic downloads second. Declining gives {false, false} even
        // with the box checked; accepting passes the box on, so returnKey gives {true, false} with
        // it cleared and {true, true} with it checked.
        std::pair<bool, bool> reply;
    };
    const Case cases[] = {
        {Answer::escape, true, {false, false}},
        {Answer::clickDecline, true, {false, false}},
        {Answer::returnKey, false, {true, false}},
        {Answer::returnKey, true, {true, true}},
        // Return answers with the default button, whichever button has focus.
        {Answer::returnOnDecline, false, {true, false}},
        {Answer::clickAccept, true, {true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << int(c.answer) << " downloads " << c.downloadsChecked);
        // The row before has stored true here, and an answered question would bring up no sheet in
        // this launch.
        updates.defaults->setValue(QString::fromUtf8(updates::permissionAnsweredKey), false);
        updates.log.permissionReplies.clear();
        launchWith("completed");
        // The launch alone already shows the sheet. This adds the framework's own request, whose
        // reply is what ends up in permissionReplies.
        updates.engine->permissionRequested();
        ASSERT_TRUE(sheetShown());
        UpdatePermissionView *sheet = route->sheet();
        sheet->automaticDownloads()->setChecked(c.downloadsChecked);
        // Both checkbox key cases send the key to a child of the sheet, as when a user has just
        // toggled the box, so the sheet has to act on keys that its focused control leaves unused.
        switch (c.answer) {
        case Answer::escape: QTest::keyClick(sheet->automaticDownloads(), Qt::Key_Escape); break;
        case Answer::returnKey: QTest::keyClick(sheet->automaticDownloads(), Qt::Key_Return); break;
        case Answer::returnOnDecline: QTest::keyClick(sheet->declineButton(), Qt::Key_Return); break;
        case Answer::clickDecline: QTest::mouseClick(sheet->declineButton(), Qt::LeftButton); break;
        case Answer::clickAccept: QTest::mouseClick(sheet->acceptButton(), Qt::LeftButton); break;
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(route->sheetShown());
        // Comparing the whole list also proves that there was just one reply; a second would make
        // it longer.
        EXPECT_EQ(updates.log.permissionReplies, (std::vector<std::pair<bool, bool>>{c.reply}));
        EXPECT_EQ(updates.controller->automaticChecks(), c.reply.first);
        EXPECT_EQ(updates.controller->automaticDownloads(), c.reply.second);
        // Declining counts as an answer as well, so the flag is true in every row.
        EXPECT_TRUE(updates.storedFlag(updates::permissionAnsweredKey));
        EXPECT_EQ(updates.storedFlag(updates::automaticChecksKey), c.reply.first);
        EXPECT_EQ(updates.storedFlag(updates::automaticDownloadsKey), c.reply.second);
        // The engine hears the answer; the framework's reply has been used up.
        EXPECT_TRUE(updates.log.calls.contains(QStringLiteral("checks=%1").arg(c.reply.first)));
        EXPECT_FALSE(updates.controller->permissionReply);
    }
}

TEST_F(RouteTest, TheSheetKeepsClicksTabAndAssistiveTechnologyAwayFromTheWindow)
{
    launchWith("completed");
    ASSERT_TRUE(sheetShown());
    EXPECT_TRUE(kit::isAccessibilityHidden(host->button));
    // The click goes to the route itself, close to its corner. A count that stays at 0 shows that
    // the route does not pass it down to the window.
    QTest::mouseClick(route.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(host->clicks, 0);
    UpdatePermissionView *sheet = route->sheet();
    sheet->automaticDownloads()->setFocus();
    // Starting at the checkbox, four Tabs are enough to go past the decline and accept buttons and
    // round again, which is where focus could slip out to the window's button.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Tab);
        EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
    }
    QTest::mouseClick(sheet->declineButton(), Qt::LeftButton);
    EXPECT_FALSE(route->sheetShown());
    EXPECT_FALSE(kit::isAccessibilityHidden(host->button));
    // The same button works again after the answer, and a count of exactly 1 shows that the
    // earlier click was not merely held back.
    QTest::mouseClick(host->button, Qt::LeftButton);
    EXPECT_EQ(host->clicks, 1);
}

} // namespace
