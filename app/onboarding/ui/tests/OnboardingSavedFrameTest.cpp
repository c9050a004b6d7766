/*
 * Runs the saved-frame illustration, the screen around it and the whole onboarding sheet, and
 * checks what each shows and does. In the first two groups a manual clock drives both the image
 * load and the celebration, so poses can be compared at exact times. Each step moves that clock
 * and then runs the event loop, because a load resumes there. The sheet tests use a real capture
 * coordinator instead: a frame has to be captured before the onboarding coordinator is told of it,
 * and the route is then handed to the modal.
 */
#include "OnboardingSheetTesting.h"

#include "app/library/tests/SessionFixture.h"
#include "app/onboarding/ui/OnboardingCard.h"
#include "app/onboarding/ui/OnboardingModal.h"
#include "app/onboarding/ui/OnboardingSavedFrameIllustration.h"
#include "app/onboarding/ui/OnboardingSavedFrameView.h"
#include "app/ui-kit/ui/PlainText.h"
#include "app/ui-kit/ui/QmdButton.h"

#include "platform/Clock.h"

#include <QHelpEvent>
#include <QPainter>
#include <QTest>
#include <QToolTip>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>

namespace onboarding::ui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace SavedFrameTimeline = OnboardingSavedFrameTimeline;

// A load that takes one second of the manual clock.
QCoro::Task<std::optional<QImage>> savedFrameSlowLoad(platform::ManualClock *clock, std::optional<QImage> image,
                                                      std::stop_token token)
{
    // The clock and the token decide how this ends: a sleep that did not run its full second gives
    // no image, which the caller sees just as it sees a failed load.
    const bool passed = co_await clock->sleep(1000ms, token);
    if (!passed)
        co_return std::nullopt;
    co_return image;
}

// Finishes without suspending, so the thumbnail is the one load whose time the tests have to step
// through.
QCoro::Task<std::optional<QImage>> savedFrameNoIcon(QList<QUrl>, std::stop_token)
{
    co_return std::nullopt;
}

// A 16:9 picture: blue above, orange below.
QImage savedFramePicture()
{
    // 320 by 180 splits evenly: rows 0 to 89 stay blue and rows 90 to 179 become orange, so a
    // sample above or below the centre tells whether the picture is the right way up.
    QImage image(320, 180, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 90, 220));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 90, 320, 90), QColor(240, 140, 20));
    return image;
}

// The revision is the one part that varies. Two frames that differ only there stand for the same
// frame saved again, with the same id and path but new image content.
model::FrameItem savedFrame(const QString &revision = u"r1"_s)
{
    model::FrameItem frame = librarytest::frame(u"f000001"_s);
    frame.url = model::Url::fromLocalFile(u"/home/me/Pictures/Unsorted/Morning Tide.png"_s);
    frame.folderID = u"unsorted"_s;
    frame.title = u"Morning Tide"_s;
    frame.timecode = u"1:05"_s;
    frame.imageRevision = revision;
    return frame;
}

// Holds the illustration alone, without the card around it. The tests own the view, so it is gone
// before the fixture is torn down, while a load it started may still be waiting on the clock.
class SavedFrameIllustrationTest : public ::testing::Test
{
protected:
    // Declared first so that it is destroyed last: pending loads keep a plain pointer to it.
    platform::ManualClock clock;
    // What the next load will deliver. It is copied when the load is requested, so a test that
    // wants a failed load must reset it before make().
    std::optional<QImage> image = savedFramePicture();
    // The address and pixel width of each thumbnail request in order, which lets a test count
    // loads as well as inspect them.
    std::vector<std::pair<QUrl, std::int64_t>> requests;

    // Cancelled loads end on the event loop, while the clock still exists.
    ~SavedFrameIllustrationTest() override { QCoreApplication::processEvents(); }

