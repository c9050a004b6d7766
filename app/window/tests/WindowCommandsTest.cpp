// The window's command routing over a fake library: the guards every command
// shares, each command's own availability, what running it does, the zoom
// steps and the share check.
#include "app/window/WindowCommands.h"

#include "app/preferences/Preferences.h"
#include "app/window/LibraryWindowState.h"
#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"
#include <QTest>

#include "FakeWindowSession.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

using preferences::ShortcutCommand;
using windowtests::FakeWindowSession;
using windowtests::folder;
using windowtests::frame;

// The members are public because the guard functions reach them through a WindowCommandsTest
// reference. A test body belongs to a derived class, which may not use protected members through a
// reference to the base.
class WindowCommandsTest : public ::testing::Test
{
public:
    WindowCommandsTest()
    {
        // A window in which every command can run.
        model::FrameItem a = frame("a", "https://video.example/watch?v=1");
        a.provenance = model::FrameProvenance{};
        // This ID is the key into session.copies below. Compare needs the ID and more than one
        // copy under it, so dropping either the provenance or the second copy makes it
        // unavailable.
        a.provenance->captureID = "cap";
        session.shown = {{"a", a}, {"b", frame("b", "https://video.example/watch?v=2")}};
        session.action = {"a", "b"};
        // The baseline has a previewed frame, so tests start in the viewer. Those about the grid
        // reset preview first.
        session.preview = "a";
        session.current = folder("photos", model::FolderStatus::ready());
        session.folderList = {folder("unsorted"), folder("photos"), folder("other")};
        session.movable = {"other"};
        session.copies = {{"cap", {a, frame("a2")}}};
        // These callbacks read the fixture's fields on each call, so a test can flip a flag
        // without building the commands again.
        services.feedbackAvailable = [this] { return feedback; };
        services.interactionEnabled = [this] { return interaction; };
        services.captureBusy = [this] { return captureBusy; };
        services.recordingShortcut = [this] { return recording; };
        // The action callbacks append to one log, which lets a test compare the order of calls as
        // well as their presence.
        services.capture = [this] { log.append("capture"); };
        services.openSettings = [this] { log.append("settings"); };
        services.openFeedback = [this] { log.append("openFeedback"); };
        services.markFeedbackFromKeyboard = [this] { log.append("keyboardEntry"); };
        services.reveal = [this](const QList<QUrl> &urls) {
            QStringList texts;
            for (const QUrl &url : urls)
                texts.append(url.toString());
            log.append("reveal " + texts.join(' '));
        };
        // Stands in for the check on disk, as the frames' default paths under /library are not
        // created here. ShareChecksTheRealFiles removes this callback.
        services.filesReadable = [this](const QStringList &) { return filesReadable; };
        commands = std::make_unique<window::WindowCommands>(session, state, services);
    }

    // The order of these members matters: the defaults need the folder's path, the preferences
    // need the defaults and the state needs the preferences. They are initialized from top to
    // bottom.
    testsupport::TemporaryDirectory folderOnDisk;
    platform::UserDefaults defaults{folderOnDisk.filePath("defaults.json")};
    preferences::Preferences preferences{defaults};
    // The clock stands still at 100 seconds, so deadlines derived from it can be compared with
    // fixed numbers.
    window::LibraryWindowState state{preferences, [] { return 100.0; }};
    FakeWindowSession session;
    window::WindowServices services;
    bool feedback = true;
    bool interaction = true;
    bool captureBusy = false;
    bool recording = false;
    bool filesReadable = true;
    QStringList log;
    // Declared last so that it is destroyed first, while the session and the state it was built on
    // still exist.
    std::unique_ptr<window::WindowCommands> commands;
};

