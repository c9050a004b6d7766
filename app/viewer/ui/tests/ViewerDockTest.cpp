/*
 * Checks the viewer's dock in its two roles: over the grid it captures and sizes thumbnails, and
 * over an open image it opens the source and zooms. The fixture places the dock in a pane, over a
 * session and a presentation that the tests move between phases by hand. Clicks and zoom edits go
 * in through the dock's own controls, and their effects are read from the session, the preferences
 * and the recorded callbacks.
 */
#include "app/viewer/ui/ViewerDock.h"

#include "app/library/tests/SessionFixture.h"
#include "app/preferences/Preferences.h"
#include "app/window/ui/ZoomControl.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace viewer;
using Phase = ViewerPresentation::Phase;

namespace {

// The dock in a 900 × 600 pane over a session previewing one of three frames.
class ViewerDockTest : public testing::Test
{
protected:
    librarytest::SessionFixture sessions;
    library::LibrarySession *session = nullptr;
    std::unique_ptr<preferences::Preferences> preferences;
    ViewerPresentation presentation;
    // Owns the dock as its parent. Being declared after the session, the preferences and the
    // presentation, it is destroyed before them and takes the dock along.
    QWidget pane;
    ui::ViewerDock *dock = nullptr;
    std::vector<window::FrameShortcut> actions;
    std::vector<double> heights;

    void SetUp() override
    {
        session = &sessions.make(false, librarytest::frames(3));
        ASSERT_TRUE(QTest::qWaitFor([&] { return session->snapshot().navigation().size() == 3; }, 20'000));
        preferences = std::make_unique<preferences::Preferences>(*sessions.defaults);
        pane.resize(900, 600);
        pane.show();
        dock = new ui::ViewerDock(*session, presentation, *preferences, &pane);
        dock->show();
        dock->onAction = [this](window::FrameShortcut shortcut) { actions.push_back(shortcut); };
        dock->onHeightChange = [this](double height) { heights.push_back(height); };
    }

    // Opens the viewer on the first frame and lets the opening finish at once.
    void inspect()
    {
        const QString id = session->snapshot().navigation().at(0).id;
        session->setFocusedID(id);
        session->setPreviewID(id);
        presentation.open(true);
        // No canvas runs here to carry the transition, so the test starts and completes it itself.
        // The order matters: the pending transition becomes the running one, which is then
        // completed.
        presentation.start(*presentation.pendingTransition());
        presentation.complete(*presentation.runningTransition());
        ASSERT_EQ(presentation.phase(), Phase::preview);
        ASSERT_TRUE(dock->inspecting());
    }

    // Sends the control's signal directly, as an edit by the user would, so no test depends on the
    // control's layout.
    void edit(double value) { Q_EMIT dock->zoomControl()->valueEdited(value); }
};

TEST_F(ViewerDockTest, switchesSetsWithTheViewersChrome)
{
    EXPECT_FALSE(dock->inspecting());
    EXPECT_EQ(dock->primaryButton()->text(), QStringLiteral("Capture"));
    EXPECT_TRUE(dock->filmstripButton()->isHidden());
    inspect();
    // The sample frames have no source link.
    EXPECT_EQ(dock->primaryButton()->text(), QStringLiteral("Open Source"));
    EXPECT_FALSE(dock->primaryButton()->isEnabled());
    EXPECT_EQ(dock->primaryButton()->toolTip(), QStringLiteral("No source link saved"));
    EXPECT_FALSE(dock->filmstripButton()->isHidden());
    dock->filmstripButton()->click();
    EXPECT_EQ(actions, std::vector{window::FrameShortcut::filmstrip});
}

TEST_F(ViewerDockTest, keepsToTheBottomAndRisesAboveTheFilmstrip)
{
    const double sideBySide = dock->contentHeight();
    ASSERT_GT(sideBySide, 0);
    // QRect's bottom is top + height - 1, so 1 is added to get the real edge.
    const int bottom = dock->geometry().bottom() + 1;
    EXPECT_EQ(bottom, 600 - 20);
    inspect();
    dock->setReducedMotion(true);
    preferences->setFilmstripVisible(true);
    // The filmstrip lifts the dock by 112, to 600 - 20 - 112 = 468, and with reduced motion it is
    // there at once.
    EXPECT_EQ(dock->geometry().bottom() + 1, 600 - 20 - 112);
    // With motion it eases back down over 0.3 s.
    dock->setReducedMotion(false);
    preferences->setFilmstripVisible(false);
    // Still at 468 right after the change, which shows that the dock eases down and does not jump.
    EXPECT_EQ(dock->geometry().bottom() + 1, 600 - 20 - 112);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dock->geometry().bottom() + 1 == 600 - 20; }, 20'000));
    pane.resize(300, 600); // too narrow for both groups side by side: they stack
    QCoreApplication::processEvents();
    EXPECT_GT(dock->contentHeight(), sideBySide);
    ASSERT_FALSE(heights.empty());
    // The last height reported must be the current one, or whoever listens would leave the wrong
    // room for the stacked dock.
    EXPECT_EQ(heights.back(), dock->contentHeight());
}

TEST_F(ViewerDockTest, fitRenewsTheRequestEvenAtFit)
{
    inspect();
    // A zoom of 0 means fit, so the edit below leaves the value as it is and the renewed request
    // is its only trace.
    ASSERT_EQ(session->imageZoom(), 0);
    const auto before = session->fitRequest();
    edit(0);
    ASSERT_TRUE(session->fitRequest());
    EXPECT_NE(session->fitRequest(), before);
    edit(2.0);
    EXPECT_EQ(session->imageZoom(), 2.0);
}

TEST_F(ViewerDockTest, zoomEditsDuringACloseChangeNothing)
{
    inspect();
    session->setImageZoom(1.5);
    presentation.close(false, false, [] {});
    // Started but not completed, which holds the viewer in the closing phase for the edits that
    // follow.
    presentation.start(*presentation.pendingTransition());
    ASSERT_EQ(presentation.phase(), Phase::closing);
    const auto request = session->fitRequest();
    const double gridZoom = preferences->gridZoom();
    edit(3.0);
    edit(0);
    EXPECT_EQ(session->imageZoom(), 1.5);
    EXPECT_EQ(session->fitRequest(), request);
    // The edits must not fall through to the grid either, although the viewer is on its way back
    // there.
    EXPECT_EQ(preferences->gridZoom(), gridZoom);
}

TEST_F(ViewerDockTest, theGridSetEditsTheThumbnailSize)
{
    // Without a preview the same control edits the grid's zoom, and the image zoom stays at fit.
    edit(2.0);
    EXPECT_EQ(preferences->gridZoom(), 2.0);
    EXPECT_EQ(session->imageZoom(), 0);
}

} // namespace