    // The loader captures the fixture and reads its clock and image at each request, so the
    // fixture must outlive the view that holds these services.
    OnboardingSavedFrameIllustration::Services services()
    {
        OnboardingSavedFrameIllustration::Services services;
        services.clock = &clock;
        services.loader = [this](QUrl url, std::int64_t pixels, std::stop_token token) {
            requests.emplace_back(url, pixels);
            return savedFrameSlowLoad(&clock, image, std::move(token));
        };
        services.iconLoader = &savedFrameNoIcon;
        return services;
    }

    // Returns a view that is already shown, with its first load requested but not finished. The
    // load ends only when the test advances the clock by 1000 ms.
    std::unique_ptr<OnboardingSavedFrameIllustration> make(bool reduceMotion,
                                                           const model::FrameItem &frame = savedFrame())
    {
        auto view = std::make_unique<OnboardingSavedFrameIllustration>(frame, reduceMotion, 7.0 / 9.0, nullptr,
                                                                        services());
        // 249 is 4/9 of 560 rounded up from 248.9, the same proportion the card gives its header.
        view->resize(560, 249);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    // Both halves are needed: moving the clock makes sleeps due, and the event loop then lets the
    // waiting loads and repaints run. Two calls in a row are not the same as one long one, since
    // the celebration starts where the load ends.
    void advance(std::chrono::milliseconds duration)
    {
        clock.advance(duration);
        QCoreApplication::processEvents();
    }
};

TEST_F(SavedFrameIllustrationTest, CelebrationPlaysOnceWhenTheLoadEndsAndNotAgain)
{
    auto view = make(false);
    // On screen, the thumbnail is asked for at the design box's width in device pixels.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, QUrl::fromLocalFile(u"/home/me/Pictures/Unsorted/Morning Tide.png"_s));
    EXPECT_EQ(requests[0].second, OnboardingSavedFrameLayout::thumbnailPixelSize(7.0 / 9.0, view->devicePixelRatioF()));
    EXPECT_TRUE(view->loading());
    // While the load is pending there is nothing to celebrate: the pose is the hidden one and no
    // timer runs.
    EXPECT_EQ(view->pose(), SavedFrameTimeline::hidden());
    EXPECT_FALSE(view->animating());

    advance(1000ms);
    ASSERT_TRUE(view->thumbnail());
    EXPECT_TRUE(view->celebrationStarted());
    EXPECT_TRUE(view->animating());
    // The celebration counts from the end of the load, not from the showing of the view. The clock
    // now reads 1524 ms, yet the pose is the one for 0.524 s, where the card has grown past its
    // final size.
    advance(524ms);
    EXPECT_NEAR(view->pose().frameScale, SavedFrameTimeline::at(0.524).frameScale, 1e-9);
    EXPECT_GT(view->pose().frameScale, 1);
    advance(2000ms);
    EXPECT_EQ(view->pose(), SavedFrameTimeline::rest());
    // The pose follows the manual clock and is already at rest, but the animating state may clear
    // a little later, so this waits up to one second of real time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->animating(); }, 1'000));

    // A new layout does not play it again.
    view->resize(480, 249);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->pose(), SavedFrameTimeline::rest());
    EXPECT_FALSE(view->animating());

    // The same frame saved again: the placeholder until the new revision loads, then no second celebration.
    view->setFrame(savedFrame(u"r2"_s));
    EXPECT_FALSE(view->thumbnail());
    EXPECT_TRUE(view->loading());
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(view->pose(), SavedFrameTimeline::rest());
    advance(1000ms);
    EXPECT_TRUE(view->thumbnail());
    EXPECT_EQ(view->pose(), SavedFrameTimeline::rest());
    EXPECT_FALSE(view->animating());
}

TEST_F(SavedFrameIllustrationTest, ALoadWithoutAnImageStillCelebratesOnThePlaceholder)
{
    // Must come before make(), which requests the load and thereby copies this value.
    image.reset();
    model::FrameItem portrait = savedFrame();
    portrait.pixelWidth = 1080;
    portrait.pixelHeight = 1920;
    auto view = make(false, portrait);
    advance(1000ms);
    EXPECT_FALSE(view->loading());
    EXPECT_FALSE(view->thumbnail());
    EXPECT_TRUE(view->celebrationStarted());
    EXPECT_TRUE(view->animating());
    // With no image to measure, the size comes from the frame's own pixel dimensions: 1080 / 1920
    // is 0.5625, and 143.1 times that is about 80.5.
    EXPECT_NEAR(view->imageSize().width(), 80.5, 0.05);
    EXPECT_NEAR(view->imageSize().height(), 143.1, 0.05);
}