TEST_F(WindowCommandsTest, EveryCommandButFeedbackWaitsForTheWindowToBeFree)
{
    struct Guard
    {
        const char *name;
        std::function<void(WindowCommandsTest &)> apply;
    };
    const std::vector<Guard> guards{
        {"interaction disabled", [](auto &t) { t.interaction = false; }},
        {"delete confirmation", [](auto &t) { t.session.deleteConfirmation = true; }},
        {"folder picker", [](auto &t) { t.session.folderPicker = true; }},
        {"copies comparison", [](auto &t) { t.session.comparison = "cap"; }},
        {"move sheet", [](auto &t) { t.state.setChoosingMoveDestination(true); }},
        {"share picker", [](auto &t) { t.state.setShareURLs(QList<QUrl>{}); }},
        {"share being prepared", [](auto &t) { t.state.setPreparingShare(true); }},
        {"notice", [](auto &t) { t.session.noticeText = "Refused."; }},
    };
    // Shows that these commands can run before a guard is applied. Without this, a window that
    // refused everything would pass the loop below.
    for (const ShortcutCommand command : {ShortcutCommand::settings, ShortcutCommand::info, ShortcutCommand::zoomIn,
                                          ShortcutCommand::favorite, ShortcutCommand::compare})
        ASSERT_TRUE(commands->canRun(command)) << qPrintable(preferences::toString(command));
    for (const Guard &guard : guards) {
        guard.apply(*this);
        // One expression covers both sides: feedback must stay available under each guard and the
        // other commands must not.
        for (const ShortcutCommand command : preferences::allShortcutCommands)
            EXPECT_EQ(commands->canRun(command), command == ShortcutCommand::feedback)
                << guard.name << ": " << qPrintable(preferences::toString(command));
        // A guard is only a function, so the loop cannot tell what it changed and resets
        // everything. A leftover would keep the window blocked and hide a later guard that does
        // not work.
        interaction = true;
        session.deleteConfirmation = session.folderPicker = false;
        session.comparison.reset();
        session.noticeText.reset();
        state.setChoosingMoveDestination(false);
        // Only nullopt means that no share picker is open. The guard above sets an empty list, and
        // that already blocks the commands.
        state.setShareURLs(std::nullopt);
        state.setPreparingShare(false);
    }
    // Feedback ignores the shared guards but still depends on its own service flag.
    feedback = false;
    EXPECT_FALSE(commands->canRun(ShortcutCommand::feedback));
}

// The setup changes the baseline session for one row. An empty setup checks the command in the
// viewer as the fixture leaves it.
struct Availability
{
    const char *name;
    ShortcutCommand command;
    std::function<void(FakeWindowSession &)> setup;
    bool available;
};

