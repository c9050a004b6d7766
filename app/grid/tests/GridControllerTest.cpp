#include "InteractionFixture.h"

#include "app/grid/GridController.h"

namespace {

class CountingSource : public grid::GridImageSource
{
public:
    // Counts the calls of image(). Since cachedImage() never has a hit, no image can be served
    // without one.
    int requests = 0;
    std::optional<QImage> cachedImage(const images::ImageRequest &) override { return std::nullopt; }
    QCoro::Task<std::optional<QImage>> image(images::ImageRequest, std::stop_token) override
    {
        ++requests;
        co_return std::nullopt;
    }
};

class NoDrag : public grid::GridFileDrag
{
public:
    std::optional<Refusal> begin(const library::FrameList &, const QHash<QString, QImage> &, QPointF) override
    {
        return std::nullopt;
    }
};

class NoMenu : public grid::GridContextMenu
{
public:
    void show(const QString &, const library::IdSet &, std::function<void()>) override {}
};

class GridControllerTest : public gridtest::InteractionFixture
{
protected:
    CountingSource images;
    NoDrag drag;
    NoMenu menu;
    std::unique_ptr<grid::GridController> controller;

    void SetUp() override
    {
        start(library(120));
        controller = std::make_unique<grid::GridController>(
            grid::GridController::Parts{coordinator, tiles, drag, menu, images, clock});
        controller->setInput(actions);
    }

    void TearDown() override
    {
        // The controller was built on the fixture's coordinator and tiles, so it stops before the
        // fixture is torn down.
        controller->stop();
        InteractionFixture::TearDown();
    }
};

TEST_F(GridControllerTest, scrollingPrefetchesNeighboursUnlessTheViewerIsOpen)
{
    scroll.scrollTo(300);
    EXPECT_EQ(images.requests, 8);
    EXPECT_EQ(controller->prefetch().requested().size(), 8);
    // With a preview set, the next scroll must empty the prefetch set and start no new request, so
    // the count stays at 8.
    session->setPreviewID(session->snapshot().navigation().at(0).id);
    scroll.scrollTo(600);
    EXPECT_TRUE(controller->prefetch().requested().isEmpty());
    EXPECT_EQ(images.requests, 8);
}

TEST_F(GridControllerTest, aPublishAnswersAPendingReturn)
{
    session->setPreviewID(session->snapshot().navigation().at(100).id);
    session->setPreviewReturnRequested(true);
    scroll.width = 700;
    publish();
    EXPECT_TRUE(session->previewReturnReady());
}

TEST_F(GridControllerTest, thePinchedZoomReachesTheSessionAndLeavesItWhenThePinchEnds)
{
    input.settings.zoom = 1;
    ASSERT_TRUE(controller->magnify(0.5, grid::GridCoordinator::PinchPhase::began, {400, 300}));
    // A magnification of 0.5 on zoom 1 gives 1.5. It reaches the session through the event loop,
    // hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->provisionalGridZoom() == 1.5; }, 5'000));
    controller->setWindowActive(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session->provisionalGridZoom(); }, 5'000))
        << "deactivation cancels the pinch";
}

} // namespace