TEST_F(SavedFrameIllustrationTest, ReducedMotionShowsTheRestStateAtOnceAndNeverMoves)
{
    auto view = make(true);
    // Checked before the load has ended: with reduced motion the view skips the hidden pose as
    // well as the animation.
    EXPECT_EQ(view->pose(), SavedFrameTimeline::rest());
    EXPECT_FALSE(view->animating());
    advance(1000ms);
    ASSERT_TRUE(view->thumbnail());
    EXPECT_FALSE(view->animating());
    // Comparing whole grabs a second apart catches movement that pose() would not report.
    const QImage first = view->grab().toImage();
    advance(1000ms);
    EXPECT_EQ(view->grab().toImage(), first);
    EXPECT_EQ(view->pose(), SavedFrameTimeline::rest());
}

TEST_F(SavedFrameIllustrationTest, ReducedMotionTurnedOnMidwaySettlesAndTurningItOffKeepsThat)
{
    auto view = make(false);
    advance(1000ms);
    // A separate step after the load, so the celebration is 100 ms in and clearly between its
    // hidden and rest poses.
    advance(100ms);
    ASSERT_NE(view->pose(), SavedFrameTimeline::rest());
    ASSERT_TRUE(view->animating());
    view->setReduceMotion(true);
    EXPECT_EQ(view->pose(), SavedFrameTimeline::rest());
    EXPECT_FALSE(view->animating());
    // Turning motion back on must not resume or replay a celebration that was cut short; settling
    // is final.
    view->setReduceMotion(false);
    EXPECT_EQ(view->pose(), SavedFrameTimeline::rest());
    EXPECT_FALSE(view->animating());
}

TEST_F(SavedFrameIllustrationTest, TheTimerRunsOnlyWhileShownAndTheTimeKeepsGoing)
{
    auto view = make(false);
    advance(1000ms);
    ASSERT_TRUE(view->animating());
    view->hide();
    EXPECT_FALSE(view->animating());
    // These 200 ms pass while the view is hidden and still count, so on return the pose is the one
    // for 0.2 s and not the first one.
    advance(200ms);
    view->show();
    EXPECT_TRUE(view->animating());
    EXPECT_EQ(view->pose(), SavedFrameTimeline::at(0.2));
    view->hide();
    // The celebration runs out while hidden. Showing the view again must land on the rest pose
    // without starting the timer.
    advance(5000ms);
    view->show();
    EXPECT_FALSE(view->animating());
    EXPECT_EQ(view->pose(), SavedFrameTimeline::rest());
}