TEST_F(WindowCommandsTest, EachCommandHasItsOwnRule)
{
    using Kind = model::FolderStatus;
    const std::vector<Availability> rows{
        {"find in the viewer", ShortcutCommand::find, [](auto &) {}, false},
        {"find in the grid", ShortcutCommand::find, [](auto &s) { s.preview.reset(); }, true},
        {"favorites filter in the viewer", ShortcutCommand::favoritesFilter, [](auto &) {}, false},
        {"clear filters in the grid", ShortcutCommand::clearFilters, [](auto &s) { s.preview.reset(); }, true},
        {"filmstrip in the viewer", ShortcutCommand::filmstrip, [](auto &) {}, true},
        {"filmstrip in the grid", ShortcutCommand::filmstrip, [](auto &s) { s.preview.reset(); }, false},
        {"actual size for a frame gone from the snapshot", ShortcutCommand::actualSize,
         [](auto &s) { s.shown.remove("a"); }, false},
        {"refresh while indexing", ShortcutCommand::refreshFolder,
         [](auto &s) { s.current->status = Kind::indexing(); }, false},
        {"refresh a failed folder", ShortcutCommand::refreshFolder,
         [](auto &s) { s.current->status = Kind::failed("Gone."); }, true},
        {"refresh a sample folder", ShortcutCommand::refreshFolder, [](auto &s) { s.current->isSample = true; }, false},
        {"refresh without a folder", ShortcutCommand::refreshFolder, [](auto &s) { s.current.reset(); }, false},
        {"reconnect the inbox", ShortcutCommand::reconnectFolder, [](auto &s) { s.current = folder("unsorted"); },
         false},
        {"remove a sample folder", ShortcutCommand::removeFolder,
         [](auto &s) { s.current = folder("interior", Kind::ready(), true, false); }, false},
        {"remove an unavailable folder", ShortcutCommand::removeFolder,
         [](auto &s) { s.current->status = Kind::unavailable(); }, true},
        {"reveal a folder without a location", ShortcutCommand::revealFolder,
         [](auto &s) { s.current = folder("interior", Kind::ready(), true, false); }, false},
        {"zoom in an unavailable folder", ShortcutCommand::zoomIn,
         [](auto &s) { s.current->status = Kind::unavailable(); }, false},
        {"zoom in All folders", ShortcutCommand::zoomIn, [](auto &s) { s.current.reset(); }, true},
        {"trash in a failed folder", ShortcutCommand::trash, [](auto &s) { s.current->status = Kind::failed("x"); },
         false},
        {"sidebar in a failed folder", ShortcutCommand::sidebar,
         [](auto &s) { s.current->status = Kind::failed("x"); }, true},
        {"trash refused by the policy", ShortcutCommand::trash, [](auto &s) { s.trashAllowed = false; }, false},
        {"favorite refused", ShortcutCommand::favorite, [](auto &s) { s.favoriteAllowed = false; }, false},
        {"favorite while restoring", ShortcutCommand::favorite, [](auto &s) { s.restoring = true; }, false},
        {"favorite without frames", ShortcutCommand::favorite, [](auto &s) { s.action.clear(); }, false},
        {"compare a single copy", ShortcutCommand::compare, [](auto &s) { s.copies["cap"].removeLast(); }, false},
        {"compare without provenance", ShortcutCommand::compare,
         [](auto &s) { s.shown["a"].provenance.reset(); }, false},
        {"reveal a sample frame", ShortcutCommand::revealFrame, [](auto &s) { s.shown["b"].isSample = true; }, false},
        {"share a sample frame", ShortcutCommand::share, [](auto &s) { s.shown["b"].isSample = true; }, true},
        {"share an unreadable frame", ShortcutCommand::share, [](auto &s) { s.unreadable = {"b"}; }, false},
        {"reveal an unreadable frame", ShortcutCommand::revealFrame, [](auto &s) { s.unreadable = {"b"}; }, false},
        {"move while writing", ShortcutCommand::move, [](auto &s) { s.activeWrites = true; }, false},
        {"move with no target folder", ShortcutCommand::move, [](auto &s) { s.movable.clear(); }, false},
        {"move into a new folder only", ShortcutCommand::move,
         [](auto &s) {
             // The row before shows that an empty movable list alone refuses the move. Permission
             // to add a folder is enough to allow it again.
             s.movable.clear();
             s.addFolderAllowed = true;
         },
         true},
        {"source of file URLs", ShortcutCommand::source,
         [](auto &s) {
             // Both acting frames get a scheme other than a web one, so no source is left to open.
             // The last row changes only frame a, and the web page of frame b keeps the command
             // available.
             s.shown["a"].sourceURL = model::Url::fromString("file:///etc/passwd");
             s.shown["b"].sourceURL = model::Url::fromString("javascript:alert(1)");
         },
         false},
        {"source with user information", ShortcutCommand::source,
         [](auto &s) {
             // In this address the part before the @ is user information and the real host is
             // evil.example. Frame b loses its source so that this address alone decides.
             s.shown["a"].sourceURL = model::Url::fromString("https://bank.example@evil.example/");
             s.shown["b"].sourceURL.reset();
         },
         false},
        {"source with one web page", ShortcutCommand::source,
         [](auto &s) { s.shown["a"].sourceURL = model::Url::fromString("file:///tmp/x"); }, true},
    };
    for (const Availability &row : rows) {
        // The copy is assigned back into the same object because the commands were built on it.
        // Each row thus starts from the baseline, whatever the row before removed.
        FakeWindowSession saved = session;
        row.setup(session);
        EXPECT_EQ(commands->canRun(row.command), row.available) << row.name;
        session = saved;
    }
}

