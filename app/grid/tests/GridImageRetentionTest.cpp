/*
 * Checks how GridImageRetention keeps pictures at hand while the grid is resized or changes over.
 * It holds resident pictures for the frames in the viewport, pictures pinned during a resize, and
 * transition pictures with a time limit; retainedImage looks them up in that order and needs a
 * matching revision. beginResize pins, finishResize names the resident frames, and a release that
 * falls due on the clock drops the pins once the check allows it.
 */
#include "GridFixtures.h"

#include "app/grid/GridImageRetention.h"

#include "platform/Clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using grid::GridImageRetention;
using grid::KeptImage;
using grid::KeptImages;

namespace {

// A pixel takes 4 bytes, so the size sets the byte count. Tests also read the width back to tell
// which picture they were given.
QImage picture(int width, int height = 1)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::gray);
    return image;
}

KeptImage kept(const QString &revision, int width = 4)
{
    return {revision, picture(width)};
}

class GridImageRetentionTest : public testing::Test
{
protected:
    // Declared before retention, which is constructed with it and has to be destroyed first.
    platform::ManualClock clock;
    GridImageRetention retention{clock};
    model::LibrarySnapshot snapshot = gridtest::snapshotOf(40);

    QString id(int i) const { return snapshot.navigation().at(i).id; }
    QString revision(int i) const { return snapshot.navigation().at(i).imageRevision; }
    model::FrameItem item(int i) const { return snapshot.navigation().at(i); }

