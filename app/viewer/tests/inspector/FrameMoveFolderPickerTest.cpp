/*
 * Tests the flow that lets the user choose a destination folder and moves frames into it once the
 * folder is ready. The steps that connect and move are replaced by recorders, and time comes from
 * the fixture's clock, so a wait of many seconds runs at once. An attempt checks the frames,
 * connects the folder, sleeps in short passes while the folder is being prepared, then either
 * moves or leaves a notice in the session. The tests read the outcome from the number of moves,
 * the notice and, for the dialog, the calls to its callbacks.
 */
#include "InspectorFixture.h"

#include "app/viewer/FrameMoveFolderPicker.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace inspectortest;
namespace Picker = viewer::FrameMoveFolderPicker;
using namespace std::chrono_literals;

// The id that the connecting step reports by default. The constructor does not add this folder; a
// test adds it with the status it needs.
const QString chosen = QStringLiteral("chosen");

// Frames with real files under the fixture's folders, and a picker whose
// connecting and moving steps are recorded.
struct PickerFixture : InspectorFixture
{
    int moves = 0;
    // What the moving step answers; false stands for a move that was refused.
    bool moveResult = true;
    std::optional<QString> connectedID = chosen;
    // Stays empty as long as the connecting step has not been reached, which is how a test shows
    // that an earlier check stopped the attempt.
    QStringList connectedPaths;
    std::function<void()> onConnect;

    PickerFixture() : InspectorFixture()
    {
        library::FolderList folders;
        // The folders are made on disk as well as in the session, because the frame files below
        // are written into interior.
        for (const QString &id : {interior, exterior}) {
            const QString path = directory.path() + QLatin1Char('/') + id;
            QDir().mkpath(path);
            folders.append({id, QStringLiteral("Folder ") + id, model::Url::fromLocalFile(path), false,
                            model::FolderStatus::ready()});
        }
        session->setFolders(folders);
        FrameList frames;
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")}) {
            // The frame gets the URL of a file that really exists. The flow looks at the disk, so
            // a test can make a frame unavailable by deleting its file.
            model::FrameItem item = frame(id);
            const QString path = directory.path() + QStringLiteral("/interior/") + id + QStringLiteral(".png");
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("png");
            item.url = model::Url::fromLocalFile(path);
            frames.append(item);
        }
        session->setFrames(frames);
    }

    // The chosen folder appears in the sidebar with this status.
    void addChosen(model::FolderStatus status)
    {
        // The new folder goes at the end of the list. The disconnected row relies on that when it
        // removes the last one.
        library::FolderList folders = session->folders();
        folders.append({chosen, QStringLiteral("Chosen"), model::Url::fromLocalFile(directory.path() + "/chosen"),
                        false, status});
        session->setFolders(folders);
    }

    // Both lambdas hold a pointer to this fixture, so it must outlive the attempt. The connecting
    // one is a coroutine that awaits nothing, and its result is therefore ready as soon as it is
    // called.
    Picker::Steps steps()
    {
        return {[this](QString path) -> QCoro::Task<std::optional<QString>> {
                    connectedPaths.append(path);
                    if (onConnect)
                        onConnect();
                    co_return connectedID;
                },
                [this](const IdSet &, const QString &, std::optional<LibrarySession::UsageOrigin>) {
                    // Counted before the answer is given, so a refused move counts too.
                    ++moves;
                    return moveResult;
                }};
    }

    // Starts an attempt for the two frames in interior unless told otherwise. The session and the
    // clock are passed as plain pointers, so tests declare the fixture before the returned task
    // and it is destroyed after it.
    QCoro::Task<void> attempt(IdSet ids = {QStringLiteral("a"), QStringLiteral("b")})
    {
        return Picker::connectAndMove(directory.path() + "/chosen", ids, session.get(), nullptr, std::nullopt, &clock,
                                      steps());
    }
};

struct EndingCase
{
    const char *name;
    model::FolderStatus status;
    // Runs after the attempt has started waiting; may change the library.
    std::function<void(PickerFixture &)> meanwhile;
    int moves;
    // nullopt requires that the session has no notice at all, as after a move that worked.
    std::optional<QString> notice;
};