TEST_F(WindowCommandsTest, RunningACommandCallsItsOperationOnce)
{
    struct Row
    {
        ShortcutCommand command;
        QStringList sessionCalls;
        QStringList services;
    };
    // The favorites filter is refused in the viewer, so the preview has to go before the rows run.
    // Frame a is focused instead.
    session.preview.reset();
    session.focused = "a";
    // Both lists are compared for each row, so a command that also calls something on the other
    // side fails. Order counts too: feedback has to mark the keyboard entry before it opens.
    const std::vector<Row> rows{
        {ShortcutCommand::capture, {}, {"capture"}},
        {ShortcutCommand::settings, {}, {"settings"}},
        {ShortcutCommand::feedback, {}, {"keyboardEntry", "openFeedback"}},
        {ShortcutCommand::addFolder, {"addFolder"}, {}},
        {ShortcutCommand::favoritesFilter, {"changeFavoritesFilter 1"}, {}},
        {ShortcutCommand::clearFilters, {"clearFilters"}, {}},
        {ShortcutCommand::favorite, {"favorite a,b"}, {}},
        {ShortcutCommand::source, {"openSource a", "openSource b"}, {}},
        {ShortcutCommand::trash, {"requestDelete a,b"}, {}},
        {ShortcutCommand::compare, {"compareCopies a"}, {}},
        {ShortcutCommand::revealFrame, {}, {"reveal file:///library/a.png file:///library/b.png"}},
        {ShortcutCommand::refreshFolder, {"refreshFolder photos"}, {}},
        {ShortcutCommand::reconnectFolder, {"reconnectFolder photos"}, {}},
        {ShortcutCommand::removeFolder, {"removeFolder photos"}, {}},
        {ShortcutCommand::revealFolder, {}, {"reveal file:///library/photos"}},
    };
    for (const Row &row : rows) {
        commands->run(row.command);
        EXPECT_EQ(session.takeCalls(), row.sessionCalls) << qPrintable(preferences::toString(row.command));
        // Emptying the log while reading it keeps one row's entries out of the next comparison.
        EXPECT_EQ(std::exchange(log, {}), row.services) << qPrintable(preferences::toString(row.command));
    }

    // Move comes after the loop because it only opens the choice of a destination, and while that
    // is open the other commands cannot run.
    commands->run(ShortcutCommand::move);
    EXPECT_TRUE(state.choosingMoveDestination());
    EXPECT_EQ(state.pendingMoveIDs(), (QSet<QString>{"a", "b"}));
}

// Recording silences feedback as well, although feedback passes the shared guards. Both ways in
// are tried, run() and the menu's actions. The info flag is checked separately because that
// command changes only the state and would leave no trace in the logs.
TEST_F(WindowCommandsTest, NothingRunsWhileAShortcutIsRecorded)
{
    recording = true;
    const preferences::FrameActions actions = commands->frameActions();
    for (const ShortcutCommand command : preferences::allShortcutCommands) {
        commands->run(command);
        actions.run(command);
    }
    EXPECT_TRUE(session.calls.isEmpty());
    EXPECT_TRUE(log.isEmpty());
    EXPECT_FALSE(state.infoPresented());
}

// run() checks availability itself, so a caller that did not ask canRun() first causes nothing.
// Capture is stopped by a service flag here and trash by the session.
TEST_F(WindowCommandsTest, AnUnavailableCommandDoesNothing)
{
    captureBusy = true;
    session.trashAllowed = false;
    commands->run(ShortcutCommand::capture);
    commands->run(ShortcutCommand::trash);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(session.calls.isEmpty());
}

TEST_F(WindowCommandsTest, OpenSourceFromTheDockOpensOnlyTheShownFrame)
{
    // Two frames are in action, but the dock's request concerns the previewed one only. The source
    // command opens both in the same situation.
    commands->perform(window::FrameShortcut::openSource);
    EXPECT_EQ(session.takeCalls(), QStringList{"openSource a"});

    // A source the browser must not get is not handed on.
    session.shown["a"].sourceURL = model::Url::fromString("javascript:alert(1)");
    commands->perform(window::FrameShortcut::openSource);
    EXPECT_TRUE(session.takeCalls().isEmpty());

    // Frame a gets a web address again, so the folder's status is the only reason left for doing
    // nothing.
    session.current->status = model::FolderStatus::unavailable();
    session.shown["a"].sourceURL = model::Url::fromString("https://video.example/");
    commands->perform(window::FrameShortcut::openSource);
    EXPECT_TRUE(session.takeCalls().isEmpty());
}

TEST_F(WindowCommandsTest, InfoAndFilmstripToggle)
{
    // The signal carries the new visibility, so the spy's argument must agree with the stored
    // preference.
    QSignalSpy animated(commands.get(), &window::WindowCommands::filmstripToggled);
    commands->run(ShortcutCommand::info);
    EXPECT_TRUE(state.infoPresented());
    commands->run(ShortcutCommand::filmstrip);
    EXPECT_TRUE(preferences.filmstripVisible());
    ASSERT_EQ(animated.size(), 1);
    EXPECT_TRUE(animated.at(0).at(0).toBool());

    // Without a preview the dock's filmstrip request does nothing.
    session.preview.reset();
    session.focused = "a";
    commands->perform(window::FrameShortcut::filmstrip);
    EXPECT_TRUE(preferences.filmstripVisible());
}

