// The window's state-driven presentations over a library of sample frames:
// what is asked for, and what each answer does to the library.
#include "app/window/LibraryPresentations.h"

#include "app/library/tests/SessionFixture.h"
#include "app/preferences/Preferences.h"
#include "app/window/LibraryWindowSession.h"
#include "app/window/LibraryWindowState.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

using Presentation = window::LibraryPresentations::Presentation;

// Runs the window's presentations against a library of four sample frames, without showing any
// dialog. A test puts the library or the window state into a condition, reads from requested which
// presentations that calls for, and then gives the answer a user would give. What counts
// afterwards is the library itself: frames deleted or kept, flags cleared, a frame moved. Frame
// lists are compared as joined ids, and the delete wording is built from the same ids, so its text
// shows which frames it was given.
QString ids(const window::FrameList &frames)
{
    QStringList list;
    for (const auto &frame : frames)
        list.append(frame.id);
    return list.join(',');
}

class LibraryPresentationsTest : public ::testing::Test
{
protected:
    static librarytest::FrameList samples()
    {
        librarytest::FrameList frames = librarytest::frames(4);
        for (auto &frame : frames)
            frame.isSample = true;
        return frames;
    }

    library::LibrarySession &library() { return *fixture.session; }

    librarytest::SessionFixture fixture;
    // Bound only for the effect of make, which creates the fixture's session; the members below
    // call library() while they are built and need it to exist.
    library::LibrarySession &made = fixture.make(false, samples());
    platform::UserDefaults defaults{fixture.directory.filePath("preferences.json")};
    preferences::Preferences preferences{defaults};
    window::LibraryWindowState state{preferences};
    window::LibraryWindowSession session{library()};
    window::LibraryPresentations presentations{
        library(), session, state,
        window::DeleteWording{[](const auto &frames) { return "Delete " + ids(frames) + "?"; },
                              [](const auto &frames) { return QString::number(frames.size()) + " files"; },
                              [](const auto &) { return QStringLiteral("Remove"); }}};
};

TEST_F(LibraryPresentationsTest, TheDeleteConfirmationFollowsThePolicyWhileItIsOpen)
{
    // Requested with f000003 first, yet the title below names f000001 first.
    library().requestDelete(library::IdSet{"f000003", "f000001"});
    EXPECT_EQ(presentations.requested(), QList<Presentation>{Presentation::deleteConfirmation});
    auto confirmation = presentations.deleteConfirmation();
    EXPECT_EQ(confirmation.title, "Delete f000001,f000003?");
    EXPECT_EQ(confirmation.message, "2 files");
    EXPECT_EQ(confirmation.confirmTitle, "Remove");
    EXPECT_TRUE(confirmation.confirmEnabled);

    // A restore starts while the alert is up: the button goes, Return does nothing.
    QSignalSpy changed(&presentations, &window::LibraryPresentations::changed);
    library().setRestoringConnections(true);
    EXPECT_GE(changed.size(), 1);
    EXPECT_FALSE(presentations.deleteConfirmation().confirmEnabled);
    // Confirming checks the policy again instead of relying on the button's last state. A refusal
    // deletes nothing and leaves the request open, so the same alert can be confirmed once the
    // restore ends.
    EXPECT_FALSE(presentations.confirmDelete());
    EXPECT_EQ(library().frames().size(), 4);
    EXPECT_TRUE(library().showDeleteConfirmation());

    library().setRestoringConnections(false);
    EXPECT_TRUE(presentations.confirmDelete());
    EXPECT_EQ(ids(library().frames()), "f000000,f000002");
    EXPECT_TRUE(presentations.requested().isEmpty());
}

TEST_F(LibraryPresentationsTest, CancellingADeleteKeepsEverything)
{
    library().requestDelete(library::IdSet{"f000000"});
    presentations.cancelDelete();
    // Both the ids and the flag have to go, or a later confirmation could start from an old
    // request.
    EXPECT_TRUE(library().deleteIDs().isEmpty());
    EXPECT_FALSE(library().showDeleteConfirmation());
    EXPECT_EQ(library().frames().size(), 4);
}

TEST_F(LibraryPresentationsTest, FolderPickerOutcomes)
{
    library().addFolder();
    EXPECT_EQ(presentations.requested(), QList<Presentation>{Presentation::folderPicker});
    // The picker counts as in flight from the request until one of its outcomes is reported.
    EXPECT_TRUE(library().folderPickerInFlight());
    presentations.folderPickerCancelled();
    EXPECT_FALSE(library().folderPickerInFlight());
    EXPECT_FALSE(library().showFolderPicker());

    library().reconnectFolder("interior");
    EXPECT_EQ(library().reconnectingFolderID(), QStringLiteral("interior"));
    presentations.folderPickerFailed("The folder could not be read.", false);
    EXPECT_FALSE(library().folderPickerInFlight());
    // A failure also ends the reconnection, so the next folder picked is not taken for interior.
    EXPECT_EQ(library().reconnectingFolderID(), std::nullopt);
    // The message has become a presentation of its own, which stays requested until it is
    // dismissed.
    EXPECT_EQ(presentations.requested(), QList<Presentation>{Presentation::notice});
    EXPECT_EQ(presentations.noticeMessage(), "The folder could not be read.");
    presentations.dismissNotice();
    EXPECT_TRUE(presentations.requested().isEmpty());
}

TEST_F(LibraryPresentationsTest, SheetsAndTheSharePicker)
{
    library().setComparisonCaptureID(QStringLiteral("capture"));
    state.setChoosingMoveDestination(true);
    // An empty list is set but holds nothing to share, so it asks for no picker.
    state.setShareURLs(QList<QUrl>{});
    EXPECT_EQ(presentations.requested(), (QList<Presentation>{Presentation::copies, Presentation::moveSheet}));
    state.setShareURLs(QList<QUrl>{QUrl::fromLocalFile("/frames/f000000.png")});
    EXPECT_TRUE(presentations.requested().contains(Presentation::share));
    presentations.copiesDismissed();
    EXPECT_EQ(library().comparisonCaptureID(), std::nullopt);

    // The ids waiting in the state decide what moves; moveChosen is given only the destination.
    state.setPendingMoveIDs({"f000001"});
    presentations.moveChosen("inspiration");
    EXPECT_FALSE(state.choosingMoveDestination());
    // Index 1 is f000001, since the sample ids count up from f000000.
    EXPECT_EQ(library().frames().at(1).folderID, "inspiration");
}

} // namespace
