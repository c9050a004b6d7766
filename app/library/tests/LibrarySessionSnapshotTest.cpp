/*
 * Checks when a library session rebuilds its snapshot at once and when in the background, and how
 * frames are merged, sorted and grouped. Small libraries are built inside the setter, while from
 * 1000 frames on a build waits on the fixture's manual clock and its result arrives through the
 * event loop. Tests of large libraries therefore change the session, advance the clock and then
 * spin until nothing is pending. Signal spies and revision counters show how often work was really
 * done.
 */
#include "SessionFixture.h"

#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <functional>

namespace {

using namespace librarytest;
using namespace std::chrono_literals;

// Runs the event loop until the condition holds; the work is bounded by the
// background build, not by a wall-clock budget.
void spinUntil(const std::function<bool()> &condition)
{
    // The condition is tested first, so a settled session returns without running the loop. There
    // is no timeout: the condition must be one that processing events can make true.
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Needs a session already made by the fixture. For a synchronous build nothing is pending, and it
// returns after moving the clock.
void settle(SessionFixture &fixture)
{
    // The coalescing yield and the search debounce run on the manual clock.
    fixture.clock.advance(0ms);
    fixture.clock.advance(120ms);
    spinUntil([&] { return !fixture.session->snapshotPending(); });
}

TEST(SnapshotRebuild, thresholdSeparatesSynchronousAndBackgroundBuilds)
{
    struct Case
    {
        int count;
        bool background;
    };
    // The two counts sit on either side of the limit: 999 frames are built inside the call, 1000
    // are not.
    for (const Case c : {Case{999, false}, Case{1000, true}}) {
        SCOPED_TRACE(c.count);
        SessionFixture fixture;
        LibrarySession &session = fixture.make(false, frames(c.count));
        EXPECT_EQ(session.snapshotPending(), c.background);
        settle(fixture);
        EXPECT_EQ(session.snapshot().collection().size(), c.count);

        session.setFrames(frames(c.count, QStringLiteral("g")));
        EXPECT_EQ(session.snapshotPending(), c.background);
        // Until a background build is published, the snapshot still shows the old frames, whose
        // ids begin with "f". A synchronous build shows the new "g" ids right away.
        EXPECT_EQ(session.snapshot().collection().first().id.startsWith(QLatin1Char('g')), !c.background);
        settle(fixture);
        EXPECT_TRUE(session.snapshot().collection().first().id.startsWith(QLatin1Char('g')));
    }
}

TEST(SnapshotRebuild, burstOfSearchesBuildsOnceAfterTheDebounce)
{
    SessionFixture fixture;
    LibrarySession &session = fixture.make(false, frames(1200));
    settle(fixture);
    // Attached after the first build has settled, so only publications caused by the searches
    // count.
    QSignalSpy published(&session, &LibrarySession::snapshotChanged);

    // The queries come at 0, 100 and 200 ms, and each one restarts the 120 ms wait. The last wait
    // thus ends at 320 ms: at 319 ms one sleep is still pending, and one more millisecond starts
    // the build.
    session.setQuery(QStringLiteral("f000"));
    fixture.clock.advance(100ms);
    session.setQuery(QStringLiteral("f0001"));
    fixture.clock.advance(100ms);
    session.setQuery(QStringLiteral("f00011"));
    fixture.clock.advance(119ms);
    EXPECT_EQ(fixture.clock.pendingSleeps(), 1) << "earlier debounces were cancelled";
    EXPECT_TRUE(session.snapshotPending());
    fixture.clock.advance(1ms);
    spinUntil([&] { return !session.snapshotPending(); });
    EXPECT_EQ(published.count(), 1) << "intermediate results are never published";
    EXPECT_EQ(session.snapshot().collection().size(), 10); // f000110 … f000119
}

TEST(SnapshotRebuild, staleBackgroundResultsAreDropped)
{
    SessionFixture fixture;
    LibrarySession &session = fixture.make(false, frames(1000));
    settle(fixture);

    // A newer request takes over the older one: only the newest is applied.
    session.setSort(model::FrameSort::newest);
    fixture.clock.advance(0ms); // the older build starts
    // The older build is already under way here, so publishing its result as well would raise the
    // count to 2.
    QSignalSpy published(&session, &LibrarySession::snapshotChanged);
    session.setSort(model::FrameSort::oldest);
    EXPECT_TRUE(session.snapshotPending());
    settle(fixture);
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(session.snapshot().collection().first().id, QStringLiteral("f000000"));

    // Shrinking below the threshold ends a pending background build at once.
    session.setSort(model::FrameSort::newest);
    // Ten frames are built on the spot, so the pending flag falls without the clock moving.
    session.setFrames(frames(10));
    EXPECT_FALSE(session.snapshotPending());
    settle(fixture);
    EXPECT_EQ(session.snapshot().collection().size(), 10);

    // A session destroyed during a build leaves its result unapplied.
    session.setFrames(frames(1000));
    fixture.clock.advance(0ms);
    // The session reference must not be used from here on. Nothing is expected afterwards; the
    // test passes if the remaining events run without reaching the destroyed session.
    fixture.session.reset();
    QCoreApplication::processEvents();
}

TEST(FrameMerge, mergeReplacesAppendsAndKeepsIdsUnique)
{
    SessionFixture fixture;
    LibrarySession &session = fixture.make(false, frames(3));
    session.thumbnails().insert(QStringLiteral("f000000"), QImage(4, 4, QImage::Format_ARGB32));
    session.thumbnails().insert(QStringLiteral("f000001"), QImage(4, 4, QImage::Format_ARGB32));

    // An unchanged batch changes nothing.
    QSignalSpy framesSpy(&session, &LibrarySession::framesChanged);
    const qint64 requests = session.requestRevision();
    session.mergeIndexedFrames({session.frames().at(0), session.frames().at(1)});
    EXPECT_EQ(framesSpy.count(), 0);
    EXPECT_EQ(session.requestRevision(), requests);

    auto retitled = session.frames().at(0);
    retitled.title = QStringLiteral("Retitled");
    auto redrawn = session.frames().at(1);
    redrawn.imageRevision = QStringLiteral("r2");
    auto added = frame(QStringLiteral("new"), 10);
    auto addedAgain = added;
    addedAgain.title = QStringLiteral("Last wins");
    // Four items bring three frames to four: two replace frames in place, and the two sharing the
    // id "new" become one appended frame with the later title. The changed image revision drops
    // the second thumbnail, while a new title alone keeps the first.
    session.mergeIndexedFrames({retitled, redrawn, added, addedAgain});

    ASSERT_EQ(session.frames().size(), 4);
    EXPECT_EQ(session.frames().at(0).title, QStringLiteral("Retitled"));
    EXPECT_EQ(session.frames().at(3).title, QStringLiteral("Last wins"));
    EXPECT_EQ(session.snapshot().collection().size(), 4);
    EXPECT_TRUE(session.thumbnails().contains(QStringLiteral("f000000"))) << "same image revision keeps it";
    EXPECT_FALSE(session.thumbnails().contains(QStringLiteral("f000001")));

    // The position map stays exact after an append: a later replacement of the
    // appended frame lands on it.
    addedAgain.title = QStringLiteral("Again");
    session.mergeIndexedFrames({addedAgain});
    ASSERT_EQ(session.frames().size(), 4);
    EXPECT_EQ(session.frames().at(3).title, QStringLiteral("Again"));
}

TEST(FrameMerge, canonicalSortOrdersByAddedThenIdCodePoints)
{
    SessionFixture fixture;
    // U+FF21 sorts before U+1F600 by code point although its UTF-16 unit is larger.
    const QString fullwidth = QStringLiteral("\uFF21");
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // A decomposed id sorts as its composed form: "e" + U+0301 as U+00E9, after "f".
    const QString decomposed = QStringLiteral("e\u0301");
    // Ordered by the second argument first: "b" has 0; "a", the fullwidth letter and the emoji
    // have 1; "f" and the decomposed id have 2. Ids decide only within a group. Comparing raw
    // UTF-16 would put the emoji, which starts with the surrogate 0xD83D, before 0xFF21, and the
    // plain "e" before "f".
    LibrarySession &session = fixture.make(false, {frame(fullwidth, 1), frame(decomposed, 2), frame(emoji, 1),
                                                   frame(QStringLiteral("b"), 0), frame(QStringLiteral("f"), 2),
                                                   frame(QStringLiteral("a"), 1)});
    // The sort finishes asynchronously, so the order is read only after the wait.
    testsupport::waitFor(session.sortCanonicalFrames());
    QStringList ids;
    for (const auto &item : session.frames())
        ids << item.id;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("b"), QStringLiteral("a"), fullwidth, emoji, QStringLiteral("f"),
                                decomposed}));
    EXPECT_EQ(session.frames().at(5).id, decomposed) << "the frame keeps its own id";

    QSignalSpy framesSpy(&session, &LibrarySession::framesChanged);
    const qint64 data = session.dataRevision();
    testsupport::waitFor(session.sortCanonicalFrames());
    EXPECT_EQ(session.dataRevision(), data) << "an already sorted library causes no rebuild";
}

TEST(FrameMerge, relatedCopiesGroupFramesByCaptureID)
{
    SessionFixture fixture;
    FrameList sample = frames(3);
    // The provenance is optional and must be filled before its capture id can be set. Frames 0 and
    // 2 get the same one; frame 1 stays without.
    sample[0].provenance = model::FrameProvenance{};
    sample[0].provenance->captureID = QStringLiteral("cap");
    sample[2].provenance = sample[0].provenance;
    LibrarySession &session = fixture.make(false, sample);
    const auto copies = session.relatedCopies(QStringLiteral("cap"));
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(copies.at(1).id, QStringLiteral("f000002"));
    // A frame without a capture id opens no comparison, so the id stays unset until frame 2 is
    // passed.
    session.compareCopies(sample[1]);
    EXPECT_FALSE(session.comparisonCaptureID());
    session.compareCopies(sample[2]);
    EXPECT_EQ(session.comparisonCaptureID(), QStringLiteral("cap"));
}

} // namespace
