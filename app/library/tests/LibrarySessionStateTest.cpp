/*
 * Checks which writes to a library session notify, rebuild or count as a data change, how a
 * session starts from stored settings, and how it remembers the view of each destination. Sessions
 * made with true read and write the fixture's defaults; those made with false store nothing. Tests
 * of stored state fill the defaults before making the session, because it reads them while
 * starting. For destinations and searches the new value is set first, and then the matching change
 * method is called with the old value, which lets the session put away one view and bring back
 * another.
 */
#include "SessionFixture.h"

#include "app/model/BrowsingState.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace librarytest;
using namespace std::chrono_literals;
using library::LibrarySession;
using model::Destination;

// NaN is unequal to itself, so writing it over an earlier NaN still counts as a change.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One write and what it must do: notify or not, and whether it asks for a
// snapshot rebuild (seen as a new request revision) and with a data change.
struct NotifyCase
{
    const char *name;
    // Name of a Qt property with a notify signal; the test finds the signal to watch through it.
    const char *property;
    // Optional first write that sets the value the tested write is compared with.
    std::function<void(LibrarySession &)> prepare;
    std::function<void(LibrarySession &)> write;
    bool notifies;
    bool rebuilds;
    bool dataChanged;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const NotifyCase &c, std::ostream *out)
{
    *out << c.name;
}

class NotificationRules : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(NotificationRules, writeNotifiesAndRebuildsAsTheRulesSay)
{
    const NotifyCase &c = GetParam();
    SessionFixture fixture;
    LibrarySession &session = fixture.make();
    if (c.prepare)
        c.prepare(session);
    const QMetaObject *meta = session.metaObject();
    // An unknown name gives index -1 and an invalid property, so a misspelled case stops at the
    // assertion below with its name.
    const QMetaProperty property = meta->property(meta->indexOfProperty(c.property));
    ASSERT_TRUE(property.isValid()) << c.property;
    // Spy and revisions are taken after prepare, so only the tested write can move them.
    QSignalSpy spy(&session, property.notifySignal());
    const qint64 requests = session.requestRevision();
    const qint64 data = session.dataRevision();

    c.write(session);

    EXPECT_EQ(spy.count(), c.notifies ? 1 : 0);
    // Signals are counted exactly, but for the revisions it only matters whether they moved.
    EXPECT_EQ(session.requestRevision() != requests, c.rebuilds);
    EXPECT_EQ(session.dataRevision() != data, c.dataChanged);
}

// Takes the folder by value, so the caller's folder keeps its name until the result is assigned.
model::LibraryFolder renamed(model::LibraryFolder folder, QString name)
{
    folder.name = std::move(name);
    return folder;
}