// What is drawn where: nothing but the stage before the load, then the card,
// its picture and pill, and the green badge on the card's corner.
TEST_F(SavedFrameIllustrationTest, DrawsTheStageTheCardThePillAndTheBadge)
{
    auto view = make(false);
    const QColor stage = OnboardingLayout::illustrationBackground();
    const QImage before = view->grab().toImage();
    // The middle and two opposite corners of the 560 by 249 view: neither a card nor a placeholder
    // may show through before the load ends.
    for (const QPoint p : {QPoint(280, 124), QPoint(10, 10), QPoint(550, 240)})
        EXPECT_EQ(before.pixelColor(p).rgb(), stage.rgb()) << p.x() << "," << p.y();

    advance(1000ms);
    // Three seconds after the load the celebration is over, so the geometry read below matches
    // what was drawn.
    advance(3000ms);
    const QImage at = view->grab().toImage();
    const OnboardingSavedFrameLayout::Geometry g = view->geometry();
    const auto colourAt = [&](QPointF p) { return at.pixelColor(p.toPoint()); };
    // The card's white border, the picture's two halves.
    EXPECT_EQ(colourAt(QPointF(g.card.center().x(), g.card.top() + 2)), QColor(Qt::white));
    // The limits leave 30 or more around the painted colour, so scaling and blending do not
    // matter: blue is 220 against a floor of 190, red 30 against a ceiling of 70.
    const QColor upper = colourAt(g.picture.center() + QPointF(0, -20));
    EXPECT_GT(upper.blue(), 190);
    EXPECT_LT(upper.red(), 70);
    const QColor lower = colourAt(g.picture.center() + QPointF(30, 20));
    EXPECT_GT(lower.red(), 210);
    EXPECT_LT(lower.blue(), 60);
    // The pill: dark behind its text.
    const std::optional<QRectF> pill = view->pillRect();
    ASSERT_TRUE(pill);
    // Three pixels in from the left edge lies on the pill's background, before its text begins.
    EXPECT_LT(colourAt(QPointF(pill->left() + 3, pill->center().y())).lightness(), 120);
    // The badge: green at its centre less a glyph's stroke, white on its rim.
    const QColor badge = colourAt(g.badgeCentre + QPointF(0, 12));
    EXPECT_GT(badge.green(), badge.red() + 60);
    EXPECT_EQ(colourAt(g.badgeCentre + QPointF(0, -18.5)), QColor(Qt::white));
}

TEST_F(SavedFrameIllustrationTest, ThePillSaysWhatItShowsOnHover)
{
    model::FrameItem frame = savedFrame();
    model::FrameProvenance provenance;
    // 65 seconds is 1:05. The approximate accuracy is what puts the almost-equal sign in front of
    // it and selects the tooltip's wording.
    provenance.videoTimeSeconds = 65;
    provenance.timestampAccuracy = u"approximate"_s;
    frame.provenance = provenance;
    auto view = make(true, frame);
    advance(1000ms);
    const std::optional<QRectF> pill = view->pillRect();
    ASSERT_TRUE(pill);
    EXPECT_EQ(view->pillText(), std::optional<QString>(u"\u2248 1:05"_s));
    const QPoint inside = pill->center().toPoint();
    // Sending the help event directly avoids moving a real pointer and waiting for the hover
    // delay. It needs both the local position, for the hit test, and the global one, for placing
    // the tooltip.
    QHelpEvent over(QEvent::ToolTip, inside, view->mapToGlobal(inside));
    QCoreApplication::sendEvent(view.get(), &over);
    EXPECT_EQ(QToolTip::text(), u"Approximate video position"_s);
    const QPoint outside = view->geometry().card.center().toPoint();
    QHelpEvent away(QEvent::ToolTip, outside, view->mapToGlobal(outside));
    QCoreApplication::sendEvent(view.get(), &away);
    // Qt hides a tooltip after a short delay, so its text is polled in real time.
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::text().isEmpty(); }, 2'000));
}