TEST_F(WindowCommandsTest, SidebarCommandShowsASidebarHiddenForTheViewer)
{
    // The preference says visible while the automatic hiding overrides it. The first run therefore
    // only lifts the hiding; flipping the preference would have kept the sidebar away.
    ASSERT_TRUE(preferences.sidebarVisible());
    state.setAutomaticallyHidden(true);
    commands->run(ShortcutCommand::sidebar);
    EXPECT_TRUE(state.sidebarShown());
    EXPECT_FALSE(state.automaticallyHidden());
    EXPECT_EQ(state.motionContext().sidebarTargetVisible, true);
    // The clock's fixed 100 plus 0.65 seconds.
    EXPECT_DOUBLE_EQ(state.motionContext().deadline, 100.65);

    // With no automatic hiding left, the second run does flip the preference. The generation
    // stands at 2 after the two runs.
    commands->run(ShortcutCommand::sidebar);
    EXPECT_FALSE(preferences.sidebarVisible());
    EXPECT_EQ(state.motionContext().generation, 2);
}

struct GridZoomCase
{
    const char *name;
    double before;
    ShortcutCommand command;
    double after;
};

// A step is 0.1 within 0.6 to 3.0: 2.95 would reach 3.05 and stops at 3.0, and 0.65 would reach
// 0.55 and stops at 0.6. A stored value outside the range is never pulled back by a step in the
// opposite direction, so zooming in from 5 keeps 5 instead of dropping to 3, while zooming out
// gives 4.9.
TEST_F(WindowCommandsTest, GridZoomSteps)
{
    session.preview.reset();
    const std::vector<GridZoomCase> cases{
        {"in to the top", 2.95, ShortcutCommand::zoomIn, 3.0},
        {"out to the bottom", 0.65, ShortcutCommand::zoomOut, 0.6},
        {"fit", 2.2, ShortcutCommand::fit, 1.0},
        {"in from a stored 5 keeps 5", 5.0, ShortcutCommand::zoomIn, 5.0},
        {"out from a stored 5", 5.0, ShortcutCommand::zoomOut, 4.9},
        {"out from a stored 0.3 keeps 0.3", 0.3, ShortcutCommand::zoomOut, 0.3},
    };
    for (const GridZoomCase &row : cases) {
        preferences.setGridZoom(row.before);
        commands->run(row.command);
        EXPECT_NEAR(preferences.gridZoom(), row.after, 1e-9) << row.name;
    }
}

// A zoom of 0 means fitted; the scale in use is then the one in fitted.
struct ImageZoomCase
{
    const char *name;
    double zoom;
    double fitted;
    ShortcutCommand command;
    double after;
};

// A step multiplies or divides by 1.25. From fitted, 0.5 * 1.25 gives 0.625. The bottom is 0.05,
// so 0.06 / 1.25 = 0.048 is raised to it. The top is 8 or the fitted scale if that is larger: 7 *
// 1.25 = 8.75 stops at 8, but 10 * 1.25 = 12.5 stops at 12 when the fit is 12. From 9 with a fit
// of 1 the limit of 8 would lower the zoom, so 9 stays.
TEST_F(WindowCommandsTest, ViewerZoomSteps)
{
    const std::vector<ImageZoomCase> cases{
        {"in from fitted starts at the fitted scale", 0, 0.5, ShortcutCommand::zoomIn, 0.625},
        {"out to the bottom", 0.06, 0.5, ShortcutCommand::zoomOut, 0.05},
        {"in to the top", 7, 0.5, ShortcutCommand::zoomIn, 8},
        {"in beyond 8 when the fit is larger", 10, 12, ShortcutCommand::zoomIn, 12},
        {"in from above the top never lowers", 9, 1, ShortcutCommand::zoomIn, 9},
        {"in from a fit of 0", 0, 0, ShortcutCommand::zoomIn, 0.05},
        {"actual size", 0.3, 0.5, ShortcutCommand::actualSize, 1},
    };
    for (const ImageZoomCase &row : cases) {
        session.zoom = row.zoom;
        session.fitted = row.fitted;
        commands->run(row.command);
        EXPECT_NEAR(session.zoom, row.after, 1e-9) << row.name;
    }

    // Writes happen only when the value changes.
    session.takeCalls();
    session.zoom = 1;
    commands->run(ShortcutCommand::actualSize);
    session.zoom = 9;
    session.fitted = 1;
    commands->run(ShortcutCommand::zoomIn);
    EXPECT_TRUE(session.takeCalls().isEmpty());

    // Fit always asks the session to fit, but writes the zoom only when it is not 0 yet. Two runs
    // thus give two requests and a single write.
    session.zoom = 2;
    commands->run(ShortcutCommand::fit);
    EXPECT_EQ(session.fitRequests, 1);
    EXPECT_EQ(session.zoom, 0);
    commands->run(ShortcutCommand::fit);
    EXPECT_EQ(session.fitRequests, 2);
    EXPECT_EQ(session.takeCalls(), QStringList{"setImageZoom 0"});
}

