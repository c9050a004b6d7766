/*
 * Checks which usage events a session records when a user searches, filters, drags frames, picks a
 * folder or opens a source. Each test builds a SearchFixture, calls the session as the interface
 * would, then reads the entries gathered by the RecordingUsage passed to it. Search delays run on
 * the fixture's hand-driven clock, so a test can stop one millisecond before a report is due. The
 * background rebuild and the launched browser script do not follow that clock, so the tests that
 * depend on them pump Qt events or poll in real time.
 */
#include "RecordingUsage.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>

namespace {

using namespace librarytest;
using namespace std::chrono_literals;
using library::UsageEvent;

struct SearchFixture : SessionFixture
{
    // Must stay declared before session: members are initialised in declaration order, and the
    // lambda that initialises session already hands out the address of usage.
    RecordingUsage usage;
    LibrarySession &session;

    SearchFixture(int frameCount = 6)
        : session([this, frameCount]() -> LibrarySession & {
            // Frame 0 becomes the sample, so the default library of six holds five frames that
            // count in reports. The flag has to be set before make() receives the list.
            FrameList sample = frames(frameCount);
            sample[0].isSample = true;
            return make(false, sample, &usage);
        }())
    {
    }

    void type(const QString &text)
    {
        // The query is set first so that the notification already refers to the new text. One call
        // stands for one edit by the user.
        session.setQuery(text);
        session.userSearchChanged();
    }
};

TEST(SearchUsage, oneReportPerSettledSearchWithTheVisibleCount)
{
    SearchFixture f;
    f.type(QStringLiteral("F"));
    f.clock.advance(300ms);
    f.type(QStringLiteral("Fr"));
    f.clock.advance(300ms);
    f.type(QStringLiteral("Frame"));
    // The edits fall at 0, 300 and 600 ms and each restarts the 750 ms wait, so the report is due
    // at 1350 ms. This step stops at 1349 ms.
    f.clock.advance(749ms);
    EXPECT_TRUE(f.usage.entries.isEmpty());
    f.clock.advance(1ms);
    ASSERT_EQ(f.usage.entries.size(), 1);
    // Six frames match; the sample frame is not counted.
    EXPECT_EQ(f.usage.entries.at(0).event, UsageEvent::searchUsed(5));
    EXPECT_EQ(f.usage.operationsBegun, 3) << "each edit replaces the search operation";

    f.session.submitSearchUsage();
    EXPECT_EQ(f.usage.entries.size(), 1) << "the same search is reported once";
}

TEST(SearchUsage, submitReportsAtOnceAndClearingDropsThePendingReport)
{
    SearchFixture f;
    f.type(QStringLiteral("f000001"));
    f.session.submitSearchUsage();
    ASSERT_EQ(f.usage.entries.size(), 1);
    EXPECT_EQ(f.usage.entries.at(0).event, UsageEvent::searchUsed(1));
    // Goes past the 750 ms delay to show that submitting by hand also used up the timed report.
    f.clock.advance(1s);
    EXPECT_EQ(f.usage.entries.size(), 1);

    f.type(QStringLiteral("f00000"));
    f.clock.advance(500ms);
    // The clearing edit comes 500 ms into the 750 ms wait, while the report is still pending. No
    // sleep may remain on the clock afterwards, so the wait itself is cancelled too.
    f.type(QString());
    f.clock.advance(2s);
    EXPECT_EQ(f.usage.entries.size(), 1);
    EXPECT_EQ(f.clock.pendingSleeps(), 0);
}

TEST(SearchUsage, reportWaitsForTheBackgroundRebuild)
{
    SearchFixture f(1200);
    f.clock.advance(0ms);
    // Lets the first snapshot of the 1200 frames finish, so that the rebuild awaited below is the
    // one caused by the query. Its result arrives through the event loop, which advancing the
    // clock does not replace.
    while (f.session.snapshotPending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    f.type(QStringLiteral("f00011"));
    // The 0.12 s rebuild debounce has passed and the 0.75 s report is due while
    // the rebuild runs in the background: the report counts the rebuilt result,
    // not the snapshot it was due on (whether the rebuild ends before or after
    // the report falls due depends on the worker thread).
    f.clock.advance(750ms);
    while (f.usage.entries.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The query is a prefix of the ids f000110 to f000119, which gives ten matches, none of them
    // the sample.
    EXPECT_EQ(f.usage.entries.at(0).event, UsageEvent::searchUsed(10));
}

TEST(FilterUsage, eachChangeRecordsOnceAndNoOpsRecordNothing)
{
    SearchFixture f;
    f.session.changeFavoritesFilter(true);
    // Repeating the current value is a no-op and must add no entry; the second "video" below
    // checks the same for the source filter.
    f.session.changeFavoritesFilter(true);
    f.session.changeSourceFilter(QStringLiteral("video"));
    f.session.changeSourceFilter(QStringLiteral("video"));
    f.session.changeSourceFilter(QString());
    f.session.changeDateFilter(model::DateFilter::week);
    f.session.changeDateFilter(model::DateFilter::any);
    f.session.clearFilters();
    model::LibraryFilters aspectOnly;
    aspectOnly.aspect = model::AspectFilter::portrait;
    // Sets the aspect without recording anything, so the next clearFilters() has only that filter
    // to clear. Its entry shows that an aspect filter alone is enough for a clear to be reported.
    f.session.setFilters(aspectOnly);
    f.session.clearFilters();
    EXPECT_EQ(f.session.filters(), model::LibraryFilters{});

    const QList<UsageEvent> expected{
        UsageEvent::filterChanged(QStringLiteral("favorites"), QStringLiteral("enabled")),
        UsageEvent::filterChanged(QStringLiteral("source"), QStringLiteral("changed")),
        UsageEvent::filterChanged(QStringLiteral("source"), QStringLiteral("cleared")),
        UsageEvent::filterChanged(QStringLiteral("date"), QStringLiteral("changed")),
        UsageEvent::filterChanged(QStringLiteral("date"), QStringLiteral("cleared")),
        // favoritesOnly was still on.
        UsageEvent::filterChanged(QStringLiteral("clear_all"), QStringLiteral("cleared")),
        UsageEvent::filterChanged(QStringLiteral("clear_all"), QStringLiteral("cleared")),
    };
    QList<UsageEvent> recorded;
    for (const auto &entry : f.usage.entries)
        recorded << entry.event;
    EXPECT_EQ(recorded, expected);
}

TEST(DragAndFolderUsage, countsDistinctFramesAndReportsThePickerOnce)
{
    SearchFixture f;
    const auto one = f.session.frames().at(1);
    // The same frame given twice counts as one item. The drag that includes the sample and the
    // empty drag add no entry, which leaves one entry after three calls.
    f.session.dragStarted({one, one});
    f.session.dragStarted({one, f.session.frames().at(0)}); // includes the sample
    f.session.dragStarted({});
    ASSERT_EQ(f.usage.entries.size(), 1);
    EXPECT_EQ(f.usage.entries.at(0).event.properties.value(QStringLiteral("item_count")), 1);

    // No folder connection has begun, so this finish records nothing. After the begin below, the
    // first finish reports the action given there and ends the flow, and the second finds nothing
    // left to report.
    f.session.finishFolderUsage(QStringLiteral("cancelled"), QStringLiteral("none"));
    f.session.beginFolderConnection(library::UsageFolderAction::reconnect);
    f.session.finishFolderUsage(QStringLiteral("cancelled"), QStringLiteral("none"));
    f.session.finishFolderUsage(QStringLiteral("cancelled"), QStringLiteral("none"));
    ASSERT_EQ(f.usage.entries.size(), 2);
    EXPECT_EQ(f.usage.entries.at(1).event.properties.value(QStringLiteral("action")), QStringLiteral("reconnect"));
    EXPECT_FALSE(f.session.folderPickerInFlight());
}

// Opening a source goes through xdg-open in generic mode to $BROWSER, here a
// script that writes down what it was given.
TEST(OpenSource, playbackURLsReachTheBrowserIntactAndOtherSchemesNever)
{
    SearchFixture f;
    const QString log = f.directory.path() + QStringLiteral("/opened.txt");
    const QString script = f.directory.path() + QStringLiteral("/browser.sh");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Appends its first argument as one line, so several launches can share the log. The log
        // path comes from the environment because the browser command receives only the URL.
        file.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$QUILLMOTE_OPENED_LOG\"\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    qputenv("BROWSER", script.toUtf8());
    qputenv("QUILLMOTE_OPENED_LOG", log.toUtf8());
    // xdg-open uses these variables to detect a desktop and would then call that desktop's own
    // opener instead of $BROWSER. They must be cleared before openSource(), since launched
    // processes inherit the environment.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("DE");
    qunsetenv("KDE_FULL_SESSION");
    qunsetenv("GNOME_DESKTOP_SESSION_ID");
    qunsetenv("DESKTOP_SESSION");

    struct Case
    {
        const char *sourceURL;
        const char *timecode;
    };
    const std::vector<Case> cases{
        {"https://www.youtube.com/watch?v=abc123&list=PL1", "1:02:03"},
        {"https://vimeo.com/76979871", "0:42"},
        {"file:///etc/passwd", "0:01"},
        {"javascript:alert(1)", nullptr},
    };
    QStringList expected;
    for (const Case &c : cases) {
        model::FrameItem item = frame(QStringLiteral("src"));
        item.sourceURL = model::Url::fromString(QString::fromUtf8(c.sourceURL));
        if (c.timecode)
            item.timecode = QString::fromUtf8(c.timecode);
        // The expected text comes from the same playback URL in fully encoded form, so the later
        // comparison shows whether it arrived unchanged. The file and javascript cases yield no
        // playback URL, yet openSource() is still called for them.
        if (const auto playback = item.sourcePlaybackURL())
            expected << playback->toQUrl().toString(QUrl::FullyEncoded);
        f.session.openSource(item);
    }
    ASSERT_EQ(expected.size(), 2);
    // 1:02:03 is 3600 + 120 + 3 = 3723 seconds. These checks pin the time conversion separately,
    // because the expected list is itself built by sourcePlaybackURL().
    EXPECT_TRUE(expected.at(0).contains(QStringLiteral("t=3723")));
    EXPECT_TRUE(expected.at(1).contains(QStringLiteral("#t=42")));

    // Bounded by the two detached launches, not by time.
    QStringList opened;
    // Rereads the whole log every 50 ms until two lines are present, giving up after 600 tries,
    // about 30 seconds.
    for (int attempt = 0; attempt < 600 && opened.size() < 2; ++attempt) {
        QThread::msleep(50);
        QFile file(log);
        if (file.open(QIODevice::ReadOnly))
            opened = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The detached launches may write in either order, so both lists are sorted before comparing.
    opened.sort();
    expected.sort();
    EXPECT_EQ(opened, expected);

    QStringList names = f.usage.names();
    EXPECT_EQ(names, (QStringList{QStringLiteral("frame_reuse"), QStringLiteral("frame_reuse"),
                                  QStringLiteral("frame_reuse"), QStringLiteral("frame_reuse")}));
    EXPECT_EQ(f.usage.entries.at(1).event.properties.value(QStringLiteral("stage")), QStringLiteral("handed_off"));
}

} // namespace
