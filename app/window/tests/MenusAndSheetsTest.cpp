// The toolbar's Filter and More menus, the move sheet and the rename sheet's
// name rules.
#include "app/window/FolderSheets.h"
#include "app/window/LibraryMenus.h"

#include "app/library/tests/SessionFixture.h"
#include "app/storage/CatalogError.h"
#include "app/window/LibraryWindowSession.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include "FakeWindowSession.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cerrno>
#include <exception>
#include <system_error>

namespace {

using window::MenuEntry;

// Checks the entries of the Filter and More menus, the move sheet and the rename sheet as plain
// data, then the session rules that decide whether frames may be trashed, put in a new folder or
// marked as favorites. The menu tests read titles and flags from a tree of MenuEntry values and
// call choose as a click would, then look at the library. The move sheet runs on a fake session
// whose folders and permissions are set directly, while the session rules run on a real library.
// Entries keep the state they were built with, so a test builds them again after changing the
// library.
QStringList titles(const QList<MenuEntry> &entries)
{
    QStringList list;
    for (const MenuEntry &entry : entries)
        list.append(entry.kind == MenuEntry::Kind::separator ? QStringLiteral("—") : entry.title);
    return list;
}

// Returns the first entry with this title, by reference into the given list, so the list must
// outlive its use. A missing title throws, which fails the test at once instead of reading an
// entry that isn't there.
const MenuEntry &named(const QList<MenuEntry> &entries, const QString &title)
{
    for (const MenuEntry &entry : entries)
        if (entry.title == title)
            return entry;
    throw std::runtime_error("no entry");
}

class MenusTest : public ::testing::Test
{
protected:
    static librarytest::FrameList samples()
    {
        librarytest::FrameList frames = librarytest::frames(3);
        for (auto &frame : frames)
            frame.isSample = true;
        return frames;
    }
    library::LibrarySession &library() { return *fixture.session; }

