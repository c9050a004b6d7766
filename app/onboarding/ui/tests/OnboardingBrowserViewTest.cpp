/*
 * Tests the browser screen against a simulated world: each case builds the view, changes what the
 * coordinator sees, and checks the visible widgets. Changes made through connect() are expected to
 * reach the view by themselves, whereas edits to the simulated library are followed by an explicit
 * refresh().
 */
#include "OnboardingSheetTesting.h"

#include "app/capture/SafariConnection.h"
#include "app/capture/ui/BrowserConnectionGroup.h"
#include "app/capture/ui/BrowserConnectionRow.h"
#include "app/onboarding/ui/OnboardingBrowserView.h"
#include "app/onboarding/ui/OnboardingCard.h"
#include "app/onboarding/ui/OnboardingInstallVideo.h"
#include "app/ui-kit/ui/QmdButton.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace onboarding::ui {
namespace {

using namespace Qt::StringLiterals;

// The view is a member of this class, so it is destroyed before the members of the base fixture.
// The callback captures the fixture and counts in `continues`.
class BrowserScreenTest : public testing::SheetFixture
{
protected:
    int continues = 0;
    std::unique_ptr<OnboardingBrowserView> view;

    // The view has to be shown, and the pending events handled, before a test asks for visibility
    // or position. A second call would replace the first view.
    OnboardingBrowserView &make(bool reduceMotion = true)
    {
        view = std::make_unique<OnboardingBrowserView>(*world.coordinator, reduceMotion, [this] { ++continues; });
        view->show();
        QCoreApplication::processEvents();
        return *view;
    }

    // Clearing the candidates alone does not tell the view, hence the refresh.
    void noFolder()
    {
        world.library.candidates.clear();
        view->refresh();
    }