    void TearDown() override
    {
        retention.clear();
        retention.clearTransition();
        // Lets events that the two clears may have posted run while the members still exist.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

TEST_F(GridImageRetentionTest, residentImagesFollowTheViewportAndTheRevision)
{
    retention.finishResize({id(0), id(1)}, {{id(0), kept(revision(0))}, {id(1), kept(QStringLiteral("old"))}},
                           &snapshot);
    EXPECT_TRUE(retention.retainedImage(item(0)));
    EXPECT_FALSE(retention.retainedImage(item(1))) << "another revision is never given out";

    retention.finishResize({id(1), id(2)}, {}, &snapshot);
    EXPECT_FALSE(retention.retainedImage(item(0))) << "scrolled away";

    // id(2) is resident but came without a picture, so one assigned later is taken.
    retention.retainAssigned(id(2), kept(revision(2)));
    EXPECT_TRUE(retention.retainedImage(item(2)));
    retention.retainAssigned(id(9), kept(revision(9)));
    EXPECT_FALSE(retention.retainedImage(item(9))) << "not resident";
}

TEST_F(GridImageRetentionTest, aResizePinsWhatWasOnScreenUntilItHasBeenQuietAndSettled)
{
    retention.finishResize({id(0)}, {{id(0), kept(revision(0))}}, &snapshot);
    // Pins the picture passed here and also the resident one of id(0).
    retention.beginResize({{id(1), kept(revision(1))}}, false);
    ASSERT_TRUE(retention.pinning());

    // Cells now show other frames; the pinned pictures still serve them.
    retention.finishResize({id(5)}, {}, &snapshot);
    EXPECT_TRUE(retention.retainedImage(item(0)));
    EXPECT_TRUE(retention.retainedImage(item(1)));

    // A continuing resize keeps the first pinned set and rearms the release.
    clock.advance(100ms);
    retention.beginResize({{id(7), kept(revision(7))}}, false);
    EXPECT_FALSE(retention.retainedImage(item(7)));
    // This is 200 ms after the first beginResize but 100 ms after the second; a wait of 120 ms
    // that had not been restarted would be over.
    clock.advance(100ms);
    EXPECT_TRUE(retention.pinning());

    int settles = 0;
    auto check = GridImageRetention::ReleaseCheck::stillResizing;
    // Captures check by reference, so assigning to it below changes the answer for the next
    // release that falls due.
    retention.setReleaseCheck([&] { return check; });
    retention.setSettle([&] { ++settles; });
    clock.advance(30ms);
    EXPECT_TRUE(retention.pinning()) << "still resizing";
    check = GridImageRetention::ReleaseCheck::notSettled;
    clock.advance(120ms);
    EXPECT_TRUE(retention.pinning());
    EXPECT_FALSE(retention.releasePending()) << "the next settled layout rearms";

    check = GridImageRetention::ReleaseCheck::release;
    retention.finishResize({id(5)}, {}, &snapshot);
    // finishResize has armed the release again, and this time the check lets it through.
    clock.advance(120ms);
    EXPECT_FALSE(retention.pinning());
    EXPECT_EQ(settles, 1);
    EXPECT_FALSE(retention.retainedImage(item(0)));
}

TEST_F(GridImageRetentionTest, aRebasedResizePinsAfreshAndSharperImagesReplacePinnedOnes)
{
    retention.beginResize({{id(1), kept(revision(1), 2)}}, false);
    retention.retainAssigned(id(1), kept(revision(1), 8));
    EXPECT_EQ(retention.retainedImage(item(1))->width(), 8);
    // This picture is wider but of another revision, so it must not displace the pinned one.
    retention.retainAssigned(id(1), kept(QStringLiteral("other"), 16));
    EXPECT_EQ(retention.retainedImage(item(1))->width(), 8);

    // With true the earlier pins are dropped; with false a continuing resize keeps them.
    retention.beginResize({{id(3), kept(revision(3))}}, true);
    EXPECT_FALSE(retention.retainedImage(item(1)));
    EXPECT_TRUE(retention.retainedImage(item(3)));
}

TEST_F(GridImageRetentionTest, lookupPrefersResidentThenPinnedThenTransition)
{
    // Widths 3, 2 and 1 mark the transition, pinned and resident picture of the same frame.
    retention.retainTransition({{id(0), kept(revision(0), 3)}});
    EXPECT_EQ(retention.retainedImage(item(0))->width(), 3);
    retention.beginResize({{id(0), kept(revision(0), 2)}}, false);
    EXPECT_EQ(retention.retainedImage(item(0))->width(), 2);
    retention.finishResize({id(0)}, {{id(0), kept(revision(0), 1)}}, &snapshot);
    EXPECT_EQ(retention.retainedImage(item(0))->width(), 1);
    retention.clear();
    EXPECT_EQ(retention.retainedImage(item(0))->width(), 3) << "clearing the resize sets keeps the transition";
}

TEST_F(GridImageRetentionTest, transitionKeepsVisibleImagesFirstWithinCountAndBytes)
{
    KeptImages visible;
    // Padding to three digits makes text order match number order, so the 256 that fit are v000 to
    // v255.
    for (int i = 0; i < 300; ++i)
        visible.insert(QStringLiteral("v%1").arg(i, 3, 10, QLatin1Char('0')), kept(QStringLiteral("r")));
    retention.retainTransition(visible);
    ASSERT_EQ(retention.transition().size(), 256);
    EXPECT_TRUE(retention.transition().contains(QStringLiteral("v255")));
    EXPECT_FALSE(retention.transition().contains(QStringLiteral("v256")));

    // 64 MiB + 4 bytes on its own does not fit; smaller ones after it do.
    retention.clearTransition();
    // 4096 by 4097 pixels of 4 bytes are 67,125,248 bytes, above the 67,108,864 of 64 MiB; b takes
    // 16.
    retention.retainTransition({{QStringLiteral("a"), {QStringLiteral("r"), picture(4096, 4097)}},
                                {QStringLiteral("b"), kept(QStringLiteral("r"))}});
    EXPECT_FALSE(retention.transition().contains(QStringLiteral("a")));
    EXPECT_TRUE(retention.transition().contains(QStringLiteral("b")));
}

TEST_F(GridImageRetentionTest, transitionImagesLastPointEightFiveSecondsAfterTheLastFill)
{
    retention.retainTransition({{QStringLiteral("a"), kept(QStringLiteral("r"))}});
    clock.advance(500ms);
    // The new fill restarts the 850 ms for a as well: the end moves from 850 to 1350 ms after a
    // was added.
    retention.retainTransition({{QStringLiteral("b"), kept(QStringLiteral("r"))}});
    EXPECT_TRUE(retention.transition().contains(QStringLiteral("a"))) << "carried over, after the visible ones";
    clock.advance(849ms);
    EXPECT_EQ(retention.transition().size(), 2);
    clock.advance(1ms);
    EXPECT_TRUE(retention.transition().isEmpty());

    retention.retainTransition({{QStringLiteral("c"), kept(QStringLiteral("r"))}});
    retention.clearTransition();
    EXPECT_TRUE(retention.transition().isEmpty());
    // Runs past the time at which the cleared set would have expired.
    clock.advance(1s);
}

} // namespace