// The illustration at fixed clock times and pixel ratios against the images
// kept beside this test. QUILLMOTE_WRITE_REFERENCES=1 writes them anew.
TEST_F(SavedFrameIllustrationTest, MatchesTheReferenceImagesAtFixedTimes)
{
    const bool write = qEnvironmentVariableIntValue("QUILLMOTE_WRITE_REFERENCES") == 1;
    struct Case
    {
        int ms;
        int ratio;
    };
    for (const Case c : {Case{250, 1}, Case{550, 1}, Case{3000, 1}, Case{250, 2}, Case{550, 2}, Case{3000, 2}}) {
        const QString name = u"saved-frame-%1ms@%2x.png"_s.arg(c.ms).arg(c.ratio);
        SCOPED_TRACE(name.toStdString());
        // Each case gets a fresh view, since a celebration plays once. The shared clock simply
        // runs on from case to case, which does no harm because the pose depends on the time since
        // this view's load ended.
        auto view = make(false);
        advance(1000ms);
        advance(std::chrono::milliseconds(c.ms));
        // Hides the fixture's member of the same name; the loader still reads the member. At ratio
        // 2 this is 1120 by 498 pixels, and with the device pixel ratio set below the view still
        // paints in its own 560 by 249 coordinates.
        QImage image(view->size() * c.ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(c.ratio);
        image.fill(Qt::transparent);
        view->render(&image);
        const QString path = QStringLiteral(QUILLMOTE_ONBOARDING_REFERENCES) + u'/' + name;
        // Writing replaces comparing: with the variable set, only a failed save can fail a case.
        if (write) {
            EXPECT_TRUE(image.save(path));
            continue;
        }
        QImage reference(path);
        ASSERT_FALSE(reference.isNull()) << path.toStdString();
        // A decoded PNG may use another pixel layout. Both images need the same 32-bit
        // premultiplied one before their rows are read as QRgb.
        reference = reference.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(reference.size(), image.size());
        // Text and edges may round differently from machine to machine: a
        // few pixels may differ, none by much in the picture as a whole.
        qint64 differing = 0;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb *a = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            const QRgb *b = reinterpret_cast<const QRgb *>(reference.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // The largest gap among the four channels, so a strong shift in one colour is not
                // averaged away by the others.
                const int difference =
                    std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                              std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
                if (difference > 16)
                    ++differing;
            }
        }
        // Half a percent of the pixels, rounded down: 697 of the 139440 at ratio 1, and 2788 of
        // the 557760 at ratio 2. The product is taken as 64-bit before dividing.
        EXPECT_LE(differing, qint64(image.width()) * image.height() / 200) << "pixels differing: " << differing;
    }
}

// Tests the full screen with its buttons and text. Its loads deliver no image, since nothing here
// looks at the picture, and the two callbacks only count their calls.
class SavedFrameScreenTest : public ::testing::Test
{
protected:
    platform::ManualClock clock;
    int viewed = 0;
    int finished = 0;

    // A test's view is destroyed before this runs, often with its load unfinished. Processing
    // events here lets that load end while the clock it points to is still alive.
    ~SavedFrameScreenTest() override { QCoreApplication::processEvents(); }

    std::unique_ptr<OnboardingSavedFrameView> make(const model::FrameItem &frame, const QString &folder,
                                                   bool reduceMotion = false)
    {
        OnboardingSavedFrameIllustration::Services services;
        services.clock = &clock;
        services.loader = [this](QUrl, std::int64_t, std::stop_token token) {
            return savedFrameSlowLoad(&clock, std::nullopt, std::move(token));
        };
        services.iconLoader = &savedFrameNoIcon;
        auto view = std::make_unique<OnboardingSavedFrameView>(
            frame, folder, reduceMotion, [this] { ++viewed; }, [this] { ++finished; }, nullptr, services);
        view->show();
        view->setFocus();
        QCoreApplication::processEvents();
        return view;
    }
};

TEST_F(SavedFrameScreenTest, ReturnRunsViewFrameAndGoToLibraryOnlyFinishes)
{
    auto view = make(savedFrame(), u"Unsorted"_s);
    EXPECT_EQ(view->viewFrameButton()->objectName(), u"onboarding.viewFrame"_s);
    EXPECT_EQ(view->viewFrameButton()->variant(), kit::QmdButtonVariant::primary);
    EXPECT_EQ(view->finishButton()->objectName(), u"onboarding.finish"_s);
    EXPECT_EQ(view->finishButton()->variant(), kit::QmdButtonVariant::quiet);
    EXPECT_TRUE(view->viewFrameButton()->isEnabled());
    EXPECT_TRUE(view->finishButton()->isEnabled());
    // The key goes to the screen and not to a button, so this shows that the screen itself maps
    // Return to its primary action.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(viewed, 1);
    EXPECT_EQ(finished, 0);
    view->finishButton()->click();
    EXPECT_EQ(viewed, 1);
    EXPECT_EQ(finished, 1);
    // The card: the illustration as a header of 4/9 of the side, the body scrolling.
    EXPECT_EQ(view->card()->header(), view->illustration());
    EXPECT_TRUE(view->card()->scrollsContent());
}