TEST_F(WindowCommandsTest, MenuActionsFollowTheGridFocus)
{
    session.preview.reset();
    // The actions are fetched once and used throughout, so the focus and the interaction flag must
    // be read when an action runs, not when the set is made.
    preferences::FrameActions actions = commands->frameActions();
    actions.selectAll();
    actions.clearSelection();
    EXPECT_TRUE(session.takeCalls().isEmpty());
    state.setGridKeyboardFocus(true);
    actions.selectAll();
    actions.clearSelection();
    actions.copy();
    EXPECT_EQ(session.takeCalls(), (QStringList{"selectAllFrames", "clearSelection", "copyFrames"}));
    interaction = false;
    actions.copy();
    EXPECT_TRUE(session.takeCalls().isEmpty());
}

TEST_F(WindowCommandsTest, ShareHandsOverReadableFilesOnly)
{
    // The result arrives later through this signal, so the spy has to exist before the command
    // runs. qWaitFor keeps the event loop going and returns as soon as the count is reached; 30
    // seconds is only the upper limit.
    QSignalSpy prepared(commands.get(), &window::WindowCommands::sharePrepared);
    commands->run(ShortcutCommand::share);
    EXPECT_TRUE(state.preparingShare());
    // A share in preparation blocks the next one, so two checks cannot overlap.
    EXPECT_FALSE(commands->canRun(ShortcutCommand::share));
    ASSERT_TRUE(QTest::qWaitFor([&] { return prepared.size() == 1; }, 30000));
    EXPECT_FALSE(state.preparingShare());
    ASSERT_TRUE(state.shareURLs());
    EXPECT_EQ(state.shareURLs()->size(), 2);
    EXPECT_EQ(session.usageOperations, 1);
    EXPECT_TRUE(state.shareUsage());

    // A sample frame is shared without a usage operation.
    state.setShareURLs(std::nullopt);
    // Only frame b becomes a sample, yet the count stays at 1: one sample among the frames is
    // enough to leave out the usage operation.
    session.shown["b"].isSample = true;
    commands->run(ShortcutCommand::share);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prepared.size() == 2; }, 30000));
    EXPECT_TRUE(state.shareURLs());
    EXPECT_EQ(session.usageOperations, 1);

    // An unreadable file explains itself and shares nothing.
    state.setShareURLs(std::nullopt);
    // The picker's list was cleared above because an open picker would have blocked this third
    // run.
    filesReadable = false;
    commands->run(ShortcutCommand::share);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prepared.size() == 3; }, 30000));
    EXPECT_FALSE(state.shareURLs());
    EXPECT_EQ(session.noticeText, window::WindowCommands::unavailableFilesNotice());
}

TEST_F(WindowCommandsTest, ShareChecksTheRealFiles)
{
    // Without the callback the commands look at the disk themselves. They are built again so that
    // they receive the changed services.
    services.filesReadable = nullptr;
    commands = std::make_unique<window::WindowCommands>(session, state, services);
    const QString present = folderOnDisk.filePath("a.png");
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    session.shown["a"].url = model::Url::fromLocalFile(present);
    // One missing file is enough to stop the whole share, even though a.png exists.
    session.shown["b"].url = model::Url::fromLocalFile(folderOnDisk.filePath("missing.png"));
    QSignalSpy prepared(commands.get(), &window::WindowCommands::sharePrepared);
    commands->run(ShortcutCommand::share);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prepared.size() == 1; }, 30000));
    EXPECT_FALSE(state.shareURLs());

    // The refusal left a notice, and a notice blocks every command but feedback. It has to be
    // cleared before the second share can start.
    session.noticeText.reset();
    session.action = {"a"};
    commands->run(ShortcutCommand::share);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prepared.size() == 2; }, 30000));
    EXPECT_EQ(state.shareURLs(), (QList<QUrl>{QUrl::fromLocalFile(present)}));
}

} // namespace
