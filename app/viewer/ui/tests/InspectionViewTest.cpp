/*
 * Runs the whole inspection view over a library session of five frames, with a fake decoder and a
 * clock moved by hand. Setting the session's preview id opens the viewer; the view then requests
 * images, reports its fit to the session and, on closing, calls back to the fixture, which ends
 * the preview. Colours show where pixels came from: blue is the cached thumbnail, green a finished
 * decode. Much of the work ends on later turns of the event loop, so tests wait for a condition
 * before they check the outcome.
 */
#include "app/viewer/ui/InspectionView.h"

#include "app/grid/LibrarySessionGrid.h"
#include "app/library/tests/SessionFixture.h"
#include "app/preferences/Preferences.h"
#include "app/viewer/InspectionLayout.h"
#include "app/viewer/ui/CanvasView.h"
#include "app/viewer/ui/FrameDragPreview.h"

#include <QMenu>

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cmath>
#include <vector>

using namespace std::chrono_literals;
using namespace viewer;
using Phase = ViewerPresentation::Phase;

namespace {

// Decodes on request; a held decode waits until released. Each result is a
// flat image of the requested size's aspect, or the failure set for its URL.
class FakeImages final : public grid::GridImageSource
{
public:
    std::vector<images::ImageRequest> requests;
    // Read again after each 1 ms sleep, so clearing it releases the decodes already waiting.
    bool hold = false;
    QSet<QUrl> failing;

    std::optional<QImage> cachedImage(const images::ImageRequest &) override { return std::nullopt; }
    QCoro::Task<std::optional<QImage>> image(images::ImageRequest request, std::stop_token token) override
    {
        // Recorded before any waiting, so the counts include requests that are still held.
        requests.push_back(request);
        // A stop request ends the wait but not the answer: a cancelled decode still returns its
        // image or failure. Keeping a late result off the screen is thus left to the caller.
        while (hold && !token.stop_requested())
            co_await QCoro::sleepFor(1ms);
        // Looked up after the hold, so a URL added while a decode waits still makes that decode
        // fail.
        if (failing.contains(request.url))
            co_return std::nullopt;
        // A request for 1440 gives 1440 × 1080, the 4:3 shape of the fixture's frames.
        QImage decoded(int(request.maxPixelSize), int(request.maxPixelSize * 3 / 4), QImage::Format_RGB32);
        decoded.fill(Qt::green);
        co_return decoded;
    }

    qsizetype count(images::ImageRequest::Priority priority) const
    {
        return std::count_if(requests.begin(), requests.end(),
                             [&](const images::ImageRequest &r) { return r.priority == priority; });
    }
};

QString id(int i)
{
    // Pads to six digits, so 2 becomes "f000002". It has to match the ids the session fixture
    // gives its frames.
    return QStringLiteral("f%1").arg(i, 6, 10, QLatin1Char('0'));
}

// Five 4000 × 3000 frames in a 1040 × 788 view: with the filmstrip off and no
// dock the viewport is 1000 × 700 at (20, 12).
class InspectionViewTest : public testing::Test
{
protected:
    librarytest::SessionFixture sessions;
    library::LibrarySession *session = nullptr;
    std::unique_ptr<preferences::Preferences> preferences;
    platform::ManualClock clock;
    FakeImages images;
    ViewerPresentation presentation;
    std::unique_ptr<ui::InspectionView> view;
    int closes = 0;
    int prepares = 0;
    bool info = false;