TEST_F(SavedFrameScreenTest, SavedToShowsTheNameAndThePathVerbatim)
{
    // Folder names may look like markup. The label must show the tags and the ampersand as typed,
    // and the tooltip must escape them, since Qt renders tooltip text that looks like HTML.
    model::FrameItem frame = savedFrame();
    const QString directory = u"/home/me/<b>Stills</b> & Co"_s;
    frame.url = model::Url::fromLocalFile(directory + u"/a.png"_s);
    auto view = make(frame, u"<b>Stills</b> & Co"_s);
    EXPECT_EQ(view->savedTo()->text(), u"Saved to <b>Stills</b> & Co"_s);
    EXPECT_EQ(view->savedTo()->lines(400), QStringList{u"Saved to <b>Stills</b> & Co"_s});
    EXPECT_EQ(view->savedTo()->toolTip(), kit::plainToolTip(directory));
    // Reading the tooltip back as HTML gives the text a user would see, which must equal the
    // directory without the file name.
    QTextDocument shown;
    shown.setHtml(view->savedTo()->toolTip());
    EXPECT_EQ(shown.toPlainText(), directory);
}

TEST_F(SavedFrameScreenTest, ALongFolderNameWrapsOntoTwoLinesAndIsCutAfterThem)
{
    // 283 characters, 40 times 7 plus 3, far more than two lines of 300 pixels can hold. The last
    // word serves to show that the end is cut off.
    const QString name = QString(u"Stills "_s).repeated(40) + u"End"_s;
    auto view = make(savedFrame(), name);
    const int width = 300;
    const QStringList lines = view->savedTo()->lines(width);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(u"Saved to Stills"_s));
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    const QFontMetricsF metrics(view->savedTo()->font());
    // The height must agree with the two lines returned above, rounded up so that the second line
    // is not clipped by a fraction of a pixel.
    EXPECT_EQ(view->savedTo()->heightForWidth(width), int(std::ceil(2 * metrics.lineSpacing())));
    // A name without spaces breaks anywhere rather than running off.
    const auto unbroken = make(savedFrame(), QString(200, u'x'));
    const QStringList unbrokenLines = unbroken->savedTo()->lines(width);
    ASSERT_EQ(unbrokenLines.size(), 2);
    // The 200 letters do not fit beside the prefix, so the prefix stands alone on the first line.
    // The name then breaks inside itself on the second and ends in an ellipsis.
    EXPECT_EQ(unbrokenLines[0], u"Saved to"_s);
    EXPECT_TRUE(unbrokenLines[1].startsWith(u"xxx"_s));
    EXPECT_TRUE(unbrokenLines[1].endsWith(QChar(0x2026)));
}

TEST_F(SavedFrameScreenTest, ReducedMotionReachesTheButtonsAndTheIllustration)
{
    auto view = make(savedFrame(), u"Unsorted"_s);
    EXPECT_FALSE(view->viewFrameButton()->reducedMotion());
    view->setReduceMotion(true);
    EXPECT_TRUE(view->viewFrameButton()->reducedMotion());
    EXPECT_TRUE(view->finishButton()->reducedMotion());
    EXPECT_TRUE(view->illustration()->reduceMotion());
    // The load has not ended here, so the illustration goes straight from the hidden pose to rest.
    EXPECT_EQ(view->illustration()->pose(), SavedFrameTimeline::rest());
}

// The sheet on the saved-frame route with a frame the capture coordinator saved.
class SavedFrameSheetTest : public testing::SheetFixture
{
protected:
    librarytest::SessionFixture sessionFixture;
    // Bound to what sessionFixture makes, so it has to be declared after it.
    library::LibrarySession &session = sessionFixture.make();
};