// The three flags are independent. Equal frames, an equal destination and an equal capture folder
// send no signal and still ask for a rebuild, and only the frames also move the data revision. A
// new query or sort does the reverse of a quiet write: it notifies and rebuilds, but the data
// stays the same. Doubles and rectangles are compared exactly, so a left edge of 1 + 1e-13 differs
// from 1.
INSTANTIATE_TEST_SUITE_P(
    Session, NotificationRules,
    ::testing::Values(
        NotifyCase{"sameDoubleIsQuiet", "scrollOffset", {}, [](auto &s) { s.setScrollOffset(0); }, false, false, false},
        NotifyCase{"otherDoubleNotifies", "scrollOffset", {}, [](auto &s) { s.setScrollOffset(12.5); }, true, false, false},
        NotifyCase{"nanAlwaysChanges", "previewPresentation", [](auto &s) { s.setPreviewPresentation(nan); },
                   [](auto &s) { s.setPreviewPresentation(nan); }, true, false, false},
        NotifyCase{"nanInOptionalChanges", "provisionalGridZoom", [](auto &s) { s.setProvisionalGridZoom(nan); },
                   [](auto &s) { s.setProvisionalGridZoom(nan); }, true, false, false},
        NotifyCase{"sameRectIsQuiet", "originRect", [](auto &s) { s.setOriginRect(QRectF(1, 2, 3, 4)); },
                   [](auto &s) { s.setOriginRect(QRectF(1, 2, 3, 4)); }, false, false, false},
        // QRectF's own == would call these equal.
        NotifyCase{"rectComparedExactly", "originRect", [](auto &s) { s.setOriginRect(QRectF(1, 2, 3, 4)); },
                   [](auto &s) { s.setOriginRect(QRectF(1 + 1e-13, 2, 3, 4)); }, true, false, false},
        NotifyCase{"rectMapComparedExactly", "cardRects",
                   [](auto &s) { s.setCardRects({{QStringLiteral("a"), QRectF(0, 0, 10, 10)}}); },
                   [](auto &s) { s.setCardRects({{QStringLiteral("a"), QRectF(0, 0, 10, 10 + 1e-12)}}); }, true,
                   false, false},
        NotifyCase{"sameSetIsQuiet", "collapsed", [](auto &s) { s.setCollapsed({QStringLiteral("g")}); },
                   [](auto &s) { s.setCollapsed({QStringLiteral("g")}); }, false, false, false},
        NotifyCase{"collectionStatesAlwaysNotify", "collectionStates", {},
                   [](auto &s) { s.setCollectionStates(s.collectionStates()); }, true, false, false},
        NotifyCase{"equalFramesStillRebuildWithData", "frames", {}, [](auto &s) { s.setFrames(s.frames()); },
                   false, true, true},
        NotifyCase{"folderStatusAloneDoesNotRebuild", "folders", {},
                   [](auto &s) {
                       // Edits a copy, which takes effect through setFolders. The move to indexing
                       // notifies but leaves both revisions alone.
                       auto folders = s.folders();
                       folders[0].status = model::FolderStatus::indexing();
                       s.setFolders(folders);
                   },
                   true, false, false},
        NotifyCase{"folderRenameRebuildsWithData", "folders", {},
                   [](auto &s) {
                       // A name, unlike the status above, moves both revisions, so this write asks
                       // for a rebuild with changed data.
                       auto folders = s.folders();
                       folders[0] = renamed(folders[0], QStringLiteral("Renamed"));
                       s.setFolders(folders);
                   },
                   true, true, true},
        NotifyCase{"sameQueryDoesNotRebuild", "query", {}, [](auto &s) { s.setQuery(QString()); }, false, false,
                   false},
        NotifyCase{"otherQueryRebuilds", "query", {}, [](auto &s) { s.setQuery(QStringLiteral("x")); }, true, true,
                   false},
        NotifyCase{"sameFiltersDoNotRebuild", "filters", {}, [](auto &s) { s.setFilters({}); }, false, false, false},
        NotifyCase{"otherSortRebuilds", "sort", {}, [](auto &s) { s.setSort(model::FrameSort::newest); }, true, true,
                   false},
        NotifyCase{"sameDestinationStillRebuilds", "destination", {},
                   [](auto &s) { s.setDestination(s.destination()); }, false, true, false},
        NotifyCase{"sameCaptureFolderStillRebuilds", "defaultCaptureFolderID", {},
                   [](auto &s) { s.setDefaultCaptureFolderID(s.defaultCaptureFolderID()); }, false, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SessionSideEffects, writesWithoutNotificationStillRunTheirSideEffects)
{
    SessionFixture fixture;
    LibrarySession &session = fixture.make();

    // The restore token stamps its issue time even when written unchanged.
    fixture.clock.advance(5s);
    QSignalSpy token(&session, &LibrarySession::scrollRestoreTokenChanged);
    const double before = session.scrollRestoreIssuedAt();
    session.setScrollRestoreToken(session.scrollRestoreToken());
    EXPECT_EQ(token.count(), 0);
    EXPECT_GT(session.scrollRestoreIssuedAt(), before);

    // An equal selection drops the ordered-selection cache: the snapshot it
    // orders against may have changed.
    session.setSelected({QStringLiteral("f000001"), QStringLiteral("f000000")});
    // Fills the cache with both frames while both are still shown.
    ASSERT_EQ(session.actionFrames().size(), 2);
    // Only one of the two selected frames matches this query. The selected ids stay as they were,
    // so the write on the next line is an equal one; without the cache being dropped there, two
    // frames would come back.
    session.setQuery(QStringLiteral("Frame f000001"));
    session.setSelected(session.selected());
    EXPECT_EQ(session.actionFrames().size(), 1);

    // The snapshot notifies on every publication, equal or not.
    QSignalSpy snapshot(&session, &LibrarySession::snapshotChanged);
    // An equal destination asks for a rebuild, and with so few frames that happens inside the
    // call. One publication is thus counted without running the event loop.
    session.setDestination(session.destination());
    EXPECT_EQ(snapshot.count(), 1);
}

TEST(SessionLifecycle, fixtureSessionShowsTheSampleLibrary)
{
    SessionFixture fixture;
    LibrarySession &session = fixture.make(false, frames(3));
    EXPECT_EQ(session.frames().size(), 3);
    EXPECT_EQ(session.folders().size(), 2);
    EXPECT_EQ(session.destination(), Destination::folder(QStringLiteral("interior")));
    EXPECT_FALSE(session.persistent());
    EXPECT_FALSE(session.hasUsageRecorder());
    EXPECT_FALSE(session.restoringConnections());
    EXPECT_FALSE(session.hasActiveWrites());
    EXPECT_EQ(session.snapshot().collection().size(), 3);
    // Frames, folders and destination are all in place by now, yet they share a single request.
    EXPECT_EQ(session.requestRevision(), 1) << "initialization costs one rebuild";
    EXPECT_EQ(session.defaultCaptureFolderID(), QStringLiteral("unsorted"));
}

// Stores the folders as compact JSON, in the given order. The name is the id in capitals, so a
// test can tell the two apart: "beta" is listed as "BETA".
void storeConnections(platform::UserDefaults &defaults, const QStringList &ids)
{
    QJsonArray array;
    for (const QString &id : ids)
        array.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), id.toUpper()},
                                 {QStringLiteral("bookmark"), QString()}});
    defaults.setValue(QStringLiteral("connectedFolders"), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

TEST(SessionLifecycle, unreadableSettingsAreSaidOnceWithTheKeptFile)
{
    SessionFixture fixture;
    const QString path = fixture.directory.path() + QStringLiteral("/defaults.json");
    storeConnections(*fixture.defaults, {QStringLiteral("alpha")});
    fixture.defaults->flush();
    // The defaults object is released before its file is overwritten, so that a new one has to
    // load the damaged content.
    fixture.defaults.reset();
    {
        // The inner scope closes the file, which writes out its buffer, before the defaults are
        // opened again.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The text stops inside a string value, so it cannot be parsed as JSON.
        file.write("{\"connectedFolders\": \"[{\\\"id\\\"");
    }
    fixture.resetDefaults();
    LibrarySession &session = fixture.make(true);
    ASSERT_TRUE(session.notice());
    // The damaged file is kept beside the original under a name with a varying ending, which is
    // why it is searched for by pattern. Exactly one must exist, and the notice must give its full
    // path.
    const QStringList kept = QDir(fixture.directory.path()).entryList({QStringLiteral("defaults.json.corrupt-*")});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(session.notice()->contains(fixture.directory.path() + QLatin1Char('/') + kept[0]))
        << session.notice()->toStdString();
    EXPECT_TRUE(session.notice()->endsWith(QStringLiteral("Connect your folders again to see them in the library.")));

    // Writes the defaults back to disk, so the next load finds a readable file and has nothing to
    // report.
    fixture.defaults->flush();
    fixture.resetDefaults();
    EXPECT_FALSE(fixture.make(true).notice()) << "said once";
}

TEST(SessionLifecycle, restoringSessionListsSavedFoldersAndValidatesTheCaptureFolder)
{
    struct Case
    {
        const char *stored;
        const char *expected;
        bool rewritten;
    };
    // With nothing stored the session uses "unsorted" but does not write it. A stored folder that
    // is connected is kept. The id "gone" is not among the connected folders, so it is replaced by
    // "unsorted" in the session and in the defaults.
    for (const Case c : {Case{nullptr, "unsorted", false}, Case{"alpha", "alpha", false},
                         Case{"gone", "unsorted", true}}) {
        SCOPED_TRACE(c.stored ? c.stored : "nothing stored");
        SessionFixture fixture;
        storeConnections(*fixture.defaults, {QStringLiteral("alpha"), QStringLiteral("beta")});
        if (c.stored)
            fixture.defaults->setValue(QStringLiteral("defaultCaptureFolderID"), QString::fromUtf8(c.stored));
        LibrarySession &session = fixture.make(true);
        EXPECT_TRUE(session.frames().isEmpty());
        // Two connected folders make three: the unsorted folder comes first, then the stored ones
        // in their order. All are restoring, and no frames are loaded yet.
        ASSERT_EQ(session.folders().size(), 3);
        EXPECT_EQ(session.folders().at(0).id, QStringLiteral("unsorted"));
        EXPECT_EQ(session.folders().at(2).name, QStringLiteral("BETA"));
        for (const auto &folder : session.folders())
            EXPECT_EQ(folder.status, model::FolderStatus::restoring());
        EXPECT_TRUE(session.restoringConnections());
        EXPECT_TRUE(session.hasActiveWrites());
        EXPECT_EQ(session.destination(), Destination::unsorted());
        EXPECT_EQ(session.defaultCaptureFolderID(), QString::fromUtf8(c.expected));
        // The key exists if it was stored before or rewritten now, so in the first case it must
        // still be absent.
        EXPECT_EQ(fixture.defaults->hasStoredValue(QStringLiteral("defaultCaptureFolderID")), c.rewritten || c.stored);
        if (c.rewritten) {
            EXPECT_EQ(fixture.defaults->stringValue(QStringLiteral("defaultCaptureFolderID")), QStringLiteral("unsorted"));
        }
    }
}

// Browsing state.

QString runJq(const QString &filter, const QString &file)
{
    QProcess jq;
    jq.start(QStringLiteral("jq"), {QStringLiteral("-r"), filter, file});
    jq.waitForFinished(30000);
    return QString::fromUtf8(jq.readAllStandardOutput()).trimmed();
}

TEST(BrowsingState, destinationsRememberTheirViewStateAcrossRelaunch)
{
    SessionFixture fixture;
    storeConnections(*fixture.defaults, {QStringLiteral("alpha")});
    {
        LibrarySession &session = fixture.make(true);
        FrameList alphaFrames = frames(5);
        // Puts the five frames into the folder that is opened next, since the view state below
        // names some of them.
        for (auto &item : alphaFrames)
            item.folderID = QStringLiteral("alpha");
        session.setFrames(alphaFrames);
        const auto folderA = Destination::folder(QStringLiteral("alpha"));
        session.setDestination(folderA);
        // The argument is the destination just left; the new one is already set. The view state
        // written from here on belongs to the alpha folder.
        session.changeDestination(Destination::unsorted());
        session.setFocusedID(QStringLiteral("f000002"));
        session.setSelected({QStringLiteral("f000002"), QStringLiteral("f000003")});
        session.setAnchorID(QStringLiteral("f000002"));
        session.setCollapsed({QStringLiteral("video")});
        session.setScrollOffset(240);
        session.setSort(model::FrameSort::newest);

        session.setDestination(Destination::recents());
        // Leaving alpha puts its state away. Recents has none yet, so it starts with no selection,
        // offset 0 and source order.
        session.changeDestination(folderA);
        EXPECT_TRUE(session.selected().isEmpty());
        EXPECT_EQ(session.scrollOffset(), 0);
        EXPECT_EQ(session.sort(), model::FrameSort::source);

        const QUuid token = session.scrollRestoreToken();
        // An open preview is not part of the remembered state and must be closed by the return to
        // alpha.
        session.setPreviewID(QStringLiteral("f000001"));
        session.setDestination(folderA);
        session.changeDestination(Destination::recents());
        EXPECT_EQ(session.focusedID(), QStringLiteral("f000002"));
        EXPECT_EQ(session.selected().size(), 2);
        EXPECT_EQ(session.anchorID(), QStringLiteral("f000002"));
        EXPECT_EQ(session.collapsed(), library::IdSet{QStringLiteral("video")});
        // The offset comes back as a restore request, not as the current scroll offset, and the
        // new token marks it as a fresh one.
        EXPECT_EQ(session.scrollRestoreOffset(), 240);
        EXPECT_NE(session.scrollRestoreToken(), token);
        EXPECT_EQ(session.sort(), model::FrameSort::newest);
        EXPECT_FALSE(session.previewID());
        EXPECT_EQ(session.imageZoom(), 0);
        // The jq command reads the file itself, so the values must be on disk first.
        fixture.defaults->flush();
    }
    const QString file = fixture.defaults->filePath();
    // The stored state is the model's JSON as a data value.
    const QString raw = runJq(QStringLiteral(".browsingSession"), file);
    ASSERT_FALSE(raw.isEmpty());
    QFile decoded(fixture.directory.path() + QStringLiteral("/browsing.json"));
    ASSERT_TRUE(decoded.open(QIODevice::WriteOnly));
    // The assertion on the raw entry has already stopped the test if nothing was stored, so the
    // value is dereferenced directly. Writing the decoded bytes to their own file lets jq read the
    // inner JSON.
    decoded.write(*fixture.defaults->dataValue(QStringLiteral("browsingSession")));
    decoded.close();
    // Turning the destination into text lets the check look for the folder id without knowing how
    // the value is nested.
    EXPECT_EQ(runJq(QStringLiteral(".destination | tojson"), decoded.fileName()).contains(QStringLiteral("alpha")), true);
    // Walks through all levels, collects each scroll offset and takes the largest. The 240 from
    // alpha wins over smaller ones such as the 0 of recents.
    EXPECT_EQ(runJq(QStringLiteral("[.. | .scrollOffset? // empty] | max"), decoded.fileName()), QStringLiteral("240"));

    // A relaunch opens the folder with its state.
    fixture.session.reset();
    LibrarySession &relaunched = fixture.make(true);
    EXPECT_EQ(relaunched.destination(), Destination::folder(QStringLiteral("alpha")));
    // A restoring session has no frames at first, yet both selected ids are kept and not dropped
    // as unknown.
    EXPECT_EQ(relaunched.selected().size(), 2);
    EXPECT_EQ(relaunched.scrollRestoreOffset(), 240);
}

TEST(BrowsingState, startUpMapsTheStoredDestination)
{
    struct Case
    {
        const char *name;
        std::optional<model::BrowsingRestoration> stored;
        Destination expected;
    };
    // A missing entry and an entry without a destination differ: the first opens unsorted, the
    // second all folders. Recents is kept. A folder destination is kept only while that folder is
    // connected, so "alpha" stays and "gone" becomes all folders.
    const std::vector<Case> cases{
        {"nothingStored", std::nullopt, Destination::unsorted()},
        {"absentDestination", model::BrowsingRestoration{std::nullopt, {}}, Destination::allFolders()},
        {"recentsStays", model::BrowsingRestoration{Destination::recents(), {}}, Destination::recents()},
        {"connectedFolderStays", model::BrowsingRestoration{Destination::folder(QStringLiteral("alpha")), {}},
         Destination::folder(QStringLiteral("alpha"))},
        {"folderNoLongerConnected", model::BrowsingRestoration{Destination::folder(QStringLiteral("gone")), {}},
         Destination::allFolders()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture fixture;
        storeConnections(*fixture.defaults, {QStringLiteral("alpha")});
        // Stored before the session is made, since the destination is chosen during startup.
        if (c.stored)
            fixture.defaults->setValue(QStringLiteral("browsingSession"), model::encodeBrowsingRestoration(*c.stored));
        EXPECT_EQ(fixture.make(true).destination(), c.expected);
    }

    SessionFixture undecodable;
    undecodable.defaults->setValue(QStringLiteral("browsingSession"), QByteArray("{not json"));
    // Bytes that cannot be decoded count as nothing stored, and starting up does not overwrite
    // them.
    EXPECT_EQ(undecodable.make(true).destination(), Destination::unsorted());
    EXPECT_EQ(undecodable.defaults->dataValue(QStringLiteral("browsingSession")), QByteArray("{not json"));
}

TEST(BrowsingState, scheduledSavesCoalesceAndFixtureSessionsWriteNothing)
{
    SessionFixture fixture;
    LibrarySession &session = fixture.make(true);
    // Ten saves are asked for, 20 ms apart, the last at 180 ms. At 200 ms nothing has been
    // written; at 480 ms, 300 ms after the last request, the state is stored and no sleep remains.
    for (int i = 0; i < 10; ++i) {
        session.setScrollOffset(i);
        session.scheduleSave();
        fixture.clock.advance(20ms);
    }
    EXPECT_FALSE(fixture.defaults->hasStoredValue(QStringLiteral("browsingSession")));
    fixture.clock.advance(280ms);
    EXPECT_TRUE(fixture.defaults->hasStoredValue(QStringLiteral("browsingSession")));
    EXPECT_EQ(fixture.clock.pendingSleeps(), 0);

    SessionFixture fixtureMode;
    LibrarySession &inert = fixtureMode.make(false);
    // Without persistence not even a timer is started, and the direct save below writes nothing
    // either.
    inert.scheduleSave();
    EXPECT_EQ(fixtureMode.clock.pendingSleeps(), 0);
    inert.saveBrowsingState();
    EXPECT_FALSE(fixtureMode.defaults->hasStoredValue(QStringLiteral("browsingSession")));
}

TEST(BrowsingState, searchDetourRestoresFocusAndScroll)
{
    SessionFixture fixture;
    LibrarySession &session = fixture.make();
    session.setFocusedID(QStringLiteral("f000004"));
    session.setScrollOffset(80);

    session.setQuery(QStringLiteral("F"));
    // The argument is the query before the change. Going from an empty query to "F" is the moment
    // when focus f000004 and offset 80 are remembered.
    session.searchChanged(QString());
    session.setFocusedID(QStringLiteral("f000001"));
    session.setScrollOffset(0);
    session.setQuery(QStringLiteral("Fr"));
    // Both queries are non-empty here, so the remembered place must not be replaced by focus
    // f000001 and offset 0.
    session.searchChanged(QStringLiteral("F"));

    const QUuid token = session.scrollRestoreToken();
    session.setQuery(QString());
    // Clearing the query ends the detour: the old focus returns at once, and the offset of 80 is
    // handed over as a restore request with a new token.
    session.searchChanged(QStringLiteral("Fr"));
    EXPECT_EQ(session.focusedID(), QStringLiteral("f000004"));
    EXPECT_EQ(session.scrollRestoreOffset(), 80);
    EXPECT_NE(session.scrollRestoreToken(), token);
    EXPECT_EQ(session.scrollOffset(), 0) << "the grid reports the offset after scrolling";
}

TEST(BrowsingState, focusOutsideTheNewDestinationMovesToItsFirstFrame)
{
    SessionFixture fixture;
    FrameList sample = frames(3);
    // Only the last frame is in the second folder, so it is also the first frame shown there.
    sample[2].folderID = QStringLiteral("inspiration");
    LibrarySession &session = fixture.make(false, sample);
    session.setFocusedID(QStringLiteral("f000000"));
    const auto previous = session.destination();
    session.setDestination(Destination::folder(QStringLiteral("inspiration")));
    // The new destination has no remembered state, so focus starts absent.
    session.changeDestination(previous);
    EXPECT_FALSE(session.focusedID());
    session.setFocusedID(QStringLiteral("f000000"));
    session.setDestination(Destination::folder(QStringLiteral("inspiration")));
    // Here the old and the new destination are the same folder, and the focus is on f000000, which
    // that folder does not show. It therefore moves to f000002, whereas an absent focus, as above,
    // stays absent.
    session.changeDestination(Destination::folder(QStringLiteral("inspiration")));
    EXPECT_EQ(session.focusedID(), QStringLiteral("f000002"));
}

} // namespace
