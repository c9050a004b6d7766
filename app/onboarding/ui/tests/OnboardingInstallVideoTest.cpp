/*
 * Checks which of three layers the install video header shows: a playing video, a poster, or plain
 * grey when no poster can be read. OnboardingVideoView makes a player when playback is enabled and
 * a video is given, and drops it when playback is disabled; the video replaces the poster only
 * once a frame has arrived. OnboardingInstallVideo wraps such a view and switches its playback by
 * reduced motion and by being hidden or shown. Tests that need a frame or a failed load wait up to
 * 30 seconds, since both arrive through the event loop.
 */
#include "app/onboarding/ui/OnboardingInstallVideo.h"

#include "app/images/VideoFrameSource.h"
#include "app/ui-kit/ui/KitAccessibility.h"

#include "tests/support/TemporaryDirectory.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace onboarding::ui;

namespace {

// The build has to define the macro as a string literal, and the playback tests need it to name a
// video that can be decoded.
const QString installVideo = QStringLiteral(QUILLMOTE_INSTALL_VIDEO);
// White level 0.95.
const QRgb grey = qRgb(242, 242, 242);

// Writes a poster of two halves, red on the left and blue on the right.
QString writePoster(const testsupport::TemporaryDirectory &directory, QSize size = {200, 100})
{
    QImage poster(size, QImage::Format_RGB32);
    poster.fill(Qt::red);
    for (int y = 0; y < size.height(); ++y)
        for (int x = size.width() / 2; x < size.width(); ++x)
            poster.setPixel(x, y, qRgb(0, 0, 255));
    const QString path = directory.filePath(QStringLiteral("poster.png"));
    EXPECT_TRUE(poster.save(path));
    return path;
}

QString writeFile(const testsupport::TemporaryDirectory &directory, const QString &name, const QByteArray &bytes)
{
    const QString path = directory.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// grab() paints the widget even if it was never shown. The fixed RGB32 format makes pixels
// comparable with qRgb() values, whatever format the platform's pixmap has.
QImage render(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Compares the four corners only. A 200 by 100 poster in a 100 by 100 view keeps its scale and
// loses 50 columns on each side, which leaves 50 red and 50 blue. Fitting the whole poster in
// would leave bars at the top and bottom corners.
bool isPoster(const QImage &image)
{
    // Aspect fill: a 2:1 poster in a square shows its two halves edge to edge.
    const int x = image.width() - 1;
    const int y = image.height() - 1;
    return image.pixel(0, 0) == qRgb(255, 0, 0) && image.pixel(0, y) == qRgb(255, 0, 0) &&
           image.pixel(x, 0) == qRgb(0, 0, 255) && image.pixel(x, y) == qRgb(0, 0, 255);
}

std::size_t playerCount(const QWidget &view)
{
    // Searches the children at any depth, so it relies on the view being an ancestor of its
    // players.
    return view.findChildren<images::VideoFrameSource *>().size();
}

TEST(OnboardingVideoView, ShowsThePosterFilledOrTheGreyWithoutOne)
{
    testsupport::TemporaryDirectory directory;
    const QString poster = writePoster(directory);
    OnboardingVideoView view(std::nullopt, poster);
    view.resize(100, 100);
    EXPECT_TRUE(isPoster(render(view)));

    const struct
    {
        const char *name;
        std::optional<QString> poster;
    } unreadable[] = {
        {"no poster", std::nullopt},
        {"a missing file", directory.filePath(QStringLiteral("missing.png"))},
        {"not an image", writeFile(directory, QStringLiteral("broken.png"), "not an image")},
    };
    for (const auto &c : unreadable) {
        SCOPED_TRACE(c.name);
        // A video is given but playback is not enabled, so what shows is the fallback for the
        // poster alone.
        OnboardingVideoView bare(installVideo, c.poster);
        bare.resize(60, 40);
        const QImage image = render(bare);
        for (const QPoint point : {QPoint(0, 0), QPoint(30, 20), QPoint(59, 39)})
            EXPECT_EQ(image.pixel(point), grey);
    }
}

TEST(OnboardingVideoView, TakesNoPointerEventsAndIsHiddenFromAccessibility)
{
    OnboardingVideoView view(installVideo, std::nullopt);
    EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(kit::isAccessibilityHidden(&view));
    OnboardingInstallVideo header(true, installVideo, std::nullopt);
    EXPECT_TRUE(header.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(kit::isAccessibilityHidden(&header));
}

TEST(OnboardingVideoView, EnablingTwiceMakesOnePlayer)
{
    OnboardingVideoView view(installVideo, std::nullopt);
    view.setPlaybackEnabled(true);
    ASSERT_TRUE(view.hasPlayer());
    // The count alone would also pass if the second call replaced the player with a new one, so
    // the pointer is kept for comparison.
    const auto *player = view.findChild<images::VideoFrameSource *>();
    view.setPlaybackEnabled(true);
    EXPECT_EQ(playerCount(view), 1u);
    EXPECT_EQ(view.findChild<images::VideoFrameSource *>(), player);
}

TEST(OnboardingVideoView, DisablingWithoutAPlayerOnlyHides)
{
    testsupport::TemporaryDirectory directory;
    OnboardingVideoView view(installVideo, writePoster(directory));
    view.resize(100, 100);
    view.setPlaybackEnabled(false);
    EXPECT_FALSE(view.hasPlayer());
    EXPECT_FALSE(view.showsVideo());
    EXPECT_TRUE(isPoster(render(view)));
}

TEST(OnboardingVideoView, WithoutAVideoThePosterStays)
{
    testsupport::TemporaryDirectory directory;
    OnboardingVideoView view(std::nullopt, writePoster(directory));
    view.resize(100, 100);
    view.setPlaybackEnabled(true);
    EXPECT_FALSE(view.hasPlayer());
    QTest::qWait(200);
    EXPECT_FALSE(view.showsVideo());
    EXPECT_TRUE(isPoster(render(view)));
}

// The player exists and waits; the poster stays.
TEST(OnboardingVideoView, AVideoThatCannotPlayLeavesThePoster)
{
    testsupport::TemporaryDirectory directory;
    OnboardingVideoView view(writeFile(directory, QStringLiteral("broken.mp4"), "not a video"), writePoster(directory));
    view.resize(100, 100);
    view.setPlaybackEnabled(true);
    auto *player = view.findChild<images::VideoFrameSource *>();
    ASSERT_TRUE(player);
    // A file that cannot be decoded is only found out while events run. The failure stops the
    // player but does not remove it, so hasPlayer() stays true while showsVideo() stays false.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->isPlaying(); }, 30000));
    EXPECT_TRUE(view.hasPlayer());
    EXPECT_FALSE(view.showsVideo());
    EXPECT_TRUE(isPoster(render(view)));
}

TEST(OnboardingVideoView, PlaysOverThePosterUntilDisabledAndStartsOverWithANewPlayer)
{
    testsupport::TemporaryDirectory directory;
    OnboardingVideoView view(installVideo, writePoster(directory));
    view.resize(100, 100);
    view.setPlaybackEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.showsVideo(); }, 30000));
    EXPECT_FALSE(isPoster(render(view)));

    view.setPlaybackEnabled(false);
    EXPECT_FALSE(view.hasPlayer());
    // No events have run since the call, so disabling must take the player out of the view at once
    // and not leave it to a deferred deletion. The wait further down gives late frames a chance to
    // turn up.
    EXPECT_EQ(playerCount(view), 0u);
    EXPECT_FALSE(view.showsVideo());
    EXPECT_TRUE(isPoster(render(view)));
    QTest::qWait(200);
    EXPECT_FALSE(view.showsVideo()) << "no frame after the player is gone";

    view.setPlaybackEnabled(true);
    EXPECT_FALSE(view.showsVideo()) << "the poster until the new player's first frame";
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.showsVideo(); }, 30000));
}