    librarytest::SessionFixture fixture;
    // Calling make here creates the session that library() dereferences, so this has to stay above
    // the window session.
    library::LibrarySession &made = fixture.make(false, samples());
    window::LibraryWindowSession session{library()};
};

TEST_F(MenusTest, FilterMenuEntriesAndSymbol)
{
    // Counts the calls to the handler passed in, which stands for whatever the window does to
    // clear its filters.
    int cleared = 0;
    auto entries = window::LibraryFilterMenu::entries(library(), false, [&] { ++cleared; });
    EXPECT_EQ(titles(entries), (QStringList{"Sort", "—", "Favorites only", "Source", "Folder", "Date added",
                                            "Aspect ratio", "—", "Clear filters"}));
    EXPECT_EQ(titles(named(entries, "Sort").children), (QStringList{"Video timeline", "Newest first", "Oldest first"}));
    EXPECT_EQ(titles(named(entries, "Date added").children),
              (QStringList{"Any date", "Today", "Past 7 days", "Past 30 days"}));
    EXPECT_EQ(titles(named(entries, "Aspect ratio").children),
              (QStringList{"Any aspect ratio", "Landscape", "Portrait", "Square", "Widescreen"}));
    const QList<MenuEntry> folders = named(entries, "Folder").children;
    // One entry for all folders and at least one real folder; the test uses the entry at index 1
    // further down.
    ASSERT_GE(folders.size(), 2);
    EXPECT_EQ(folders.first().title, "All folders");
    EXPECT_TRUE(folders.first().checked);
    EXPECT_EQ(window::LibraryFilterMenu::symbol(library()), "line.3.horizontal.decrease");

    // A folder other than the first entry turns the filled symbol on; Clear filters always runs.
    folders.at(1).choose();
    // The menu is one ahead of the library, because All folders takes index 0: menu entry 1 is
    // library folder 0.
    EXPECT_EQ(library().filters().folderID, library().folders().at(0).id);
    EXPECT_EQ(window::LibraryFilterMenu::symbol(library()), "line.3.horizontal.decrease.circle.fill");
    named(entries, "Favorites only").choose();
    EXPECT_TRUE(library().filters().favoritesOnly);
    named(entries, "Clear filters").choose();
    EXPECT_EQ(cleared, 1);

    // While the viewer opens or closes, nothing can be chosen.
    for (const MenuEntry &entry : window::LibraryFilterMenu::entries(library(), true, [] {}))
        EXPECT_EQ(entry.enabled, entry.kind == MenuEntry::Kind::separator) << qPrintable(entry.title);
}

TEST_F(MenusTest, MoreMenuForASampleFrame)
{
    // A copy, so the menu's frame doesn't depend on the library's list while entries are chosen.
    const model::FrameItem frame = library().frames().at(0);
    window::LibraryMoreMenu::Context context;
    context.library = &library();
    context.session = &session;
    // Gives the expected title only for exactly one sample frame, so finding Remove Sample in the
    // menu proves that the menu passed this frame and no others.
    context.trashTitle = [](const window::FrameList &frames) {
        return frames.size() == 1 && frames.first().isSample ? QStringLiteral("Remove Sample") : QStringLiteral("?");
    };
    const auto entries = window::LibraryMoreMenu::entries(frame, context);
    EXPECT_EQ(titles(entries), (QStringList{"Copy", "—", "Reveal in File Manager", "Move to Folder", "—",
                                            "Remove Sample"}));
    // Reveal is present but disabled for a sample, so the menu keeps its shape for every check by
    // title.
    EXPECT_FALSE(named(entries, "Reveal in File Manager").enabled);
    EXPECT_TRUE(named(entries, "Remove Sample").enabled);
    EXPECT_TRUE(named(entries, "Remove Sample").destructive);
    // The frame's own folder is refused; a new folder never takes samples.
    const QList<MenuEntry> targets = named(entries, "Move to Folder").children;
    EXPECT_EQ(titles(targets).last(), "Add Folder…");
    EXPECT_FALSE(targets.last().enabled);
    EXPECT_FALSE(named(targets, "Interior").enabled);

    named(entries, "Remove Sample").choose();
    // Choosing the entry only asks for the confirmation; the ids it would delete wait in the
    // library.
    EXPECT_TRUE(library().showDeleteConfirmation());
    EXPECT_EQ(library().deleteIDs(), library::IdSet{frame.id});

    library().setRestoringConnections(true);
    // Built anew, since the entries made above keep the flags from before the restore.
    EXPECT_FALSE(named(window::LibraryMoreMenu::entries(frame, context), "Move to Folder").enabled);
    // Without a frame the menu itself is off.
    EXPECT_FALSE(window::LibraryMoreMenu::enabled(std::nullopt, library()));
}

TEST(MoveDestinationSheet, RowsMoveAndNewFolderChecks)
{
    windowtests::FakeWindowSession fake;
    fake.folderList = {windowtests::folder("unsorted"), windowtests::folder("photos"), windowtests::folder("gone")};
    // Of the three folders only photos accepts frames, so the rows below carry true for it alone.
    fake.movable = {"photos"};
    window::MoveDestinationModel model(fake, {"a", "b", "c"});
    // The wording depends on the number of ids: three give frames, and a single one gives frame.
    EXPECT_EQ(model.explanation(), "Choose a destination for 3 frames.");
    EXPECT_EQ(window::MoveDestinationModel(fake, {"a"}).explanation(), "Choose a destination for 1 frame.");
    EXPECT_EQ(model.rows(), (QList<window::MoveDestinationModel::Row>{
                                {"unsorted", "unsorted", false}, {"photos", "photos", true}, {"gone", "gone", false}}));
    // No choice and a folder that can't take the frames are both refused.
    EXPECT_FALSE(model.moveEnabled(std::nullopt));
    EXPECT_FALSE(model.moveEnabled(QStringLiteral("gone")));

    // Move asks once more: a folder refused meanwhile gets nothing.
    QStringList moved;
    // Notes each folder that the sheet hands on, so a press that returns false can be shown to
    // have moved nothing.
    const auto record = [&](const QString &id) { moved.append(id); };
    EXPECT_TRUE(model.pressMove(QStringLiteral("photos"), record));
    fake.movable.clear();
    EXPECT_FALSE(model.pressMove(QStringLiteral("photos"), record));
    // Two presses but one entry: the second came after photos had stopped accepting frames.
    EXPECT_EQ(moved, QStringList{"photos"});
    fake.activeWrites = true;
    fake.movable = {"photos"};
    // Photos accepts frames again here, so the empty result comes from the running writes alone.
    EXPECT_TRUE(model.eligible().isEmpty());

    // Connecting a new folder needs the frames on disk and a quiet library.
    testsupport::TemporaryDirectory disk;
    // An empty file is enough, because the check needs the file to be there and not its contents.
    QFile file(disk.filePath("a.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    fake.shown = {{"a", windowtests::frame("a")}};
    fake.shown["a"].url = model::Url::fromLocalFile(disk.filePath("a.png"));
    // Made while writes are still active. The same model then gives three different answers, so it
    // must ask the session on each call and not when it is made.
    window::MoveDestinationModel one(fake, {"a"});
    EXPECT_FALSE(one.mayAddFolder());
    // A refusal also puts its reason in the notice; this one is for the busy library, the one
    // below for a file that isn't there.
    EXPECT_EQ(fake.noticeText, window::MoveDestinationModel::busyNotice());
    fake.activeWrites = false;
    EXPECT_TRUE(one.mayAddFolder());
    // Only the path changes, to a file that was never created, so the model has to look at the
    // disk again.
    fake.shown["a"].url = model::Url::fromLocalFile(disk.filePath("missing.png"));
    EXPECT_FALSE(one.mayAddFolder());
    EXPECT_EQ(fake.noticeText, window::MoveDestinationModel::unavailableNotice());
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits or underscores; the two flags are a rename and a capture that are
// already running.
struct RenameCase
{
    const char *name;
    QString proposed;
    bool renaming;
    bool captureBusy;
    bool enabled;
};

class RenameFolderSheet : public ::testing::TestWithParam<RenameCase>
{
};

TEST_P(RenameFolderSheet, RenameIsEnabled)
{
    const RenameCase &c = GetParam();
    // The current name is Trips in each case, which is what makes SameName and OtherCase
    // meaningful.
    EXPECT_EQ(window::RenameFolderRules::renameEnabled(c.proposed, "Trips", c.renaming, c.captureBusy), c.enabled);
}

// White space at the ends is removed before the comparison, so the padded Trips counts as
// unchanged and is refused. The comparison respects case, so trips is a new name and is allowed.
// Holidays passes on its own and is refused as soon as either flag is set.
INSTANTIATE_TEST_SUITE_P(
    Names, RenameFolderSheet,
    ::testing::Values(RenameCase{"NewName", "Holidays", false, false, true},
                      RenameCase{"SameName", "Trips", false, false, false},
                      RenameCase{"SameNameWithSpaces", "  Trips \n", false, false, false},
                      RenameCase{"OtherCase", "trips", false, false, true},
                      RenameCase{"Slash", "a/b", false, false, false},
                      RenameCase{"Colon", "a:b", false, false, false},
                      RenameCase{"OnlyWhiteSpace", " \t ", false, false, false},
                      RenameCase{"Dot", ".", false, false, false},
                      RenameCase{"DotDot", "..", false, false, false},
                      RenameCase{"ControlCharacter", QStringLiteral("a\u0007b"), false, false, false},
                      RenameCase{"NonAscii", QStringLiteral("Été 日本"), false, false, true},
                      RenameCase{"WhileRenaming", "Holidays", true, false, false},
                      RenameCase{"WhileCapturing", "Holidays", false, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RenameFolderRules, RefusalSentence)
{
    const auto refused = window::RenameFolderRules::validated("a/b");
    // The result holds either a name or an error; a valid name comes back trimmed, as the last
    // check shows.
    EXPECT_FALSE(refused.name);
    EXPECT_EQ(refused.error, "Enter a folder name without slashes, colons, or control characters.");
    EXPECT_EQ(window::RenameFolderRules::validated(" Trips ").name, QStringLiteral("Trips"));
}

// The system's bare text for a failed move on disk becomes a sentence with
// the name and a way on; the library's own sentences pass unchanged.
TEST(RenameFolderRules, FailureSentences)
{
    // The name appears without the spaces and line break that surround it in the call below, so
    // the message trims it as the rename does.
    const QString exists =
        QStringLiteral("An item named \u201CJourneys\u201D already exists beside this folder. Choose another name.");
    // Failures are held as exception pointers, the form in which a caught exception can be passed
    // on without knowing its type. A rename onto a directory with contents may report EEXIST or
    // ENOTEMPTY, depending on the system, so both must lead to the same sentence, whichever error
    // category carries the code.
    const struct
    {
        const char *name;
        std::exception_ptr failure;
        QString sentence;
    } cases[] = {
        {"sibling", std::make_exception_ptr(std::system_error(EEXIST, std::generic_category())), exists},
        {"sibling as a system error", std::make_exception_ptr(std::system_error(EEXIST, std::system_category())), exists},
        {"non-empty directory in the way", std::make_exception_ptr(std::system_error(ENOTEMPTY, std::generic_category())),
         exists},
        {"gone", std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())),
         "The folder could not be renamed: No such file or directory. Make sure the folder is available, then try "
         "again."},
        {"refused by the library",
         std::make_exception_ptr(storage::FileOperationError("Only regular connected folders can be renamed.")),
         "Only regular connected folders can be renamed."},
    };
    // The case name goes into the failure text, since all cases share this one check.
    for (const auto &c : cases)
        EXPECT_EQ(window::RenameFolderRules::failureMessage(c.failure, "  Journeys\n"), c.sentence) << c.name;
}

} // namespace

namespace {

// An unnamed namespace opened again in the same file is the same namespace, so the MenusTest
// fixture from above can be used here.
TEST_F(MenusTest, TrashAndNewFolderRulesOfTheLibrary)
{
    // An empty set is refused, though no frame in it could object.
    EXPECT_FALSE(session.canTrash({}));
    EXPECT_FALSE(session.canAddFolder({}));
    // The id gone belongs to no frame, and one unknown id refuses the whole set.
    EXPECT_FALSE(session.canTrash({"f000000", "gone"}));
    // Samples may go away but never into a new folder.
    EXPECT_TRUE(session.canTrash({"f000000", "f000001"}));
    EXPECT_FALSE(session.canAddFolder({"f000000"}));

    library().setRestoringConnections(true);
    EXPECT_FALSE(session.canTrash({"f000000"}));
    library().setRestoringConnections(false);

    // A shown folder that is unavailable blocks every frame, also of other folders.
    const QString shown = library().folders().last().id;
    library().setFolderStatus(shown, model::FolderStatus::unavailable());
    library().setDestination(model::Destination::folder(shown));
    EXPECT_FALSE(session.canTrash({"f000000"}));
    // A warning still leaves the folder usable, so only the unavailable status blocks the Trash.
    library().setFolderStatus(shown, model::FolderStatus::warning("Some files could not be read."));
    EXPECT_TRUE(session.canTrash({"f000000"}));
}

// Ordinary frames next to samples: readable ones may go to the Trash or a
// new folder, one unreadable frame or a sample refuses the whole set.
TEST_F(MenusTest, TrashAndNewFolderRulesOverOrdinaryFrames)
{
    // Neither this folder nor its files exist on disk, and inside is still accepted below: these
    // rules go by paths and statuses and don't look for the file.
    model::LibraryFolder trips;
    trips.id = "trips";
    trips.name = "Trips";
    trips.url = model::Url::fromLocalFile("/nonexistent/trips");
    model::LibraryFolder loose = trips;
    loose.id = "loose";
    loose.name = "Loose";
    // Without a URL the folder has no root that a frame's path could lie under, which is why
    // rootless is refused.
    loose.url.reset();
    library().setFolders(library().folders() + library::FolderList{trips, loose});
    // Builds a frame from its id, its folder and its path separately, so that a frame can claim a
    // folder its file is not in.
    const auto ordinary = [](const QString &id, const QString &folder, const QString &path) {
        model::FrameItem frame;
        frame.id = id;
        frame.folderID = folder;
        frame.url = model::Url::fromLocalFile(path);
        return frame;
    };
    // The frame elsewhere names trips as its folder, but its file lies under /somewhere/else and
    // not under /nonexistent/trips, so it counts as unreadable.
    library().setFrames(library().frames() + library::FrameList{
                            ordinary("inside", "trips", "/nonexistent/trips/a.png"),
                            ordinary("elsewhere", "trips", "/somewhere/else/b.png"),
                            ordinary("rootless", "loose", "/nonexistent/loose/c.png")});

    struct Case
    {
        window::IdSet ids;
        bool trash, newFolder;
    };
    // The second row is where the two rules part: inside is readable and f000000 is a sample, so
    // both may go to the Trash, but the sample keeps the pair out of a new folder. In the rows
    // after it, one refused id is enough to refuse both actions.
    const Case cases[] = {
        {{"inside"}, true, true},
        {{"inside", "f000000"}, true, false},
        {{"inside", "elsewhere"}, false, false},
        {{"rootless"}, false, false},
        {{"f000000", "elsewhere"}, false, false},
        {{"inside", "gone"}, false, false},
    };
    for (const Case &c : cases) {
        const QStringList ids(c.ids.cbegin(), c.ids.cend());
        EXPECT_EQ(session.canTrash(c.ids), c.trash) << ids.join(',').toStdString();
        EXPECT_EQ(session.canAddFolder(c.ids), c.newFolder) << ids.join(',').toStdString();
    }
    // Asked again after the frames changed, the answer follows them.
    library().setFrames(library().frames() + library::FrameList{ordinary("late", "trips", "/elsewhere/late.png")});
    EXPECT_FALSE(session.canTrash({"inside", "late"}));
}

// The summary the frame rules read is kept between calls; every change it
// depends on (selection, frames, folder status, restoring) gives a new answer.
TEST_F(MenusTest, TheKeptActionSummaryFollowsWhatItWasGatheredFrom)
{
    model::LibraryFolder trips;
    trips.id = "trips";
    trips.name = "Trips";
    trips.url = model::Url::fromLocalFile("/nonexistent/trips");
    library().setFolders(library().folders() + library::FolderList{trips});
    // The file is placed under the folder's own path, which makes the frame readable, so each
    // later change of allReadable comes from the folder status or the restore.
    const auto ordinary = [](const QString &id, const QString &source) {
        model::FrameItem frame;
        frame.id = id;
        frame.folderID = "trips";
        frame.sourceID = source;
        frame.title = id;
        frame.url = model::Url::fromLocalFile("/nonexistent/trips/" + id + ".png");
        frame.sourceURL = model::Url::fromString(source);
        return frame;
    };
    // Kept so that each later call replaces the ordinary frames and doesn't add a second a and b
    // to the list.
    const library::FrameList base = library().frames();
    library().setDestination(model::Destination::allFolders());
    // The summary follows the snapshot, which is rebuilt after the frames change; without the wait
    // the checks could still see the frames from before.
    const auto setFrames = [&](const library::FrameList &extra) {
        library().setFrames(base + extra);
        testsupport::waitFor(library().waitForSnapshot());
    };
    // The two sources differ only in kind: a web address counts as openable, a javascript address
    // does not.
    setFrames({ordinary("a", "https://video.example/1"), ordinary("b", "javascript:alert(1)")});
    library().setSelected({"a"});
    // A function and not a stored value, so each check asks the session again and would notice a
    // kept summary that is out of date.
    const auto summary = [&] { return session.actionFramesSummary(); };

    EXPECT_TRUE(summary().any);
    EXPECT_TRUE(summary().allReadable);
    EXPECT_TRUE(summary().anyOpenableSource);
    EXPECT_FALSE(summary().anySample);
    EXPECT_TRUE(session.canFavoriteSelection());

    library().setSelected({"b"});
    EXPECT_FALSE(summary().anyOpenableSource);
    // For the flags that begin with any, one frame is enough: a brings the openable source and
    // f000000 the sample.
    library().setSelected({"a", "b", "f000000"});
    EXPECT_TRUE(summary().anySample);
    EXPECT_TRUE(summary().anyOpenableSource);

    library().setSelected({"a"});
    // Selection and frames stay as they are, so only the folder status can tell the session that
    // its kept summary no longer holds.
    library().setFolderStatus("trips", model::FolderStatus::unavailable());
    EXPECT_FALSE(summary().allReadable);
    library().setFolderStatus("trips", model::FolderStatus::warning("Some files could not be read."));
    EXPECT_TRUE(summary().allReadable);
    // The same for a restore, which makes the frames unreadable while it runs and gives the
    // earlier answer back when it ends.
    library().setRestoringConnections(true);
    EXPECT_FALSE(summary().allReadable);
    library().setRestoringConnections(false);
    EXPECT_TRUE(summary().allReadable);

    // A new snapshot of the same selection: the warning refuses the favorite.
    model::FrameItem warned = ordinary("a", "https://video.example/1");
    // The id stays a, so the selection is equal to the one before; the change lies only in the
    // frame behind it.
    warned.metadataWarning = QStringLiteral("The capture time is uncertain.");
    setFrames({warned, ordinary("b", "javascript:alert(1)")});
    EXPECT_TRUE(summary().anyWarned);
    EXPECT_FALSE(session.canFavoriteSelection());
    // The warned frame is still in the library but no longer selected, so it doesn't count against
    // b.
    library().setSelected({"b"});
    EXPECT_TRUE(session.canFavoriteSelection());
    // This error concerns the stored favorites as a whole, so it refuses even a selection without
    // a warning.
    library().setPersonalStateError(QStringLiteral("The favorites could not be read."));
    EXPECT_FALSE(session.canFavoriteSelection());
}

} // namespace
