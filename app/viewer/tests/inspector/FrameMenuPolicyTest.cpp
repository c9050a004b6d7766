/*
 * Tests when the frame menu offers its trash and add-folder commands, and which words it puts on
 * them. The enablement rows build a fresh fixture over the same five frames, let an optional step
 * change a folder status or session state, then ask the policy about a set of ids. The wording
 * rows need no session, because titles and messages follow from the frames passed in. A last test
 * checks the longer confirmation message, which counts original files and samples separately.
 */
#include "InspectorFixture.h"

#include "app/viewer/FrameMenuPolicy.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace inspectortest;
namespace Policy = viewer::FrameMenuPolicy;

struct EnablementCase
{
    const char *name;
    // May hold an id that the library lacks; "gone" does so in one row.
    IdSet ids;
    // Changes the session before the policy is asked. Left empty, the library stays as built.
    std::function<void(InspectorFixture &)> prepare;
    bool canTrash;
    bool canAddFolder;
};

class Enablement : public ::testing::TestWithParam<EnablementCase> {};

// Frame c is put in exterior by name, so a row can spoil its folder by status alone. The samples
// s1 and s2 stand next to real frames because the two commands treat them differently.
FrameList library()
{
    return {frame(QStringLiteral("a")), frame(QStringLiteral("b")), frame(QStringLiteral("c"), exterior),
            sampleFrame(QStringLiteral("s1")), sampleFrame(QStringLiteral("s2"))};
}

TEST_P(Enablement, followsTheLibraryState)
{
    const EnablementCase &c = GetParam();
    InspectorFixture fixture(library());
    // Calling an empty std::function throws, so rows with {} must skip this step.
    if (c.prepare)
        c.prepare(fixture);
    EXPECT_EQ(Policy::canTrash(c.ids, *fixture.session), c.canTrash);
    EXPECT_EQ(Policy::canAddFolder(c.ids, *fixture.session), c.canAddFolder);
}

const auto ab = IdSet{QStringLiteral("a"), QStringLiteral("b")};

// One id without a frame turns both commands off, even though a exists in {a, gone}. Samples can
// be trashed but not added to a folder, and one sample among real frames is enough to block
// adding: {a, s1} gives true for trash and false for add.
INSTANTIATE_TEST_SUITE_P(
    FrameMenuPolicy, Enablement,
    ::testing::Values(
        EnablementCase{"realFrames", ab, {}, true, true},
        EnablementCase{"noIds", {}, {}, false, false},
        EnablementCase{"oneIdWithoutFrame", {QStringLiteral("a"), QStringLiteral("gone")}, {}, false, false},
        EnablementCase{"samplesOnly", {QStringLiteral("s1"), QStringLiteral("s2")}, {}, true, false},
        EnablementCase{"realAndSamples", {QStringLiteral("a"), QStringLiteral("s1")}, {}, true, false},
        EnablementCase{"unreadableOriginal", {QStringLiteral("a"), QStringLiteral("c")},
                       [](InspectorFixture &f) { f.setStatus(exterior, model::FolderStatus::unavailable()); }, false,
                       false},
        EnablementCase{"shownFolderFailedBlocksOtherFolders", {QStringLiteral("c")},
                       [](InspectorFixture &f) {
                           // The frame asked about, c, lives in exterior, while the failed folder
                           // is interior. Both answers are still false, so the status of the shown
                           // folder counts on its own, wherever the frames are kept.
                           f.setStatus(interior, model::FolderStatus::failed(QStringLiteral("Broken.")));
                           f.session->setDestination(model::Destination::folder(interior));
                       },
                       false, false},
        EnablementCase{"shownFolderUnavailable", ab,
                       [](InspectorFixture &f) {
                           // The selection and destination match the two rows below, which leaves
                           // the status as the one thing that differs: unavailable blocks both
                           // commands, while warning and indexing block neither.
                           f.setStatus(interior, model::FolderStatus::unavailable());
                           f.session->setDestination(model::Destination::folder(interior));
                       },
                       false, false},
        EnablementCase{"shownFolderWarningDoesNotBlock", ab,
                       [](InspectorFixture &f) {
                           f.setStatus(interior, model::FolderStatus::warning(QStringLiteral("Odd.")));
                           f.session->setDestination(model::Destination::folder(interior));
                       },
                       true, true},
        EnablementCase{"shownFolderIndexingDoesNotBlock", ab,
                       [](InspectorFixture &f) {
                           f.setStatus(interior, model::FolderStatus::indexing());
                           f.session->setDestination(model::Destination::folder(interior));
                       },
                       true, true},
        EnablementCase{"fileOperationRunning", ab, [](InspectorFixture &f) { f.session->setFileOperationBusy(true); },
                       false, false},
        EnablementCase{"connectionsRestoring", {QStringLiteral("s1")},
                       [](InspectorFixture &f) { f.session->setRestoringConnections(true); }, false, false}),
    [](const ::testing::TestParamInfo<EnablementCase> &info) { return std::string(info.param.name); });