TEST(OnboardingInstallVideo, PlaysUnlessMotionIsReduced)
{
    // This header is never shown, yet it has a player from the start: not having been shown yet
    // does not count as hidden. Only hide() stops playback, as the test for hidden headers checks.
    OnboardingInstallVideo header(false, installVideo, std::nullopt);
    EXPECT_TRUE(header.videoView()->hasPlayer());
    header.setReduceMotion(true);
    EXPECT_FALSE(header.videoView()->hasPlayer());
    header.setReduceMotion(false);
    EXPECT_TRUE(header.videoView()->hasPlayer());
}

TEST(OnboardingInstallVideo, WithReducedMotionFromTheStartNeverMakesAPlayer)
{
    OnboardingInstallVideo header(true, installVideo, std::nullopt);
    header.resize(100, 100);
    header.show();
    header.setReduceMotion(true);
    header.hide();
    header.show();
    QTest::qWait(200);
    EXPECT_FALSE(header.videoView()->hasPlayer());
    EXPECT_FALSE(header.videoView()->showsVideo());
}

TEST(OnboardingInstallVideo, StopsWhileHidden)
{
    OnboardingInstallVideo header(false, installVideo, std::nullopt);
    header.resize(100, 100);
    header.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return header.videoView()->showsVideo(); }, 30000));

    header.hide();
    EXPECT_FALSE(header.videoView()->hasPlayer());
    EXPECT_FALSE(header.videoView()->showsVideo());
    // Motion allowed again while hidden: still nothing until shown.
    header.setReduceMotion(false);
    EXPECT_FALSE(header.videoView()->hasPlayer());

    // show() makes a new player before it returns. The round after it checks that a change of
    // reduced motion made while hidden is kept and applied at the next show().
    header.show();
    EXPECT_TRUE(header.videoView()->hasPlayer());

    header.hide();
    header.setReduceMotion(true);
    header.show();
    EXPECT_FALSE(header.videoView()->hasPlayer());
}

// Outside an application bundle there is neither video nor poster.
TEST(OnboardingInstallVideo, OutsideABundleShowsTheGrey)
{
    // Without explicit paths the header looks them up itself. Motion is allowed here, so the lack
    // of a player comes from the lack of a video.
    OnboardingInstallVideo header(false);
    header.resize(40, 40);
    EXPECT_FALSE(header.videoView()->hasPlayer());
    EXPECT_EQ(render(header).pixel(20, 20), grey);
}

} // namespace