    void SetUp() override
    {
        library::FrameList frames = librarytest::frames(5);
        for (model::FrameItem &frame : frames) {
            frame.pixelWidth = 4000;
            frame.pixelHeight = 3000;
        }
        session = &sessions.make(false, frames);
        // The session fills its snapshot on later turns of the event loop, and the tests need all
        // five frames in the navigation order.
        ASSERT_TRUE(QTest::qWaitFor([&] { return session->snapshot().navigation().size() == 5; }, 20'000));
        preferences = std::make_unique<preferences::Preferences>(*sessions.defaults);
        preferences->setFilmstripVisible(false);
        view = std::make_unique<ui::InspectionView>(*session, presentation, *preferences, images,
                                                    std::make_shared<grid::LibrarySessionGrid>(*session), clock);
        view->resize(1040, 788);
        // The manual clock stands still unless a test advances it, so an animated opening would
        // not finish by itself. Tests that want the flight turn motion back on and tick the
        // canvas.
        view->setReducedMotion(true);
        // Plays the window's part: it counts the finished close and ends the preview, after which
        // the session has no preview id.
        view->onClose = [this] {
            ++closes;
            session->finishPreview();
        };
        view->prepareClose = [this] { ++prepares; };
        view->infoPresented = [this] { return info; };
        // Clears the same flag that infoPresented reads, so the view finds the column gone the
        // next time it asks.
        view->hideInfo = [this] { info = false; };
    }

    void TearDown() override
    {
        // The view is built on the session, the preferences and the image source, so it goes
        // first. Work it has posted then runs while those still exist.
        view.reset();
        QCoreApplication::processEvents();
    }

    QImage thumbnail() const
    {
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(Qt::blue);
        return image;
    }

    // Previews frame i with its thumbnail cached and waits until the viewer rests open.
    void open(int i)
    {
        // The thumbnail has to be cached before the preview id is set, because the fake source has
        // no cached image to offer and the viewer opens on what is there.
        session->thumbnails().insert(id(i), thumbnail());
        session->setFocusedID(id(i));
        session->setPreviewID(id(i));
        ASSERT_TRUE(QTest::qWaitFor([&] { return presentation.phase() == Phase::preview; }, 20'000));
    }

    // One pixel is enough because each image is a single flat colour, and green comes from the
    // fake decoder alone.
    bool decoded() const { return view->pixels().image && view->pixels().image->pixelColor(0, 0) == Qt::green; }
};

TEST_F(InspectionViewTest, opensDecodesAtTheBucketAndReportsTheFit)
{
    open(2);
    EXPECT_TRUE(view->isVisible());
    // 4000 × 3000 fitted into 1000 × 700 at scale 1: 933.3 × 700, centred.
    const QRectF fitted = view->fittedRect();
    // The height limits the fit: 700 / 3000 = 0.2333, while the width would allow 1000 / 4000 =
    // 0.25. The left edge lies at 20 + (1000 - 933.3) / 2 = 53.3.
    EXPECT_NEAR(fitted.width(), 4000 * 700.0 / 3000, 1e-6);
    EXPECT_NEAR(fitted.left(), 20 + (1000 - 700.0 / 3000 * 4000) / 2, 1e-6);
    EXPECT_NEAR(session->fittedImageScale(), 700.0 / 3000, 1e-9);
    ASSERT_TRUE(QTest::qWaitFor([&] { return decoded(); }, 20'000));
    ASSERT_EQ(images.count(images::ImageRequest::Priority::preview), 1);
    // The front request is the preview's own, so the frame on screen has been asked for ahead of
    // its neighbours.
    const images::ImageRequest &request = images.requests.front();
    EXPECT_EQ(request.url, session->activeFrame()->url.toQUrl());
    EXPECT_EQ(request.maxPixelSize, 1440); // need ceil(4000 × 0.2333) = 934
    EXPECT_EQ(view->pixels().pixelSize, 1440);

    // Zooming to actual size asks for the file's own size; zooming out keeps it.
    session->setImageZoom(1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->pixels().pixelSize == 4000; }, 20'000));
    session->setImageZoom(0.5);
    // Gives an unwanted smaller request time to appear. The count of two below is then the one at
    // 1440 and the one at 4000.
    QTest::qWait(20);
    EXPECT_EQ(view->imageRequest()->maxPixelSize, 4000);
    EXPECT_EQ(images.count(images::ImageRequest::Priority::preview), 2);
}

TEST_F(InspectionViewTest, reportsTheHandOffAndVisibilityAndStepsWithoutReopening)
{
    open(2);
    // The image was presented: the hand-off id follows on a later turn, and the backdrop counts as shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->previewHandoffID() == id(2); }, 20'000));
    EXPECT_EQ(session->previewPresentation(), 1.0);

    // From frame to frame: no new opening, a new focus request.
    const QUuid focus = presentation.focusRequest();
    // Steps from frame 2 to frame 3 while the viewer stays open.
    session->navigate(1);
    EXPECT_EQ(presentation.phase(), Phase::preview);
    EXPECT_FALSE(presentation.pendingTransition());
    EXPECT_NE(presentation.focusRequest(), focus);
    ASSERT_TRUE(view->displayedFrame());
    EXPECT_EQ(view->displayedFrame()->id, id(3));
}

TEST_F(InspectionViewTest, neighboursArePreloadedOnlyWhereTheyExist)
{
    open(0);
    // The neighbour's decode ends up in the session's thumbnails, which shows that the preload has
    // finished before the requests are counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->thumbnails().find(id(1)).has_value(); }, 20'000));
    ASSERT_EQ(images.count(images::ImageRequest::Priority::cachedNeighbor), 1); // no previous frame
    for (const images::ImageRequest &request : images.requests)
        if (request.priority == images::ImageRequest::Priority::cachedNeighbor) {
            EXPECT_EQ(request.maxPixelSize, 720);
            // A preload is a small image and must not fall back on the full file.
            EXPECT_FALSE(request.allowsOriginal);
        }
}

// A result that no longer belongs on screen leaves the thumbnail there.
struct LateResult
{
    const char *name;
    // Runs while the decode of frame 2 is held, and sets up the reason why its result must not be
    // shown.
    void (*meanwhile)(library::LibrarySession &, FakeImages &);
};

class InspectionLateResultTest : public InspectionViewTest, public testing::WithParamInterface<LateResult>
{
};

TEST_P(InspectionLateResultTest, keepsTheThumbnail)
{
    // Set before opening, so the decode is still pending when the parameter's step changes the
    // situation.
    images.hold = true;
    open(2);
    GetParam().meanwhile(*session, images);
    images.hold = false;
    // Nothing visible should change, so there is no condition to wait for. 50 ms leaves room for
    // the released decodes, which look at the flag every 1 ms.
    QTest::qWait(50);
    // The pixels must belong to the frame previewed now, which in the second case is the next one.
    EXPECT_EQ(view->pixels().frameID, session->previewID());
    ASSERT_TRUE(view->pixels().image);
    // Green here would mean that a decode had replaced the thumbnail.
    EXPECT_EQ(view->pixels().image->pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(presentation.phase(), Phase::preview);
}

INSTANTIATE_TEST_SUITE_P(
    Results, InspectionLateResultTest,
    testing::Values(LateResult{"decodeFails",
                               [](library::LibrarySession &s, FakeImages &i) {
                                   // The request is already waiting at this point, and it fails
                                   // once it is released.
                                   i.failing.insert(s.activeFrame()->url.toQUrl());
                               }},
                    LateResult{"anotherFrameOnScreen",
                               [](library::LibrarySession &s, FakeImages &i) {
                                   // The old frame's decode must not land on the next one, whose own fails.
                                   const model::FrameItem next = *s.neighbor(1);
                                   i.failing.insert(next.url.toQUrl());
                                   QImage thumb(160, 120, QImage::Format_RGB32);
                                   thumb.fill(Qt::blue);
                                   // Cached before the step, so the next frame has a blue
                                   // thumbnail of its own to keep when its decode fails.
                                   s.thumbnails().insert(next.id, thumb);
                                   s.navigate(1);
                               }}),
    [](const testing::TestParamInfo<LateResult> &info) { return info.param.name; });

TEST_F(InspectionViewTest, closeAsksTheGridAndFadesWhenItCannot)
{
    open(2);
    // Collapses the group of the previewed frame, which leaves the grid no visible thumbnail to
    // return to.
    QSet<QString> collapsed{session->activeFrame()->sourceID};
    session->setCollapsed(collapsed);
    view->close();
    EXPECT_EQ(prepares, 1);
    EXPECT_TRUE(session->previewReturnRequested());
    EXPECT_FALSE(session->collapsed().contains(session->activeFrame()->sourceID)); // the group opens for the return
    EXPECT_EQ(presentation.phase(), Phase::closing);
    ASSERT_TRUE(presentation.runningTransition());
    // The close starts as a flight back to the thumbnail, because the grid has not yet said that
    // it cannot take the image.
    EXPECT_FALSE(presentation.runningTransition()->fadeOnly);

    // The grid answers late that the thumbnail is gone: the close becomes a fade.
    session->setPreviewReturnUnavailable(true);
    // The clock is not advanced here, so the fade has to end without any ticks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closes == 1; }, 20'000));
    EXPECT_FALSE(session->previewID());
    ASSERT_TRUE(QTest::qWaitFor([&] { return presentation.phase() == Phase::grid; }, 20'000));
    // Hiding and clearing the view may come a turn later than the grid phase.
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(view->pixels().frameID); // the next preview starts clean
    EXPECT_FALSE(view->displayedFrame());
}

TEST_F(InspectionViewTest, closingAgainTurnsTheFlightAround)
{
    // With motion on, the view stays in the opening phase until the clock is advanced and the
    // canvas ticked.
    view->setReducedMotion(false);
    session->thumbnails().insert(id(1), thumbnail());
    session->setFocusedID(id(1));
    session->setPreviewID(id(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return presentation.phase() == Phase::opening; }, 20'000));
    // At most 40 steps of 16 ms, or 640 ms of manual time, so an opening that never ends fails the
    // assertion below instead of looping forever.
    for (int i = 0; i < 40 && presentation.phase() != Phase::preview; ++i) {
        clock.advance(16ms);
        view->canvas()->tick();
    }
    ASSERT_EQ(presentation.phase(), Phase::preview);
    view->close();
    ASSERT_EQ(presentation.phase(), Phase::closing);
    // The clock has not moved since the first close, so this one meets a flight still under way
    // and reverses it.
    view->close();
    EXPECT_EQ(presentation.phase(), Phase::opening);
    EXPECT_FALSE(session->previewReturnRequested());
    // The close callback belongs to a finished close. A reversed one must not run it, or the
    // preview would end under the open viewer.
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(session->previewID());
}

TEST_F(InspectionViewTest, escapeHidesTheInfoColumnBeforeClosing)
{
    open(1);
    info = true;
    // The info column takes the first escape and the viewer stays open; with the column gone, the
    // second one closes it.
    view->escape();
    EXPECT_FALSE(info);
    EXPECT_EQ(presentation.phase(), Phase::preview);
    view->escape();
    EXPECT_EQ(presentation.phase(), Phase::closing);
}

// The canvas's two pointer services: the frame menu of the frame on screen
// (through the window's menu when it gives one) and dragging its file out.
TEST_F(InspectionViewTest, menuAndFileDragServeTheFrameOnScreen)
{
    QStringList asked;
    view->frameMenu = [&](const QString &frameID, QWidget *parent) {
        asked.append(frameID);
        return new QMenu(parent);
    };
    EXPECT_EQ(view->makeContextMenu(nullptr), nullptr); // nothing previewed
    EXPECT_EQ(view->prepareFileDrag(), nullptr);
    EXPECT_TRUE(view->fileDragPreview().isNull());

    open(2);
    // Made without a parent, so the test has to own the menu.
    std::unique_ptr<QMenu> menu(view->makeContextMenu(nullptr));
    EXPECT_TRUE(menu);
    // A single entry also shows that the earlier call, with nothing previewed, did not reach the
    // window's menu.
    EXPECT_EQ(asked, QStringList{id(2)});

    // Without the window's menu the canvas has none.
    view->frameMenu = {};
    EXPECT_EQ(view->makeContextMenu(nullptr), nullptr);

    // The fixture's files do not exist: no drag, and the notice names the file.
    EXPECT_EQ(view->prepareFileDrag(), nullptr);
    ASSERT_TRUE(session->notice());
    EXPECT_TRUE(session->notice()->endsWith(id(2) + QStringLiteral(".png")));

    // The card shows the image on screen once decoded, the thumbnail before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return decoded(); }, 20'000));
    const QImage card = view->fileDragPreview();
    ASSERT_FALSE(card.isNull());
    // Built only for its size, hence the lookup that finds no thumbnail. The card is in whole
    // pixels, so fractions are rounded up.
    const ui::FrameDragPreview preview({*session->activeFrame()}, [](const QString &) { return std::nullopt; });
    EXPECT_EQ(card.size(), QSize(int(std::ceil(preview.size().width())), int(std::ceil(preview.size().height()))));
    // The centre lies on the image itself, and green shows that the decode was used and not the
    // blue thumbnail.
    EXPECT_EQ(card.pixelColor(card.rect().center()), QColor(Qt::green));
}

struct KeyCase
{
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // When true, the key must start a close, and focusStep is not looked at.
    bool closes;
    // Added to frame 2: -1 expects frame 1, and 0 expects the preview to stay where it is.
    int focusStep; // navigation offset, 0 for none
};

class InspectionKeyTest : public InspectionViewTest, public testing::WithParamInterface<KeyCase>
{
};

// The keys the view answers while it holds the focus without its canvas.
TEST_P(InspectionKeyTest, answersWhileTheViewHasTheFocus)
{
    const KeyCase &c = GetParam();
    open(2);
    view->activateWindow();
    // A widget holds the keyboard focus only in the active window, so this must come before
    // setFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->hasFocus());
    QTest::keyClick(view.get(), c.key, c.modifiers);
    if (c.closes) {
        EXPECT_EQ(presentation.phase(), Phase::closing);
    } else {
        EXPECT_EQ(presentation.phase(), Phase::preview);
        EXPECT_EQ(session->previewID(), id(2 + c.focusStep));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, InspectionKeyTest,
    testing::Values(KeyCase{"returnCloses", Qt::Key_Return, Qt::NoModifier, true, 0},
                    KeyCase{"keypadEnterCloses", Qt::Key_Enter, Qt::KeypadModifier, true, 0},
                    KeyCase{"spaceCloses", Qt::Key_Space, Qt::NoModifier, true, 0},
                    KeyCase{"escapeCloses", Qt::Key_Escape, Qt::NoModifier, true, 0},
                    KeyCase{"controlReturnIsLeftAlone", Qt::Key_Return, Qt::ControlModifier, false, 0},
                    KeyCase{"shiftEscapeIsLeftAlone", Qt::Key_Escape, Qt::ShiftModifier, false, 0},
                    KeyCase{"rightSteps", Qt::Key_Right, Qt::NoModifier, false, 1},
                    KeyCase{"shiftLeftSteps", Qt::Key_Left, Qt::ShiftModifier, false, -1}),
    [](const testing::TestParamInfo<KeyCase> &info) { return info.param.name; });

} // namespace
