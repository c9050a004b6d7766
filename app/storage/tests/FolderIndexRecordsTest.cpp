/*
 * Checks how folder index records are written to text and read back. Indexes built here go out
 * through encodeFolderIndex or writeFolderIndex and come back through decodeFolderIndexRecords or
 * readFolderIndexRecords. The tree functions, toJson and cachedFolderIndexFromJson, act as the
 * reference: written text must equal theirs, and the streaming reader must accept and refuse the
 * same texts. Input that can't be used is expected to give an empty optional, while a non-finite
 * size makes writing throw. Two tables of named texts drive the parametrized tests, and small
 * string builders put together the longer ones.
 */
#include "app/storage/FolderIndexRecords.h"
#include "app/storage/LocalCache.h"

#include "tests/support/TemporaryDirectory.h"

#include <QFile>

#include <cmath>

#include <gtest/gtest.h>

using namespace storage;
namespace json = platform::json;

namespace {

// Sets the record's own optionals, so a test sees them written. portable->metadata stays empty
// here; recordWithProvenance() fills it.
CachedImageInfo fullRecord()
{
    CachedImageInfo info;
    info.revision = "730902896.5:2048:AQID";
    info.width = 1920;
    // A fractional height shows that sizes pass through the text as doubles and aren't rounded to
    // whole pixels.
    info.height = 1080.5;
    model::ProvenanceRead read;
    read.warning = QStringLiteral("Needs migration.");
    read.requiresMigration = true;
    info.portable = read;
    info.occurrenceID = QStringLiteral("occ-1");
    info.fileIdentity = QStringLiteral("identity");
    return info;
}

// fullRecord() with a provenance of every member under the given title.
CachedImageInfo recordWithProvenance(const QString &title)
{
    CachedImageInfo info = fullRecord();
    model::FrameProvenance p;
    p.captureID = "c";
    p.sourceID = "s";
    p.title = title;
    p.sourceURL = model::Url::fromString("https://example.com/watch?v=1");
    p.videoTimeSeconds = 65.25;
    // The fraction is an eighth, which a double holds exactly at this size, so comparing for
    // equality after a trip through text is fair.
    p.capturedAt = model::Date{760000000.125};
    p.timezoneOffsetSeconds = -18000;
    p.creatorTool = "Quillmote";
    p.captureMethod = "m";
    p.timestampAccuracy = "a";
    p.descriptionText = "d";
    // Writing through info.portable needs the optional to hold a value already; fullRecord() has
    // set it.
    info.portable->metadata = p;
    return info;
}

void writeText(const QString &path, const QByteArray &bytes)
{
    // QFile's destructor flushes and closes the file when the helper returns, so a reader that
    // opens the path next finds the whole text.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(FolderIndexRecords, RoundTripsThroughTheFile)
{
    testsupport::TemporaryDirectory directory;
    const QString path = LocalCache::indexURL(directory.path(), "folder");
    CachedFolderIndex index;
    index.frameCount = 2;
    index.lastSync = model::Date{760000000.25};
    // The opposite of fullRecord(): three empty optionals, so one file holds both a filled and a
    // bare entry.
    const CachedImageInfo bare{"1.0:1:", 10, 20, std::nullopt, std::nullopt, std::nullopt};
    index.images.emplace("a/b.png", fullRecord());
    index.images.emplace(QString::fromUtf8("caf\xc3\xa9.jpg"), bare);
    // A true result would mean failure, so false is the success case. It is an ASSERT because the
    // rest of the test reads this file.
    ASSERT_FALSE(writeFolderIndex(path, index));

    const auto records = readFolderIndexRecords(path);
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, index.images);

    // Compact, with absent optionals left out rather than written as null.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains('\n'));
    // A quote, a colon and a space would be the mark of spaced-out JSON. Searching the raw bytes
    // works because no key or value in this index contains that sequence, a line break or the word
    // null.
    EXPECT_FALSE(bytes.contains("\": "));
    EXPECT_FALSE(bytes.contains("null"));
    // The tree parser gives a second view of the file, which shows the stored keys and numbers
    // rather than what the record reader makes of them.
    const auto object = json::parseObject(bytes.toStdString());
    EXPECT_EQ(object["version"], 2);
    EXPECT_EQ(object["frameCount"], 2);
    EXPECT_EQ(object["lastSync"], 760000000.25);
    EXPECT_FALSE(object["images"][std::string("caf\xc3\xa9.jpg")].contains("portable"));
    EXPECT_EQ(object["images"]["a/b.png"]["portable"]["requiresMigration"], true);
}

TEST(FolderIndexRecords, EmptyFolderWritesAnEmptyImagesObject)
{
    CachedFolderIndex index;
    // The images key must be there as {} even with no entries, since the reader refuses null or an
    // array in its place.
    const auto object = json::parseObject(encodeFolderIndex(index).toStdString());
    EXPECT_TRUE(object["images"].is_object());
    EXPECT_TRUE(object["images"].empty());
    EXPECT_EQ(object["frameCount"], 0);
}

// The file is written straight out; it must be the tree form's text byte for
// byte, paths in the byte order of their UTF-8 (U+E000 before U+1F600, which
// UTF-16 order would swap) and every optional left out or written.
TEST(FolderIndexRecords, WrittenTextIsTheTreeFormsText)
{
    CachedFolderIndex index;
    index.frameCount = 4;
    index.lastSync = model::Date{760000000.125};
    const CachedImageInfo bare{"1.0:1:", 10, 0.5, std::nullopt, std::nullopt, std::nullopt};
    // Takes in what a JSON writer has to escape (quote, backslash, line break, control character)
    // and a two-byte letter. A \x escape swallows all hex digits after it, so the t behind \xaf
    // ends it, where a letter from a to f would become part of the number.
    CachedImageInfo withMetadata = recordWithProvenance(QString::fromUtf8("T\xc3\xaftle \"q\" \\ \n\x01"));
    // Leaves metadata without a warning, while fullRecord() has a warning without metadata, so
    // both optionals of portable are seen present and absent.
    withMetadata.portable->warning.reset();
    index.images.emplace("a/b.png", fullRecord());
    // In UTF-8 this path begins with F0 and the next one with EE, so it must be written last. In
    // UTF-16 it begins with the unit D83D, below E000, and would come first. The expected order is
    // Z, a/b.png, U+E000, U+1F600.
    index.images.emplace(QString::fromUtf8("\xf0\x9f\x98\x80.png"), withMetadata);
    index.images.emplace(QString::fromUtf8("\xee\x80\x80.png"), bare);
    index.images.emplace("Z \"quoted\".jpg", bare);

    EXPECT_EQ(encodeFolderIndex(index).toStdString(), json::encode(toJson(index)));
    // The default index covers the empty map, where there is no entry to put a comma after.
    EXPECT_EQ(encodeFolderIndex(CachedFolderIndex{}).toStdString(), json::encode(toJson(CachedFolderIndex{})));

    // JSON has no way to write NaN. The index was encoded without trouble just above, so the throw
    // can come from this one entry alone.
    index.images.emplace("nan.png", CachedImageInfo{"r", std::nan(""), 1, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_THROW(encodeFolderIndex(index), model::JsonEncodingError);
}

TEST(FolderIndexRecords, MissingAndNullOptionalsReadAsAbsent)
{
    // The first text leaves the optional keys out and the second gives them as null. The second
    // also carries an unknown key, which must be skipped rather than refused.
    for (const char *text : {R"({"revision":"r","width":1,"height":2})",
                             R"({"revision":"r","width":1,"height":2,"portable":null,"occurrenceID":null,"fileIdentity":null,"extra":[1]})"}) {
        const auto info = cachedImageInfoFromJson(json::parseObject(text));
        EXPECT_EQ(info, (CachedImageInfo{"r", 1, 2, std::nullopt, std::nullopt, std::nullopt})) << text;
    }
}

struct UnreadableCase
{
    // Becomes the last part of the test's name, where gtest wants letters, digits or underscores
    // and no name twice.
    const char *name;
    const char *text;
};

// gtest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it a failure would show the struct's raw bytes.
void PrintTo(const UnreadableCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnreadableIndexTest : public testing::TestWithParam<UnreadableCase>
{
};

// Goes through a real file, so reading and decoding are tested together. The result is an empty
// optional, and an exception that got out would fail the test.
TEST_P(UnreadableIndexTest, GivesNoRecords)
{
    testsupport::TemporaryDirectory directory;
    const QString path = directory.filePath("index.json");
    writeText(path, GetParam().text);
    EXPECT_FALSE(readFolderIndexRecords(path));
}

// Versions 1 and 3 are both refused, so an older and a newer file are treated alike. The entry
// faults show that one bad image makes the whole file unreadable rather than dropping that image.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableIndexTest,
    testing::Values(
        UnreadableCase{"versionOne", R"({"version":1,"frameCount":0,"lastSync":1.5,"images":{}})"},
        UnreadableCase{"versionThree", R"({"version":3,"frameCount":0,"lastSync":1.5,"images":{}})"},
        UnreadableCase{"notJSON", "{\"version\":2,"},
        UnreadableCase{"empty", ""},
        UnreadableCase{"array", "[]"},
        UnreadableCase{"versionAsText", R"({"version":"2","frameCount":0,"lastSync":1.5,"images":{}})"},
        UnreadableCase{"missingLastSync", R"({"version":2,"frameCount":0,"images":{}})"},
        UnreadableCase{"imagesAsArray", R"({"version":2,"frameCount":0,"lastSync":1.5,"images":[]})"},
        UnreadableCase{"imageWithoutWidth",
                       R"({"version":2,"frameCount":1,"lastSync":1.5,"images":{"a.png":{"revision":"r","height":2}}})"},
        UnreadableCase{"widthAsText",
                       R"({"version":2,"frameCount":1,"lastSync":1.5,"images":{"a.png":{"revision":"r","width":"1","height":2}}})"},
        UnreadableCase{"portableWithoutFlag",
                       R"({"version":2,"frameCount":1,"lastSync":1.5,"images":{"a.png":{"revision":"r","width":1,"height":2,"portable":{}}}})"}),
    [](const testing::TestParamInfo<UnreadableCase> &info) { return info.param.name; });

// A file that isn't there gives the same empty result as one that can't be decoded, so callers
// have one case to handle.
TEST(FolderIndexRecords, MissingFileGivesNoRecords)
{
    testsupport::TemporaryDirectory directory;
    EXPECT_FALSE(readFolderIndexRecords(directory.filePath("none.json")));
}

// Infinity is refused while the tree of a single record is being built, before there is any text.
// The NaN case above goes through encodeFolderIndex instead.
TEST(FolderIndexRecords, NonFiniteSizeIsNotWritten)
{
    CachedImageInfo info = fullRecord();
    info.width = std::numeric_limits<double>::infinity();
    EXPECT_THROW(toJson(info), model::JsonEncodingError);
}

// The streaming reader against the tree decoder on the same bytes: both
// accept the same files and give the same records.
std::optional<std::map<QString, CachedImageInfo>> treeDecoded(const std::string &text)
{
    try {
        auto index = cachedFolderIndexFromJson(json::parseObject(text));
        // The version is compared here, after decoding, so that a well-formed text of version 1
        // counts as refused, as it does for the streaming reader.
        if (index.version != CachedFolderIndex::currentVersion)
            return std::nullopt;
        // images is a member and not a local variable, so a plain return would copy the map.
        return std::move(index.images);
    } catch (const json::DecodingError &) {
        // A decoding error stands for a refusal. An exception of another type passes through and
        // fails the test.
        return std::nullopt;
    }
}

// Builds a whole file around the images text. withImages("{}") gives
// {"frameCount":1,"images":{},"lastSync":1.5,"version":2}, which is accepted, so frameCount isn't
// held against the number of entries. The version comes after images, so the streaming reader
// meets the entries before it can know whether the version fits.
std::string withImages(const std::string &images, const std::string &rest = R"("version":2)")
{
    return R"({"frameCount":1,"images":)" + images + R"(,"lastSync":1.5,)" + rest + "}";
}

// Gives one image entry whose provenance holds just the given fields, to be placed under a path by
// the caller.
std::string entryWithMetadata(const std::string &fields)
{
    return R"({"revision":"r","width":1,"height":2,"portable":{"requiresMigration":false,"metadata":{)" + fields + "}}}";
}

std::string metadataText(const std::string &fields)
{
    return withImages(R"({"a.png":)" + entryWithMetadata(fields) + "}");
}

// Enough provenance to be accepted by itself. Cases append to it, and since a later duplicate key
// wins, they can also spoil a field: adding "schemaVersion":1.5 replaces the 1 and gets the text
// refused.
const std::string sound = R"("schemaVersion":1,"captureID":"c","sourceID":"s","capturedAt":7.5,"timezoneOffsetSeconds":-3600,"creatorTool":"t")";

struct StreamCase
{
    const char *name;
    std::string text;
    // Stated by hand for each case, so that the reader and the tree decoder can't pass by being
    // wrong in the same way.
    bool accepted;
};

void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

class StreamedIndexTest : public testing::TestWithParam<StreamCase>
{
};

TEST_P(StreamedIndexTest, ReadsWhatTheTreeDecoderReads)
{
    const StreamCase &c = GetParam();
    const auto streamed = decodeFolderIndexRecords(c.text);
    EXPECT_EQ(streamed.has_value(), c.accepted) << c.text;
    // Compares the optionals whole: both empty, or both holding equal maps. The check above
    // compares the outcome with the table, this one with the reference.
    EXPECT_EQ(streamed, treeDecoded(c.text)) << c.text;
}

// deeplyNested(2) gives [[]]. The file's outer object counts as a level too, so 63 arrays reach 64
// levels and are accepted, while 64 arrays reach 65 and are refused.
std::string deeplyNested(int depth)
{
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

// Numbers are judged by their place: 2.0 is refused as a version, while 1.0 and
// 18446744073709551615 are fine as sizes. The last duplicate key wins even when it is null, so
// portable followed by null reads as absent, but images followed by null is refused. Unknown keys
// of any shape are skipped, though what they hold must still be valid: 1e999 gets the file
// refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, StreamedIndexTest,
    testing::Values(
        StreamCase{"written", encodeFolderIndex([] {
                                  // frameCount keeps its default of 0 although two entries follow,
                                  // and the text is still accepted.
                                  CachedFolderIndex index;
                                  index.images.emplace("a/b.png", fullRecord());
                                  index.images.emplace(QString::fromUtf8("\xe6\x97\xa5/c.jpg"),
                                                       recordWithProvenance(
                                                           QString::fromUtf8("T\xc3\xaftle \"q\" \\ \n")));
                                  return index;
                              }()).toStdString(),
                   true},
        StreamCase{"emptyImages", withImages("{}"), true},
        StreamCase{"nullsAreAbsent",
                   withImages(R"({"a.png":{"revision":"r","width":1,"height":2,"portable":null,"occurrenceID":null,"fileIdentity":null}})"),
                   true},
        StreamCase{"nullMetadataAndOptionals",
                   withImages(R"({"a.png":{"revision":"r","width":1,"height":2,"portable":{"metadata":null,"warning":null,"requiresMigration":true}}})"),
                   true},
        StreamCase{"optionalProvenanceFieldsNull",
                   metadataText(sound + R"(,"title":null,"sourceURL":null,"videoTimeSeconds":null,"descriptionText":null)"),
                   true},
        StreamCase{"unknownKeysOfEveryShape",
                   withImages(R"({"a.png":{"x":{"y":[1,{"z":null}]},"revision":"r","width":1,"height":2,"portable":{"q":[[]],"requiresMigration":false,"metadata":{"w":{"v":1},)"
                              + sound + "}}}}",
                              R"("version":2,"extra":[{"images":5}],"more":{"version":1})"),
                   true},
        StreamCase{"laterDuplicateKeysWin",
                   withImages(R"({"a.png":{"revision":"old","width":1,"height":2},"a.png":{"revision":"r","width":1,"width":3,"height":2,"portable":{"requiresMigration":true},"portable":null}})"),
                   true},
        StreamCase{"secondImagesObjectWins",
                   R"({"images":{"a.png":{"revision":"r","width":1,"height":2}},"images":{},"frameCount":0,"lastSync":1,"version":2})",
                   true},
        StreamCase{"integralAndHugeNumbersAsSizes",
                   withImages(R"({"a.png":{"revision":"r","width":1.0,"height":18446744073709551615}})"), true},
        StreamCase{"provenanceFieldSetThenNull", metadataText(sound + R"(,"creatorTool":null)"), false},
        StreamCase{"versionOne", withImages("{}", R"("version":1)"), false},
        StreamCase{"versionAsFloat", withImages("{}", R"("version":2.0)"), false},
        StreamCase{"versionAboveInt64", withImages("{}", R"("version":18446744073709551615)"), false},
        StreamCase{"versionNull", withImages("{}", R"("version":null)"), false},
        StreamCase{"imagesNull", withImages("null"), false},
        StreamCase{"imagesThenNull",
                   R"({"images":{},"images":null,"frameCount":0,"lastSync":1,"version":2})", false},
        StreamCase{"entryNull", withImages(R"({"a.png":null})"), false},
        StreamCase{"entryArray", withImages(R"({"a.png":[]})"), false},
        StreamCase{"revisionAsNumber", withImages(R"({"a.png":{"revision":1,"width":1,"height":2}})"), false},
        StreamCase{"revisionAsObject", withImages(R"({"a.png":{"revision":{},"width":1,"height":2}})"), false},
        StreamCase{"occurrenceAsArray",
                   withImages(R"({"a.png":{"revision":"r","width":1,"height":2,"occurrenceID":[]}})"), false},
        StreamCase{"portableAsText",
                   withImages(R"({"a.png":{"revision":"r","width":1,"height":2,"portable":"p"}})"), false},
        StreamCase{"migrationFlagNull",
                   withImages(R"({"a.png":{"revision":"r","width":1,"height":2,"portable":{"requiresMigration":null}}})"),
                   false},
        StreamCase{"provenanceWithoutCreatorTool",
                   metadataText(R"("schemaVersion":1,"captureID":"c","sourceID":"s","capturedAt":7.5,"timezoneOffsetSeconds":0)"),
                   false},
        StreamCase{"schemaVersionAsFloat", metadataText(sound + R"(,"schemaVersion":1.5)"), false},
        StreamCase{"emptySourceURL", metadataText(sound + R"(,"sourceURL":"")"), false},
        // Texts repeated across entries, and a bad one after a good one.
        StreamCase{"sharedTexts",
                   withImages(R"({"a.png":)" + entryWithMetadata(sound + R"(,"title":"v","sourceURL":"https://e.com/1")")
                              + R"(,"b.png":)" + entryWithMetadata(sound + R"(,"title":"v","sourceURL":"https://e.com/1")")
                              + R"(,"c.png":)" + entryWithMetadata(sound + R"(,"title":"w","sourceURL":"https://e.com/2")") + "}"),
                   true},
        StreamCase{"badSourceURLAfterGoodOnes",
                   withImages(R"({"a.png":)" + entryWithMetadata(sound + R"(,"sourceURL":"https://e.com/1")")
                              + R"(,"b.png":)" + entryWithMetadata(sound + R"(,"sourceURL":"https://e.com/1")")
                              + R"(,"c.png":)" + entryWithMetadata(sound + R"(,"sourceURL":"")") + "}"),
                   false},
        StreamCase{"metadataAsArray",
                   withImages(R"({"a.png":{"revision":"r","width":1,"height":2,"portable":{"requiresMigration":false,"metadata":[]}}})"),
                   false},
        StreamCase{"nestedTooDeep", withImages("{}", R"("version":2,"extra":)" + deeplyNested(64)), false},
        StreamCase{"nestedToTheLimit", withImages("{}", R"("version":2,"extra":)" + deeplyNested(63)), true},
        StreamCase{"trailingText", withImages("{}") + "x", false},
        StreamCase{"invalidUTF8Key", withImages("{\"\xff.png\":{\"revision\":\"r\",\"width\":1,\"height\":2}}"), false},
        StreamCase{"numberOutOfRange", withImages("{}", R"("version":2,"x":1e999)"), false},
        StreamCase{"topLevelArray", "[]", false},
        StreamCase{"topLevelText", "\"index\"", false}),
    [](const testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

// The table above proves agreement with the tree decoder; this test pins the values themselves.
TEST(FolderIndexRecords, StreamedRecordsKeepTheLastDuplicateAndEveryField)
{
    const auto records = decodeFolderIndexRecords(
        withImages(R"({"a.png":{"revision":"old","width":1,"height":2},"a.png":{"revision":"r","width":1,"width":3,"height":2,"portable":{"requiresMigration":true,"warning":"w"}}})"));
    ASSERT_TRUE(records);
    // Both entries have the path a.png, so one remains. It is the second as a whole, and inside it
    // the later width, 3, replaces 1.
    ASSERT_EQ(records->size(), 1u);
    const CachedImageInfo &info = records->at("a.png");
    EXPECT_EQ(info.revision, "r");
    EXPECT_EQ(info.width, 3);
    ASSERT_TRUE(info.portable);
    EXPECT_TRUE(info.portable->requiresMigration);
    EXPECT_EQ(info.portable->warning, QStringLiteral("w"));
    // The text has no metadata key, so the optional must stay empty even though portable itself is
    // present.
    EXPECT_FALSE(info.portable->metadata);
}

} // namespace
