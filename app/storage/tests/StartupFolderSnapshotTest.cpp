// Start-up snapshots: written atomically, read back whole or not at all.
#include "app/storage/StartupFolderSnapshot.h"

#include "app/storage/tests/FolderTestSupport.h"

#include "platform/FileValues.h"
#include "platform/Json.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

using platform::json::Json;
using storage::StartupFolderSnapshot;
using testsupport::TemporaryDirectory;

// The frames built here carry this folder, and the tests save and read under it, because read
// gives back nothing when a stored frame names another folder.
const QString snapshotFolderID = QStringLiteral("F1");

// Builds a frame that read accepts, with the optional members left unset. Two calls with the same
// id give equal frames, so a test can build its expected value afresh instead of keeping the one
// it saved.
model::FrameItem frame(const QString &id)
{
    model::FrameItem item;
    item.id = id;
    item.folderID = snapshotFolderID;
    item.sourceID = QStringLiteral("imported-F1");
    item.title = QStringLiteral("Imported Images");
    // The path follows the id, so "b" gives /library/b.png. It has to be a local file: a snapshot
    // whose frame has a web address here is refused on reading.
    item.url = model::Url::fromLocalFile(QStringLiteral("/library/") + id + QStringLiteral(".png"));
    item.pixelWidth = 1280;
    item.pixelHeight = 720;
    item.added = model::Date{700'000'000};
    item.imageRevision = QStringLiteral("1.5:10:AAAA");
    return item;
}

// A frame with every optional member set, a provenance of every member included.
model::FrameItem fullFrame(const QString &id, const QString &title)
{
    // Starts from the plain frame, so the folder, source and revision stay valid and the rest is
    // laid over them.
    model::FrameItem full = frame(id);
    full.title = title;
    full.timecode = QStringLiteral("1:05");
    full.sourceURL = model::Url::fromString(QStringLiteral("https://example.com/watch?v=\"1\"&t=2"));
    full.faviconURL = model::Url::fromString(QStringLiteral("https://example.com/favicon.ico"));
    full.metadataID = QStringLiteral("m");
    full.metadataWarning = QStringLiteral("Needs migration.");
    full.isFavorite = true;
    // Sizes that test number formatting: 0.1 has no exact binary form, and 1e21 is a whole number
    // beyond the range of a 64-bit integer.
    full.pixelWidth = 0.1;
    full.pixelHeight = 1e21;
    model::FrameProvenance p = foldertest::provenance(QStringLiteral("c"));
    p.sourceURL = full.sourceURL;
    // A quarter second is exact in binary, so this value survives a round trip without rounding.
    // It lies within the second named by the timecode, 1:05 being 65 seconds.
    p.videoTimeSeconds = 65.25;
    // A negative offset, twelve hours in seconds, so the sign has to be written and read as well.
    p.timezoneOffsetSeconds = -43200;
    p.captureMethod = QStringLiteral("method");
    p.timestampAccuracy = QStringLiteral("accuracy");
    p.descriptionText = QStringLiteral("desc\ttab");
    full.provenance = p;
    return full;
}