// Makes a failure name the row; without it gtest would print the raw bytes of the struct.
void PrintTo(const EndingCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReadinessLoop : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ReadinessLoop, endsWithOneSentenceOrTheMove)
{
    const EndingCase &c = GetParam();
    PickerFixture f;
    // The folder must be in the session before the attempt starts, since the wait looks up its
    // status there. With a ready or warning status the attempt ends without a sleep, and the loop
    // below has nothing to do.
    f.addChosen(c.status);
    auto task = f.attempt();
    if (c.meanwhile)
        c.meanwhile(f);
    // Bounded: the deadline is 30 s of the injected clock, in 0.1 s passes.
    for (int i = 0; i < 400 && f.clock.pendingSleeps() > 0; ++i)
        f.clock.advance(100ms);
    // 400 passes of 100 ms make 40 s, well beyond the 30 s deadline. A sleep still pending here
    // means that the wait did not end by itself.
    EXPECT_EQ(f.clock.pendingSleeps(), 0);
    EXPECT_EQ(f.moves, c.moves);
    EXPECT_EQ(f.session->notice(), c.notice);
}

INSTANTIATE_TEST_SUITE_P(
    FrameMoveFolderPicker, ReadinessLoop,
    ::testing::Values(
        EndingCase{"readyMovesAtOnce", model::FolderStatus::ready(), {}, 1, std::nullopt},
        EndingCase{"warningCountsAsReady", model::FolderStatus::warning("Odd files."), {}, 1, std::nullopt},
        EndingCase{"indexingThenReady", model::FolderStatus::indexing(),
                   [](PickerFixture &f) {
                       // 5 s is inside the deadline, so the attempt must still be waiting with no
                       // move made. The pass after the status change finds the folder ready and
                       // moves.
                       f.clock.advance(5s);
                       EXPECT_EQ(f.moves, 0);
                       f.setStatus(chosen, model::FolderStatus::ready());
                   },
                   1, std::nullopt},
        EndingCase{"readyButStillIndexed", model::FolderStatus::indexing(),
                   [](PickerFixture &f) {
                       // A ready status is not enough while the session still lists the folder as
                       // indexing; the attempt then runs into the deadline. The list is set first,
                       // so the folder is at no moment ready and unlisted.
                       f.session->setIndexingFolders({chosen});
                       f.setStatus(chosen, model::FolderStatus::ready());
                   },
                   0,
                   "The folder is still being prepared. No frames were moved. Try moving them again when the folder is ready."},
        EndingCase{"neverReady", model::FolderStatus::restoring(), {}, 0,
                   "The folder is still being prepared. No frames were moved. Try moving them again when the folder is ready."},
        EndingCase{"failedWhileIndexing", model::FolderStatus::indexing(),
                   [](PickerFixture &f) { f.setStatus(chosen, model::FolderStatus::failed("The disk is full.")); }, 0,
                   "Could not prepare the destination folder: The disk is full. No frames were moved."},
        EndingCase{"unavailable", model::FolderStatus::unavailable(), {}, 0,
                   "The destination folder is unavailable. Reconnect it and try again. No frames were moved."},
        EndingCase{"disconnected", model::FolderStatus::indexing(),
                   [](PickerFixture &f) {
                       // The chosen folder was added last, so this takes it out of the session
                       // while the attempt sleeps.
                       library::FolderList folders = f.session->folders();
                       folders.removeLast();
                       f.session->setFolders(folders);
                   },
                   0, "The destination folder was disconnected. No frames were moved."},
        EndingCase{"frameDeletedWhilePreparing", model::FolderStatus::indexing(),
                   [](PickerFixture &f) {
                       // The file was there when the attempt started. The expected notice shows
                       // that the frames are checked again after the wait and before the move.
                       QFile::remove(f.session->frames().first().url.toLocalFile());
                       f.setStatus(chosen, model::FolderStatus::ready());
                   },
                   0, "One or more selected frames are unavailable. Reconnect their folder and try again. No frames were moved."}),
    [](const ::testing::TestParamInfo<EndingCase> &info) { return std::string(info.param.name); });

