// Fixture launches: the arguments, the generated frames and the session.
#include "app/library/LibrarySession.h"
#include "app/shell/ui/PerformanceFixture.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>

namespace {

using Kind = shell::FixtureRequest::Kind;
namespace Fixture = shell::PerformanceFixture;

// One command line and the request it must give. In every case that does not generate frames, the
// expected count is 0 and the single-source flag is false, even if the arguments named a count.
struct ArgumentCase
{
    const char *name;
    QStringList arguments;
    Kind kind;
    int frames;
    bool singleSource;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// ArgumentCase. Failures then show the case's name instead of raw bytes.
void PrintTo(const ArgumentCase &c, std::ostream *out)
{
    *out << c.name;
}

class Arguments : public ::testing::TestWithParam<ArgumentCase>
{
};

TEST_P(Arguments, ChooseTheLibrary)
{
    const ArgumentCase &c = GetParam();
    // The program's name is put in front, as in a real argument list, so the cases spell out only
    // what follows it.
    const auto request = Fixture::parse(QStringList{QStringLiteral("Quillmote")} + c.arguments);
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.frameCount, c.frames);
    EXPECT_EQ(request.singleSource, c.singleSource);
}

const QString frames = QStringLiteral("--performance-frames");

// A count is accepted from 1 to 100,000. Anything else, such as 100001 or 12x, is neither clamped
// nor cut short but leads back to the user's library. Only the first count option is looked at, so
// x followed by a valid 5 is refused as well. The names also become test names, so they must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    ::testing::Values(ArgumentCase{"None", {}, Kind::userLibrary, 0, false},
                      ArgumentCase{"Largest", {frames, QStringLiteral("100000")}, Kind::generatedFrames, 100000, false},
                      ArgumentCase{"OneTooMany", {frames, QStringLiteral("100001")}, Kind::userLibrary, 0, false},
                      ArgumentCase{"PlusSign", {frames, QStringLiteral("+12")}, Kind::generatedFrames, 12, false},
                      ArgumentCase{"TrailingLetter", {frames, QStringLiteral("12x")}, Kind::userLibrary, 0, false},
                      ArgumentCase{"Zero", {frames, QStringLiteral("0")}, Kind::userLibrary, 0, false},
                      ArgumentCase{"Negative", {frames, QStringLiteral("-3")}, Kind::userLibrary, 0, false},
                      ArgumentCase{"Beyond64Bits", {frames, QStringLiteral("99999999999999999999")}, Kind::userLibrary, 0, false},
                      ArgumentCase{"MissingValue", {frames}, Kind::userLibrary, 0, false},
                      ArgumentCase{"OnlyTheFirstCounts", {frames, QStringLiteral("x"), frames, QStringLiteral("5")},
                                   Kind::userLibrary, 0, false},
                      ArgumentCase{"SingleSource", {frames, QStringLiteral("3"), QStringLiteral("--single-source")},
                                   Kind::generatedFrames, 3, true},
                      ArgumentCase{"SingleSourceAlone", {QStringLiteral("--single-source")}, Kind::userLibrary, 0, false},
                      ArgumentCase{"FolderWins", {frames, QStringLiteral("5"), QStringLiteral("--portable-fixture"), QStringLiteral("/tmp")},
                                   Kind::portableFolder, 0, false},
                      ArgumentCase{"FolderWithoutPath", {QStringLiteral("--portable-fixture")}, Kind::userLibrary, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PerformanceFixture, RelativeFolderIsResolvedAgainstTheCurrentFolder)
{
    const auto request = Fixture::parse({QStringLiteral("Quillmote"), QStringLiteral("--portable-fixture"), QStringLiteral("shots/../frames")});
    // The expected path has no dots left in it, so parsing must fold shots/.. away and not merely
    // put the current folder in front.
    EXPECT_EQ(request.folder, QDir::current().absoluteFilePath(QStringLiteral("frames")));
}

// The three templates differ in address, width (1920 to 1922) and timecode, so a generated frame
// shows which one it was made from.
QList<model::FrameItem> templates()
{
    QList<model::FrameItem> list;
    for (int i = 0; i < 3; ++i) {
        model::FrameItem t;
        t.id = QStringLiteral("sample-%1").arg(i);
        t.url = *model::Url::fromString(QStringLiteral("https://example.com/watch?v=%1").arg(i));
        t.pixelWidth = 1920 + i;
        t.pixelHeight = 1080;
        t.timecode = QStringLiteral("00:0%1").arg(i);
        list.push_back(t);
    }
    return list;
}

TEST(PerformanceFixture, GeneratedFramesCycleTheTemplates)
{
    const auto generated = Fixture::generateFrames(3, true, templates());
    ASSERT_EQ(generated.size(), 3);
    // Three frames from three templates make exactly one round; wrapping around is checked further
    // down.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(generated[i].id, QStringLiteral("fixture-%1").arg(i));
        EXPECT_EQ(generated[i].title, QStringLiteral("Fixture %1").arg(i));
        EXPECT_EQ(generated[i].sourceID, QStringLiteral("fixture"));
        EXPECT_EQ(generated[i].folderID, QStringLiteral("interior"));
        EXPECT_EQ(generated[i].added.unixSeconds(), double(i));
        EXPECT_EQ(generated[i].url, templates()[i].url);
        EXPECT_EQ(generated[i].pixelWidth, templates()[i].pixelWidth);
        EXPECT_EQ(generated[i].timecode, templates()[i].timecode);
        EXPECT_TRUE(generated[i].isSample);
        EXPECT_FALSE(generated[i].isFavorite);
        EXPECT_EQ(generated[i].sourceURL, std::nullopt);
        EXPECT_EQ(generated[i].imageRevision, QString());
    }