TEST(StartupFolderSnapshot, SavesIntoAMissingFolderAndReadsBackInOrder)
{
    TemporaryDirectory temp;
    // The test does not create this folder, so the first save has to make it along with the
    // Startup folder inside it.
    const QString cache = temp.filePath(QStringLiteral("cache"));
    // The ids run against alphabetical order, so a snapshot that sorted its frames would fail the
    // comparison below.
    const QList<model::FrameItem> frames{frame(QStringLiteral("b")), frame(QStringLiteral("a"))};
    StartupFolderSnapshot::save(frames, snapshotFolderID, cache);
    EXPECT_EQ(StartupFolderSnapshot::read(snapshotFolderID, cache), frames);
    // The second save is shorter than the first. Reading back just "c" shows that the list is
    // replaced, not appended to or merged.
    StartupFolderSnapshot::save({frame(QStringLiteral("c"))}, snapshotFolderID, cache);
    EXPECT_EQ(StartupFolderSnapshot::read(snapshotFolderID, cache), QList<model::FrameItem>{frame(QStringLiteral("c"))});
    // Only the file itself is left in the folder: no temporary beside it.
    EXPECT_EQ(QDir(cache + QStringLiteral("/Startup")).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // The same frames again leave the file alone; a change of the same length
    // is still written.
    const QString file = StartupFolderSnapshot::fileURL(snapshotFolderID, cache);
    // Taken before the repeated save. Putting a new file in place of the old one would give the
    // path another inode, so an unchanged inode shows that nothing was replaced.
    const auto before = platform::fileValues(file);
    StartupFolderSnapshot::save({frame(QStringLiteral("c"))}, snapshotFolderID, cache);
    // Has to come before the next line, which dereferences the optional; the test stops here if
    // the file could not be examined.
    ASSERT_TRUE(before);
    EXPECT_EQ(platform::fileValues(file)->inode, before->inode);
    // "c" and "d" differ by one letter in the id and in the path, so the encoded length stays the
    // same. Comparing file sizes alone would miss this change.
    StartupFolderSnapshot::save({frame(QStringLiteral("d"))}, snapshotFolderID, cache);
    EXPECT_EQ(StartupFolderSnapshot::read(snapshotFolderID, cache), QList<model::FrameItem>{frame(QStringLiteral("d"))});
    // Frames in parts are saved as one list, empty parts included.
    const QList<model::FrameItem> joined{frame(QStringLiteral("a")), frame(QStringLiteral("b")), frame(QStringLiteral("c"))};
    // Four parts holding one, no, two and no frames must come out as a, b, c, with no trace of the
    // empty parts. The byte comparison below also requires the same text as encoding the joined
    // list at once.
    StartupFolderSnapshot::saveParts({{joined[0]}, {}, {joined[1], joined[2]}, {}}, snapshotFolderID, cache);
    EXPECT_EQ(StartupFolderSnapshot::read(snapshotFolderID, cache), joined);
    EXPECT_EQ(foldertest::readAll(file), StartupFolderSnapshot::encoded(joined));
    // Saving an empty list and never saving both read back as no frames, so a caller of read
    // cannot tell the two apart.
    StartupFolderSnapshot::save({}, snapshotFolderID, cache);
    EXPECT_TRUE(StartupFolderSnapshot::read(snapshotFolderID, cache).isEmpty());
    EXPECT_TRUE(StartupFolderSnapshot::read(QStringLiteral("never saved"), cache).isEmpty());
}

// The file holds exactly the compact text of the snapshot's JSON form.
TEST(StartupFolderSnapshot, SavedBytesAreTheCompactJSONForm)
{
    TemporaryDirectory temp;
    const QString cache = temp.filePath(QStringLiteral("cache"));
    model::FrameItem captured = frame(QStringLiteral("b"));
    captured.provenance = foldertest::provenance(QStringLiteral("2b4c6d8e-0a1b-4c2d-8e3f-405162738495"));
    // Copied from the provenance just set, so both members hold the same identifier; the
    // assignment above has to come first.
    captured.metadataID = captured.provenance->captureID;
    captured.isFavorite = true;
    // Mixes a two-byte UTF-8 letter with a quote, a backslash and a line break, the last three of
    // which JSON must escape.
    captured.title = QString::fromUtf8("Caf\xc3\xa9 \"quoted\" \\ line\nbreak");
    // None, one and two frames cover the empty array, an array without a separator and one with a
    // comma. The rounds share one folder, so each save also replaces the file of the round before.
    for (const QList<model::FrameItem> &frames :
         {QList<model::FrameItem>{}, QList<model::FrameItem>{frame(QStringLiteral("a"))},
          QList<model::FrameItem>{frame(QStringLiteral("a")), captured}}) {
        StartupFolderSnapshot::save(frames, snapshotFolderID, cache);
        const std::string expected = platform::json::encode(StartupFolderSnapshot{1, frames}.toJson());
        EXPECT_EQ(foldertest::readAll(StartupFolderSnapshot::fileURL(snapshotFolderID, cache)).toStdString(), expected);
        EXPECT_EQ(StartupFolderSnapshot::read(snapshotFolderID, cache), frames);
    }
}

// Every field, escapes and number forms, written straight out, against the
// tree encoding of the same frames.
TEST(StartupFolderSnapshot, EncodedTextEqualsTheTreeEncodingForEveryField)
{
    QString awkward;
    // Appended one by one because the run begins with U+0000, which would end a C string. It
    // covers the control characters, the quote, the backslash and U+007F.
    for (char16_t c = 0; c < 0x80; ++c)
        awkward.append(QChar(c));
    // Adds the slash, a two-byte letter, the line separator U+2028 and a character outside the
    // basic plane, which QString holds as two surrogates but UTF-8 as four bytes.
    awkward += QString::fromUtf8("/\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\x9e");
    // The text serves as id and title, and through the id it also ends up in the file URL.
    model::FrameItem full = fullFrame(awkward, awkward);
    // Negative zero compares equal to zero, so only a comparison of the text can show a lost sign.
    full.added = model::Date{-0.0};
    model::FrameProvenance &p = *full.provenance;
    p.title = awkward;
    // The smallest positive double; the next date is the largest finite one, so both ends of the
    // exponent range are written.
    p.videoTimeSeconds = 5e-324;
    p.capturedAt = model::Date{1.7976931348623157e308};
    // This is 2^53 + 1, which a double cannot hold. Passing it through floating point would change
    // the last digit.
    p.schemaVersion = 9'007'199'254'740'993;
    model::FrameItem numbers = frame(QStringLiteral("n"));
    // A whole number held as a double, followed by one too large for a 64-bit integer and a small
    // one with a negative exponent: three different ways to print a number.
    numbers.pixelWidth = 1920;
    numbers.pixelHeight = 123456789012345680000.0;
    numbers.added = model::Date{1e-7};
    model::FrameItem bare = frame(QStringLiteral("b"));
    // The provenance is present but default-constructed, which differs from the plain frame, where
    // it is absent.
    bare.provenance = model::FrameProvenance{};

    // The second list puts a sparse frame before the full one, so separators and members left out
    // are checked between frames too.
    for (const QList<model::FrameItem> &frames :
         {QList<model::FrameItem>{full}, QList<model::FrameItem>{numbers, bare, full}}) {
        const QByteArray bytes = StartupFolderSnapshot::encoded(frames);
        EXPECT_EQ(bytes.toStdString(), platform::json::encode(StartupFolderSnapshot{1, frames}.toJson()));
    }

    model::FrameItem infinite = frame(QStringLiteral("i"));
    // JSON has no form for infinity or NaN, so encoding has to throw instead of writing text that
    // could not be read back.
    infinite.pixelWidth = std::numeric_limits<double>::infinity();
    EXPECT_THROW(StartupFolderSnapshot::encoded({infinite}), model::JsonEncodingError);
    model::FrameItem notANumber = frame(QStringLiteral("nan"));
    notANumber.provenance = model::FrameProvenance{};
    // The bad number sits in an optional member of the nested provenance, so the check must reach
    // past the frame's own sizes.
    notANumber.provenance->videoTimeSeconds = std::nan("");
    EXPECT_THROW(StartupFolderSnapshot::encoded({notANumber}), model::JsonEncodingError);
}

// One way to spoil a sound snapshot. The change edits the JSON tree first, then the rewrite, if
// there is one, edits the text dumped from it. The name becomes part of the test's name.
struct Refusal
{
    const char *name;
    std::function<void(Json &)> change;
    // Applied to the encoded text, for values JSON cannot carry as such.
    std::function<std::string(std::string)> rewrite = {};
};

class StartupSnapshotRefusal : public testing::TestWithParam<Refusal>
{
};

// Spoils a sound two-frame snapshot in one place and expects no frames at all, so one bad frame
// must also discard its good neighbour. The text is written straight to the file, since save takes
// frames and could not produce most of these forms.
TEST_P(StartupSnapshotRefusal, ReadsAsNoFramesAtAll)
{
    TemporaryDirectory temp;
    const QString cache = temp.filePath(QStringLiteral("cache"));
    StartupFolderSnapshot snapshot;
    snapshot.frames = {frame(QStringLiteral("a")), frame(QStringLiteral("b"))};
    Json object = snapshot.toJson();
    GetParam().change(object);
    std::string text = object.dump();
    // An empty std::function throws when called, and most cases leave the rewrite empty.
    if (GetParam().rewrite)
        text = GetParam().rewrite(text);
    foldertest::writeFile(StartupFolderSnapshot::fileURL(snapshotFolderID, cache), QByteArray::fromStdString(text));
    EXPECT_TRUE(StartupFolderSnapshot::read(snapshotFolderID, cache).isEmpty());
}

// Makes a rewrite that swaps the first match and returns the text unchanged when there is none.
// With "12345" and "1e999", a width set to 12345 in the tree becomes a number too large for a
// double.
std::function<std::string(std::string)> replaceFirst(std::string from, std::string to)
{
    // Captured by value, because the returned function outlives this call and its arguments.
    return [from, to](std::string text) {
        const auto at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
}

// The names become parts of test names, so they must be unique and made of ASCII letters, digits
// and underscores. The edits reach the first or second frame by index, and "repeated_id" gives the
// second frame the id of the first.
INSTANTIATE_TEST_SUITE_P(
    StartupFolderSnapshot, StartupSnapshotRefusal,
    testing::Values(
        Refusal{"version_2", [](Json &o) { o["version"] = 2; }},
        Refusal{"version_missing", [](Json &o) { o.erase("version"); }},
        Refusal{"frames_missing", [](Json &o) { o.erase("frames"); }},
        Refusal{"other_folder", [](Json &o) { o["frames"][1]["folderID"] = "F2"; }},
        Refusal{"sample_frame", [](Json &o) { o["frames"][1]["isSample"] = true; }},
        Refusal{"web_url", [](Json &o) { o["frames"][0]["url"] = "https://example.com/a.png"; }},
        Refusal{"zero_width", [](Json &o) { o["frames"][0]["pixelWidth"] = 0; }},
        Refusal{"negative_height", [](Json &o) { o["frames"][1]["pixelHeight"] = -3; }},
        Refusal{"infinite_width", [](Json &o) { o["frames"][0]["pixelWidth"] = 12345; },
                replaceFirst("12345", "1e999")},
        Refusal{"repeated_id", [](Json &o) { o["frames"][1]["id"] = "a"; }},
        Refusal{"not_json", [](Json &) {}, [](std::string text) { return text.substr(0, text.size() / 2); }}),
    [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });


// The event reader against the tree decoder on the same text: both accept the
// same snapshots and give the same frames.
std::optional<StartupFolderSnapshot> treeDecoded(const std::string &text)
{
    // Turns a decoding failure into an empty optional, so it can be compared with the result of
    // the event reader. Another kind of exception is not caught and fails the test.
    try {
        return StartupFolderSnapshot::fromJson(platform::json::parseObject(text));
    } catch (const platform::json::DecodingError &) {
        return std::nullopt;
    }
}

// The expected outcome is that of the event reader. It holds for the tree decoder too, unless the
// case is marked stricter.
struct DecodeCase
{
    const char *name;
    std::string text;
    bool accepted;
    // The tree decoder accepts it: an earlier duplicate that a later one
    // replaces is still judged here.
    bool stricter = false;
};

// GoogleTest finds this through the type's namespace when it prints a parameter, so failures and
// listings show the name instead of the object's raw content.
void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartupSnapshotDecoding : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(StartupSnapshotDecoding, AcceptsWhatTheTreeDecoderAccepts)
{
    const DecodeCase &c = GetParam();
    const auto streamed = StartupFolderSnapshot::decoded(c.text);
    EXPECT_EQ(streamed.has_value(), c.accepted) << c.text;
    const auto tree = treeDecoded(c.text);
    // Here the two readers are meant to disagree, so the test confirms that the tree decoder
    // accepts the text and leaves before the comparison below.
    if (c.stricter) {
        EXPECT_TRUE(tree) << c.text;
        return;
    }
    // Must stop the test on a mismatch, as the lines below dereference both results after checking
    // just one.
    ASSERT_EQ(streamed.has_value(), tree.has_value()) << c.text;
    if (streamed) {
        EXPECT_EQ(streamed->version, tree->version);
        EXPECT_EQ(streamed->frames, tree->frames);
    }
}

// Text from the real encoder, with a plain frame before a full one, so the reader is tested on
// what saving writes as well as on handwritten JSON.
std::string writtenFrames()
{
    const model::FrameItem full =
        fullFrame(QStringLiteral("full"), QString::fromUtf8("T\xc3\xaftle \"q\" \\ \n\x01 \xf0\x9f\x8e\x9e"));
    return StartupFolderSnapshot::encoded({frame(QStringLiteral("a")), full}).toStdString();
}

// A snapshot of one frame with the given members after the required ones.
std::string oneFrame(const std::string &extra, const std::string &rest = R"("version":1)")
{
    // The extra text follows the last member directly, so it must be empty or begin with a comma.
    // A member named again there is a later duplicate and takes effect: adding "pixelWidth":3
    // overrides the 1 given here.
    return R"({"frames":[{"added":7.5,"folderID":"F1","id":"a","imageRevision":"r","isFavorite":false,)"
           R"("isSample":false,"pixelHeight":2,"pixelWidth":1,"sourceID":"s","title":"t","url":"file:///a.png")"
        + extra + "}]," + rest + "}";
}

// Holds the members without their braces, so a case can put others before or after them, a
// duplicate such as a second "schemaVersion" included.
const std::string soundProvenance =
    R"("schemaVersion":1,"captureID":"c","sourceID":"s","capturedAt":7.5,"timezoneOffsetSeconds":-3600,"creatorTool":"t")";

// A depth of 3 gives [[[]]]. The outer object of the snapshot adds one more level around it.
std::string deeplyNested(int depth)
{
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

// Some near pairs mark the rules. A later null clears an optional provenance but spoils the
// required frames. A faulty provenance may be replaced, a faulty frames array may not.
// 18446744073709551615 passes as a size, not as a version. With the outer object counted, 63
// brackets make 64 levels and pass, while 64 make 65 and fail. Version 2 decodes here, though read
// refuses it. The case without a title is written out because oneFrame always supplies one.
INSTANTIATE_TEST_SUITE_P(
    StartupFolderSnapshot, StartupSnapshotDecoding,
    testing::Values(
        DecodeCase{"written", writtenFrames(), true},
        DecodeCase{"noFrames", R"({"frames":[],"version":1})", true},
        DecodeCase{"otherVersionStillDecodes", R"({"frames":[],"version":2})", true},
        DecodeCase{"nullsAreAbsent",
                   oneFrame(R"(,"timecode":null,"sourceURL":null,"metadataID":null,"faviconURL":null,"provenance":null,"metadataWarning":null)"),
                   true},
        DecodeCase{"provenanceOptionalsNull",
                   oneFrame(R"(,"provenance":{)" + soundProvenance
                            + R"(,"title":null,"sourceURL":null,"videoTimeSeconds":null,"descriptionText":null})"),
                   true},
        DecodeCase{"unknownKeysOfEveryShape",
                   oneFrame(R"(,"x":{"y":[1,{"z":null}]},"provenance":{"q":[[]],)" + soundProvenance + "}",
                            R"("version":1,"extra":[{"frames":5}],"more":{"version":2})"),
                   true},
        DecodeCase{"laterDuplicatesWin",
                   oneFrame(R"(,"title":"first","title":"second","provenance":{"captureID":"x"},"provenance":null,"pixelWidth":3)",
                            R"("version":7,"version":1)"),
                   true},
        DecodeCase{"replacedFramesArrayIsStillJudged", R"({"frames":[{"id":"x"}],"frames":[],"version":1})", false,
                   true},
        DecodeCase{"replacedVersionOfAnotherTypeIsStillJudged", R"({"frames":[],"version":{},"version":1})", false,
                   true},
        DecodeCase{"emptyFramesAfterFrames", R"({"frames":[],"frames":[],"version":1})", true},
        DecodeCase{"framesThenNull", R"({"frames":[],"frames":null,"version":1})", false},
        DecodeCase{"framesMissing", R"({"version":1})", false},
        DecodeCase{"framesAsObject", R"({"frames":{},"version":1})", false},
        DecodeCase{"framesAsText", R"({"frames":"x","version":1})", false},
        DecodeCase{"frameNull", R"({"frames":[null],"version":1})", false},
        DecodeCase{"frameArray", R"({"frames":[[]],"version":1})", false},
        DecodeCase{"versionMissing", R"({"frames":[]})", false},
        DecodeCase{"versionAsFloat", R"({"frames":[],"version":1.0})", false},
        DecodeCase{"versionAboveInt64", R"({"frames":[],"version":18446744073709551615})", false},
        DecodeCase{"versionAsObject", R"({"frames":[],"version":{}})", false},
        DecodeCase{"titleMissing", R"({"frames":[{"added":7.5,"folderID":"F1","id":"a","imageRevision":"r","isFavorite":false,"isSample":false,"pixelHeight":2,"pixelWidth":1,"sourceID":"s","url":"file:///a.png"}],"version":1})", false},
        DecodeCase{"requiredMemberNull", oneFrame(R"(,"imageRevision":null)"), false},
        DecodeCase{"flagAsNumber", oneFrame(R"(,"isFavorite":1)"), false},
        DecodeCase{"widthAsText", oneFrame(R"(,"pixelWidth":"1")"), false},
        DecodeCase{"integralAndHugeSizes", oneFrame(R"(,"pixelWidth":1.0,"pixelHeight":18446744073709551615)"), true},
        DecodeCase{"urlAsObject", oneFrame(R"(,"url":{})"), false},
        DecodeCase{"emptyURL", oneFrame(R"(,"url":"")"), false},
        DecodeCase{"emptyFaviconURL", oneFrame(R"(,"faviconURL":"")"), false},
        DecodeCase{"emptyURLReplaced", oneFrame(R"(,"sourceURL":"","sourceURL":"https://example.com/")"), true},
        DecodeCase{"provenanceAsArray", oneFrame(R"(,"provenance":[])"), false},
        DecodeCase{"provenanceWithoutCreatorTool",
                   oneFrame(R"(,"provenance":{"schemaVersion":1,"captureID":"c","sourceID":"s","capturedAt":7.5,"timezoneOffsetSeconds":0})"),
                   false},
        DecodeCase{"provenanceBadThenGood",
                   oneFrame(R"(,"provenance":{"captureID":"x"},"provenance":{)" + soundProvenance + "}"), true},
        DecodeCase{"provenanceSchemaAsFloat", oneFrame(R"(,"provenance":{)" + soundProvenance + R"(,"schemaVersion":1.5})"),
                   false},
        DecodeCase{"provenanceEmptySourceURL", oneFrame(R"(,"provenance":{)" + soundProvenance + R"(,"sourceURL":""})"),
                   false},
        DecodeCase{"provenanceMemberAsObject", oneFrame(R"(,"provenance":{)" + soundProvenance + R"(,"title":{}})"),
                   false},
        DecodeCase{"nestedTooDeep", oneFrame("", R"("version":1,"extra":)" + deeplyNested(64)), false},
        DecodeCase{"nestedToTheLimit", oneFrame("", R"("version":1,"extra":)" + deeplyNested(63)), true},
        DecodeCase{"trailingText", R"({"frames":[],"version":1}x)", false},
        DecodeCase{"invalidUTF8", "{\"frames\":[],\"version\":1,\"\xff\":1}", false},
        DecodeCase{"numberOutOfRange", R"({"frames":[],"version":1,"x":1e999})", false},
        DecodeCase{"topLevelArray", "[]", false},
        DecodeCase{"empty", "", false}),
    [](const testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

} // namespace