    // isVisible() is true only when every ancestor is shown as well, so these two mean nothing
    // before make().
    bool readinessShown() const { return view->readinessLabel()->isVisible(); }
    bool chooserShown() const { return view->chooseFolderButton()->isVisible(); }
};

// One view goes through all the states in turn, so each step also shows that the notices of the
// step before are taken back.
TEST_F(BrowserScreenTest, WhatTheScreenShowsForEachConnectionState)
{
    make();
    connect(false, false);
    EXPECT_FALSE(readinessShown());
    EXPECT_FALSE(chooserShown());
    EXPECT_FALSE(view->continueButton()->isEnabled());

    // Connected, but no folder to save into.
    connect(true, false);
    noFolder();
    EXPECT_TRUE(readinessShown());
    EXPECT_EQ(view->readinessLabel()->text(), u"Choose a folder to save your captures."_s);
    EXPECT_TRUE(chooserShown());
    EXPECT_FALSE(view->continueButton()->isEnabled());
    // The click is expected to arrive at the coordinator's folder chooser, which the simulated
    // world counts.
    view->chooseFolderButton()->click();
    EXPECT_EQ(world.folderChoosers, 1);

    // The library is restoring its folders: the line without the button.
    world.library.restoring = true;
    view->refresh();
    // The candidates are still empty here, so this also shows that restoring takes precedence over
    // the missing folder.
    EXPECT_EQ(view->readinessLabel()->text(), u"Preparing your capture folder…"_s);
    EXPECT_TRUE(readinessShown());
    EXPECT_FALSE(chooserShown());

    // A folder: ready.
    world.library.restoring = false;
    world.library.candidates = {model::LibraryFolder{model::unsortedFolderID, u"Unsorted"_s,
                                                     model::Url::fromLocalFile(world.temp.path()), false,
                                                     model::FolderStatus::ready()}};
    view->refresh();
    EXPECT_FALSE(readinessShown());
    EXPECT_FALSE(chooserShown());
    EXPECT_TRUE(view->continueButton()->isEnabled());
}

TEST_F(BrowserScreenTest, ReturnContinuesOnlyWhileContinueIsEnabled)
{
    make();
    connect(false, false);
    // The key goes to the screen and not to the button, which checks the default-button route.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(continues, 0);
    connect(true, false);
    // An assertion that stops the test: with the button disabled, the counts below would say
    // nothing about Return.
    ASSERT_TRUE(view->continueButton()->isEnabled());
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(continues, 1);
    // The count goes from 1 to 2, so Return and a click each run the same callback once.
    view->continueButton()->click();
    EXPECT_EQ(continues, 2);
}

TEST_F(BrowserScreenTest, TheContentScrollsOnlyWhileARowNeedsAttention)
{
    make();
    connect(false, false);
    EXPECT_FALSE(view->card()->scrollsContent());
    world.chromeInstalled = true;
    world.polled = capture::CaptureBridgeStatus{.state = "Setup Required",
                                                .detail = std::string("Quillmote cannot reach its helper."),
                                                .setupIssue = capture::ChromeConnectionIssue::installation,
                                                .captureHandlerReady = true};
    // The polled status above takes effect through this refresh, so the test waits for it to
    // finish before looking at the card.
    testsupport::waitFor(world.coordinator->refreshAccess());
    // Confirms the precondition first; otherwise a failed check on scrolling could simply mean
    // that the row never needed attention.
    ASSERT_EQ(capture::chromePresentation(*world.coordinator).state,
              capture::BrowserConnectionPresentation::State::needsAttention);
    EXPECT_TRUE(view->card()->scrollsContent());
    // The rows are the same widgets inside the scrolling body.
    EXPECT_TRUE(view->card()->isAncestorOf(view->connections()));
    connect(true, false);
    EXPECT_FALSE(view->card()->scrollsContent());
}

TEST_F(BrowserScreenTest, TheHeaderAsksForChromeOrChromium)
{
    make();
    EXPECT_TRUE(view->connections()->chromeRow()->isVisible());
    EXPECT_FALSE(view->connections()->safariRow()->isVisible()) << "without a Safari, only Chrome's row";
    QStringList texts;
    // Gathers the text of every label below the view, so the check does not depend on where in the
    // header a sentence sits.
    for (const QLabel *label : view->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(u"Connect your browser"_s));
    EXPECT_TRUE(texts.contains(u"Connect Chrome or Chromium to continue."_s));
    connect(false, false);
    // The coordinator does have a message in this state; the next check shows that the screen
    // leaves it out.
    EXPECT_EQ(world.coordinator->captureReadinessMessage(), u"Connect Chrome or Chromium to capture."_s);
    EXPECT_FALSE(readinessShown()) << "the rows say it while no browser is connected";
}

TEST_F(BrowserScreenTest, TheRowsFollowTheCoordinatorChromeOnTop)
{
    // Set before make(), so the answer is in place when the screen is built.
    world.safariAvailability = [] {
        return std::optional(capture::SafariConnection::Availability{.installed = true});
    };
    make();
    connect(false, false);
    capture::BrowserConnectionGroup *group = view->connections();
    EXPECT_TRUE(group->showsBackground());
    EXPECT_LT(group->chromeRow()->y(), group->safariRow()->y());
    EXPECT_TRUE(group->safariRow()->isVisible()) << "a Safari stand-in is there";
    // Kept from before the connection, so the last check can show that "Connected" came with the
    // change and was not there all along.
    const QString before = group->chromeRow()->statusLabel()->text();
    connect(true, false);
    EXPECT_EQ(group->chromeRow()->statusLabel()->text(), u"Connected"_s);
    EXPECT_NE(before, u"Connected"_s);
}

TEST_F(BrowserScreenTest, ReducedMotionReachesTheButtonAndTheHeaderVideo)
{
    // The test runs outside a bundle: the header has no video, only its grey.
    make(true);
    EXPECT_TRUE(view->continueButton()->reducedMotion());
    EXPECT_FALSE(view->installVideo()->videoView()->hasPlayer());
    view->setReduceMotion(false);
    EXPECT_FALSE(view->continueButton()->reducedMotion());
    // Turning motion back on must not create a player when there is no video to play.
    EXPECT_FALSE(view->installVideo()->videoView()->hasPlayer());
}

} // namespace
} // namespace onboarding::ui