// Two ways to the same notice. Interior already holds both frames and is refused before the moving
// step, so the count stays 0. Exterior passes that check, the moving step itself says no, and the
// count is 1.
TEST(FrameMoveFolderPicker, theFolderThatHoldsTheFramesCannotTakeThem)
{
    PickerFixture f;
    f.connectedID = interior;
    auto task = f.attempt();
    EXPECT_EQ(f.moves, 0);
    EXPECT_EQ(f.session->notice(), "These frames cannot be moved to this folder. Choose a different folder and try again.");

    // Cleared so that the second check cannot pass on the notice left by the first attempt.
    f.session->setNotice(std::nullopt);
    f.connectedID = exterior;
    f.moveResult = false;
    auto refused = f.attempt();
    EXPECT_EQ(f.moves, 1);
    EXPECT_EQ(f.session->notice(), "These frames cannot be moved to this folder. Choose a different folder and try again.");
}

// One missing id out of two stops the attempt. No path is recorded, so the check comes before
// connecting, although the chosen folder is ready.
TEST(FrameMoveFolderPicker, framesGoneBeforeConnectingConnectNothing)
{
    PickerFixture f;
    f.addChosen(model::FolderStatus::ready());
    auto task = f.attempt({QStringLiteral("a"), QStringLiteral("gone")});
    EXPECT_TRUE(f.connectedPaths.isEmpty());
    EXPECT_EQ(f.session->notice(),
              "One or more selected frames are unavailable. Reconnect their folder and try again. No frames were moved.");
}

TEST(FrameMoveFolderPicker, presentChecksFirstAndFinishesOnce)
{
    struct Case
    {
        const char *name;
        std::function<void(PickerFixture &)> prepare;
        // What the dialog returns; nullopt means that the user cancelled.
        std::optional<QString> answer;
        bool dialogShown;
        // A list and not a single flag, so a second call of the finishing callback would show as
        // an extra entry.
        QList<bool> finished;
        std::optional<QString> notice;
    };
    // A busy library and a selection of samples are refused before the dialog opens, with a notice
    // and false. Cancelling also reports false but leaves no notice, since the user chose it.
    const Case cases[] = {
        {"chosen", [](PickerFixture &f) { f.addChosen(model::FolderStatus::ready()); }, QStringLiteral("/somewhere"), true,
         {true}, std::nullopt},
        {"cancelled", {}, std::nullopt, true, {false}, std::nullopt},
        {"busy", [](PickerFixture &f) { f.session->setFileOperationBusy(true); }, QStringLiteral("/x"), false, {false},
         "Wait for the current library operation to finish, then try again."},
        {"samples", [](PickerFixture &f) { f.session->setFrames({sampleFrame("a"), sampleFrame("b")}); },
         QStringLiteral("/x"), false, {false},
         "One or more selected frames are unavailable. Reconnect their folder and try again. No frames were moved."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PickerFixture f;
        if (c.prepare)
            c.prepare(f);
        bool shown = false;
        QList<bool> finished;
        Picker::present(
            *f.session, {QStringLiteral("a"), QStringLiteral("b")}, nullptr,
            [&](std::function<void(std::optional<QString>)> done) {
                shown = true;
                // The session must already be marked while the dialog is open.
                EXPECT_TRUE(f.session->folderPickerInFlight());
                // The answer is given from inside the dialog call. With a ready folder nothing has
                // to sleep, so the finishing callback has run by the time present returns and can
                // be checked without moving the clock.
                done(c.answer);
            },
            [&](bool handled) { finished.append(handled); }, f.clock, f.steps());
        EXPECT_EQ(shown, c.dialogShown);
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(f.session->notice(), c.notice);
        // Tests the mark for rows without an answer: after a cancelled dialog it must be cleared
        // again. Rows with an answer pass here whatever the mark is.
        EXPECT_FALSE(f.session->folderPickerInFlight() && !c.answer);
    }
}

} // namespace