    // Without the single-source flag, a new source starts after every 2,500 frames. Index 2499 is
    // the last of source-0 and 2500 the first of source-1, so 2501 is the smallest library that
    // has both.
    const auto split = Fixture::generateFrames(2501, false, templates());
    EXPECT_EQ(split[2499].sourceID, QStringLiteral("source-0"));
    EXPECT_EQ(split[2500].id, QStringLiteral("fixture-2500"));
    EXPECT_EQ(split[2500].sourceID, QStringLiteral("source-1"));
    // 2500 divided by 3 leaves 1, so this frame comes from the second template.
    EXPECT_EQ(split[2500].url, templates()[2500 % 3].url);

    // Without sample frames there is nothing to cycle through (no division by zero).
    EXPECT_TRUE(Fixture::generateFrames(10, false, {}).isEmpty());
}

TEST(PerformanceFixture, LargestLibraryIsOneAssignmentAndOneSnapshot)
{
    auto session = Fixture::makeSession({QStringLiteral("Quillmote"), frames, QStringLiteral("100000")}, templates());
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->persistent());
    testsupport::waitFor(session->waitForSnapshot());
    ASSERT_EQ(session->frames().size(), 100000);
    QSet<QString> sources;
    for (const auto &frame : session->frames())
        sources.insert(frame.sourceID);
    // 100,000 frames at 2,500 each make 40 sources, numbered 0 to 39.
    EXPECT_EQ(sources.size(), 40);
    EXPECT_TRUE(sources.contains(QStringLiteral("source-39")));
    EXPECT_EQ(session->snapshot().collection().size(), 100000);
    // One rebuild more than a session that restores nothing starts with.
    library::LibrarySession::Options options;
    // This session serves as the baseline, so the check does not depend on the revision number a
    // new session begins with. Assigning the frames in several steps would raise the difference
    // above 1.
    const library::LibrarySession bare(options);
    EXPECT_EQ(session->requestRevision(), bare.requestRevision() + 1);
}

TEST(PerformanceFixture, NoSampleFramesGiveAnEmptyFixtureNotTheUsersLibrary)
{
    // Twenty frames are asked for, but there are no templates to make them from. The request still
    // counts as a fixture, so the result is a session that exists, is empty and does not persist.
    auto session = Fixture::makeSession({QStringLiteral("Quillmote"), frames, QStringLiteral("20")}, QList<model::FrameItem>{});
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->persistent());
    EXPECT_TRUE(session->frames().isEmpty());
}

} // namespace