// Three texts for one list of frames. The menu title ends in an ellipsis and gives the count when
// it is not one; the button title has neither, and changes to a plural just for samples.
struct WordingCase
{
    const char *name;
    FrameList frames;
    QString menuTitle;
    QString buttonTitle;
    QString confirmationTitle;
};

class Wording : public ::testing::TestWithParam<WordingCase> {};

TEST_P(Wording, countsFramesAndSamples)
{
    const WordingCase &c = GetParam();
    EXPECT_EQ(Policy::trashMenuTitle(c.frames), c.menuTitle);
    EXPECT_EQ(Policy::trashTitle(c.frames), c.buttonTitle);
    EXPECT_EQ(Policy::confirmationTitle(c.frames), c.confirmationTitle);
}

// Wording depends on how many entries a list has and whether they are samples, so rows repeat
// these two frames instead of making distinct ones.
const model::FrameItem real = frame(QStringLiteral("a"));
const model::FrameItem sample = sampleFrame(QStringLiteral("s"));

// One real frame switches the whole text to the trash wording, and the samples are then counted as
// frames: {sample, real, sample} reads "Move 3 Frames to Trash…". An empty list takes the same
// wording with a plural 0. The count of 1234 must come out without a thousands separator.
INSTANTIATE_TEST_SUITE_P(
    FrameMenuPolicy, Wording,
    ::testing::Values(
        WordingCase{"oneReal", {real}, "Move to Trash…", "Move to Trash", "Move this frame to Trash?"},
        WordingCase{"threeReal", {real, real, real}, "Move 3 Frames to Trash…", "Move to Trash", "Move 3 frames to Trash?"},
        WordingCase{"oneSample", {sample}, "Remove Sample…", "Remove Sample", "Remove this sample frame?"},
        WordingCase{"twoSamples", {sample, sample}, "Remove 2 Samples…", "Remove Samples", "Remove 2 sample frames?"},
        WordingCase{"realAmongSamples", {sample, real, sample}, "Move 3 Frames to Trash…", "Move to Trash",
                    "Move 3 frames to Trash?"},
        WordingCase{"none", {}, "Move 0 Frames to Trash…", "Move to Trash", "Move 0 frames to Trash?"},
        WordingCase{"noGrouping", FrameList(1234, real), "Move 1234 Frames to Trash…", "Move to Trash",
                    "Move 1234 frames to Trash?"}),
    [](const ::testing::TestParamInfo<WordingCase> &info) { return std::string(info.param.name); });

// Unlike the titles, the message keeps two counts: originals that go to the Trash and samples that
// are merely removed. Each count picks its own singular or plural.
TEST(FrameMenuPolicy, confirmationMessageCountsFilesAndNamesSamplesOnlyWhenPresent)
{
    const QString trash = QStringLiteral("The original files will move to the Trash. Restore them from the Trash in your "
                                         "file manager if needed. This action cannot be undone in Quillmote.");
    const QString trashOne = QStringLiteral("The original file will move to the Trash. Restore it from the Trash in your "
                                            "file manager if needed. This action cannot be undone in Quillmote.");
    EXPECT_EQ(Policy::confirmationMessage({real, real}), trash);
    EXPECT_EQ(Policy::confirmationMessage({real}), trashOne);
    // With no frames the plural sentence is used, in line with the "0 frames" title.
    EXPECT_EQ(Policy::confirmationMessage({}), trash);
    // Three frames but one original, so the file sentence is singular while the sentence added for
    // the two samples is plural. The next check turns the counts around.
    EXPECT_EQ(Policy::confirmationMessage({sample, real, sample}),
              trashOne + QStringLiteral(" Sample frames will be removed from Quillmote."));
    EXPECT_EQ(Policy::confirmationMessage({sample, real, real}),
              trash + QStringLiteral(" The sample frame will be removed from Quillmote."));
    // Without an original the text is a different one: it opens with the samples and says that no
    // file moves, instead of adding a sentence to the trash text.
    EXPECT_EQ(Policy::confirmationMessage({sample, sample}),
              QStringLiteral("These sample frames will be removed from Quillmote. No original files will be moved to Trash."));
    EXPECT_EQ(Policy::confirmationMessage({sample}),
              QStringLiteral("This sample frame will be removed from Quillmote. No original file will be moved to Trash."));
}

} // namespace