// Follows one capture from the shortcut step to the library: the sheet shows the saved frame, and
// Return opens it and ends onboarding.
TEST_F(SavedFrameSheetTest, TheSheetShowsTheSavedFrameAndReturnOpensItInItsCollection)
{
    coordinator->resume();
    connect(true, false);
    coordinator->continueFromBrowser(analytics::UsageBrowser::chrome);
    OnboardingModalContext context;
    context.onboarding = coordinator.get();
    context.capture = world.coordinator.get();
    context.session = &session;
    OnboardingModal modal(context);
    modal.setRoute(OnboardingPresentationRoute::shortcut);
    world.frames.push_back(coordinatortest::frameOf());
    world.captureNow();
    const std::optional<model::FrameItem> frame = world.coordinator->lastSavedFrame();
    ASSERT_TRUE(frame);
    // The capture has to come first, because the onboarding coordinator looks up the saved frame
    // through the capture coordinator. The modal stands alone here, so the new route is passed on
    // by hand.
    coordinator->didSaveFrame(usage.recorder->beginOperation(analytics::UsageEntry::globalShortcut));
    modal.setRoute(coordinator->route());
    ASSERT_EQ(modal.route(), OnboardingPresentationRoute::savedFrame);
    auto *screen = qobject_cast<OnboardingSavedFrameView *>(modal.screen());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->frame().id, frame->id);
    // Not a listed folder of this session: the name of the file's directory.
    EXPECT_EQ(screen->savedTo()->text(),
              u"Saved to "_s + QFileInfo(OnboardingSavedFrameView::directoryPath(*frame)).fileName());

    // A search and a filter that could keep the frame out of the list. Opening it must clear both,
    // or the preview might point at a frame the list does not show.
    session.setQuery(u"tide"_s);
    model::LibraryFilters filters;
    filters.favoritesOnly = true;
    session.setFilters(filters);
    modal.show();
    QCoreApplication::processEvents();
    QTest::keyClick(screen, Qt::Key_Return);
    EXPECT_EQ(session.query(), QString());
    EXPECT_EQ(session.filters(), model::LibraryFilters{});
    EXPECT_EQ(session.destination(), frame->folderID == model::unsortedFolderID
                                         ? model::Destination::unsorted()
                                         : model::Destination::folder(frame->folderID));
    EXPECT_EQ(session.previewID(), std::optional<QString>(frame->id));
    EXPECT_FALSE(coordinator->step());
}

TEST_F(SavedFrameSheetTest, AnotherCaptureAndReducedMotionReachTheScreenShown)
{
    coordinator->resume();
    connect(true, false);
    coordinator->continueFromBrowser(analytics::UsageBrowser::chrome);
    OnboardingModalContext context;
    context.onboarding = coordinator.get();
    context.capture = world.coordinator.get();
    context.session = &session;
    OnboardingModal modal(context);
    world.frames.push_back(coordinatortest::frameOf());
    world.captureNow();
    coordinator->didSaveFrame(usage.recorder->beginOperation(analytics::UsageEntry::globalShortcut));
    modal.setRoute(coordinator->route());
    auto *screen = qobject_cast<OnboardingSavedFrameView *>(modal.screen());
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->illustration()->reduceMotion());

    // The folder listed by the session gives its name.
    model::LibraryFolder listed;
    // The listed folder takes its id from the frame on screen, so that the name can be found for
    // it; otherwise the label would fall back to the directory's name.
    listed.id = screen->frame().folderID;
    listed.name = u"<i>Stills</i> & Co"_s;
    session.setFolders({listed});
    world.frames.push_back(coordinatortest::frameOf(32, 18));
    world.captureNow();
    const std::optional<model::FrameItem> second = world.coordinator->lastSavedFrame();
    ASSERT_TRUE(second);
    // The same screen, so the celebration does not play again.
    EXPECT_EQ(modal.screen(), screen);
    EXPECT_EQ(screen->frame().id, second->id);
    EXPECT_EQ(screen->savedTo()->text(), u"Saved to <i>Stills</i> & Co"_s);

    // Only the preference changes; the modal has to carry it to the illustration and both buttons.
    world.coordinator->preferences().setReducedMotion(true);
    EXPECT_TRUE(screen->illustration()->reduceMotion());
    EXPECT_TRUE(screen->viewFrameButton()->reducedMotion());
    EXPECT_TRUE(screen->finishButton()->reducedMotion());
}

} // namespace
} // namespace onboarding::ui
