/*
 * Checks the value types of the library: how a frame finds its time in the video and its playback
 * link, how frames and destinations pass through JSON, and how equality and hashing treat them. A
 * common bare frame leaves the optional fields unset, and the tests add the field they are about.
 * Several checks are tables, with an empty optional standing for a refused or absent result.
 * Malformed JSON has to surface as DecodingError, while missing optional keys and unknown keys are
 * accepted.
 */
#include "app/model/LibraryRecords.h"

#include <gtest/gtest.h>

namespace {

using namespace model;
using platform::json::DecodingError;
using platform::json::Json;

Url url(const char *text)
{
    auto parsed = Url::fromString(QString::fromUtf8(text));
    // EXPECT is used because the fatal ASSERT form needs a function returning void; a bad text
    // therefore reports a failure and the test goes on with a default Url.
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Url());
}

FrameItem frame()
{
    FrameItem f;
    f.id = QStringLiteral("frame-1");
    f.folderID = QStringLiteral("unsorted");
    f.sourceID = QStringLiteral("source-1");
    f.title = QStringLiteral("A video");
    f.url = Url::fromLocalFile(QStringLiteral("/home/u/Frames/A video_01m15s_e4b1a97c.png"));
    f.pixelWidth = 1920;
    f.pixelHeight = 1080;
    f.added = Date{700000000.5};
    f.imageRevision = QStringLiteral("700000000.5:1234:");
    return f;
}

TEST(FrameItem, TimelineSecondsFromTimecode)
{
    // Fields are base 60, so 1:02:03 is 3600 + 120 + 3 = 3723. The first field may exceed 59, as
    // 90:00 shows, but a later one may not. A fraction is allowed in the last field, even with
    // digits on one side of the point only, but a bare point is refused. A non-ASCII digit or a
    // trailing line break makes the whole text invalid.
    const struct
    {
        const char *timecode;
        std::optional<double> seconds;
    } cases[] = {
        {"0:00", 0},         {"90:00", 5400},   {"1:02.5", 62.5},  {"1:02:03", 3723}, {"1:.5", 60.5},
        {"1:5.", 65},        {"1:60", {}},      {"1:", {}},        {":30", {}},       {"1:2:3:4", {}},
        {"1.5:00", {}},      {"-1:00", {}},     {"1:0\u0663", {}}, {"1:00\r\n", {}},  {"12", {}},
        {"1:..5", {}},       {"1:.", {}},       {"x:1:02", {}},    {"+1:00", {}},
    };
    for (const auto &c : cases) {
        FrameItem f = frame();
        f.timecode = QString::fromUtf8(c.timecode);
        EXPECT_EQ(f.timelineSeconds(), c.seconds) << c.timecode;
    }
    EXPECT_EQ(frame().timelineSeconds(), std::nullopt);
}

TEST(FrameItem, TimelineSecondsPrefersTheProvenance)
{
    FrameItem f = frame();
    f.timecode = QStringLiteral("1:00");
    f.provenance = FrameProvenance();
    f.provenance->captureID = QStringLiteral("x");
    EXPECT_EQ(f.timelineSeconds(), 60) << "no video time in the provenance: the timecode";
    f.provenance->videoTimeSeconds = 12.25;
    EXPECT_EQ(f.timelineSeconds(), 12.25);
}

// Copies of a frame share its provenance: a write through one copy must
// reach that copy alone, and equality stays by value.
TEST(FrameItem, CopiesShareTheProvenanceUntilOneWritesIt)
{
    FrameItem original = frame();
    original.provenance = FrameProvenance();
    original.provenance->captureID = QStringLiteral("capture");
    const FrameItem &shared = original;
    FrameItem copy = original;
    // Equal addresses prove the sharing. Both reads go through const access, because non-const
    // access is how a write begins and may separate the copy.
    EXPECT_EQ(&*std::as_const(copy).provenance, &*shared.provenance) << "a copy takes no provenance of its own";

    copy.provenance->title = QStringLiteral("Edited");
    EXPECT_EQ(shared.provenance->title, std::nullopt) << "the write reached the original";
    EXPECT_EQ(copy.provenance->title, QStringLiteral("Edited"));
    EXPECT_NE(copy, original);

    FrameItem separate = frame();
    separate.provenance = FrameProvenance();
    separate.provenance->captureID = QStringLiteral("capture");
    EXPECT_EQ(separate, original) << "equal values in separate blocks";
    // Equal values must hash alike even when stored in separate blocks, or a hash lookup would
    // miss.
    EXPECT_EQ(qHash(separate), qHash(original));

    std::optional<FrameProvenance> read = original.provenance;
    ASSERT_TRUE(read);
    EXPECT_EQ(read->captureID, QStringLiteral("capture"));
    copy.provenance.reset();
    EXPECT_FALSE(copy.provenance);
    EXPECT_NE(copy, original);
    copy.provenance = std::optional<FrameProvenance>();
    EXPECT_FALSE(copy.provenance.has_value());
    EXPECT_THROW((void)copy.provenance.value(), std::bad_optional_access);
}

TEST(Url, LocalFileSpelledAsQUrlSpellsIt)
{
    // Some paths hold characters with a meaning of their own in a URL, such as #, ? and %, which
    // must be escaped to stay part of the path. Others have non-ASCII letters, a tab, dot segments
    // or a leading double slash, which QUrl takes as the start of a host name. QUrl is the
    // reference, so the spelling must match it exactly.
    const QStringList paths{
        QStringLiteral("/home/u/Frames/A video_01m15s_e4b1a97c.png"),
        QStringLiteral("/a-b/c~d/E_F.9.jpg"),
        QStringLiteral("/"),
        QStringLiteral("/odd name #1 %.png"),
        QStringLiteral("/q?x=1&y=[2]/a+b,c;d=e:f@g!h$i'j(k)l*m.png"),
        QStringLiteral("/caf\u00e9/\u5927.png"),
        QStringLiteral("//server/share/a.png"),
        QStringLiteral("/a/./b/../c.png"),
        QStringLiteral("/a/.hidden/b.png"),
        QStringLiteral("/tab\there.png"),
    };
    for (const QString &path : paths)
        EXPECT_EQ(Url::fromLocalFile(path).text(), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)) << path;
}

TEST(FrameItem, SourcePlaybackUrlTable)
{
    // The time goes into the query as t for YouTube and into the fragment as t=83s for Vimeo. Old
    // t and start parameters are dropped and the rest keeps its order; names are compared with
    // case, so T=1 stays. Other hosts, and a timecode with a fraction, leave the link as it is. A
    // scheme other than lowercase http or https gives no link. The row x:1:02 yields 62 here
    // although timelineSeconds refuses that text, so the two readings differ.
    const struct
    {
        const char *source;
        const char *timecode;
        std::optional<const char *> expected;
    } cases[] = {
        {"https://www.youtube.com/watch?v=abc&t=5&list=L&start=9&index=2", "1:23",
         "https://www.youtube.com/watch?v=abc&list=L&index=2&t=83"},
        {"https://youtu.be/abc", "1:02:03", "https://youtu.be/abc?t=3723"},
        {"https://m.youtube.com/watch?v=abc&T=1", "0:10", "https://m.youtube.com/watch?v=abc&T=1&t=10"},
        {"https://notyoutube.com/watch?v=abc", "0:10", "https://notyoutube.com/watch?v=abc"},
        {"https://vimeo.com/123?t=4#old", "1:23", "https://vimeo.com/123?t=4#t=83s"},
        {"https://player.vimeo.com/video/1", "0:05", "https://player.vimeo.com/video/1#t=5s"},
        {"https://example.com/v?t=1", "1:23", "https://example.com/v?t=1"},
        {"https://youtu.be/abc", "1:02.5", "https://youtu.be/abc"},
        {"https://youtu.be/abc", "x:1:02", "https://youtu.be/abc?t=62"},
        {"https://youtu.be/abc", "1:100001", "https://youtu.be/abc"},
        {"https://youtu.be/abc", "5", "https://youtu.be/abc"},
        {"http://www.youtube.com/watch?v=a", "0:01", "http://www.youtube.com/watch?v=a&t=1"},
        {"ftp://www.youtube.com/watch?v=a", "0:01", std::nullopt},
        {"HTTPS://www.youtube.com/watch?v=a", "0:01", std::nullopt},
        {"mailto:someone@example.com", "0:01", std::nullopt},
    };
    for (const auto &c : cases) {
        FrameItem f = frame();
        f.sourceURL = url(c.source);
        f.timecode = QString::fromUtf8(c.timecode);
        const auto result = f.sourcePlaybackURL();
        if (!c.expected) {
            EXPECT_EQ(result, std::nullopt) << c.source;
            continue;
        }
        ASSERT_TRUE(result) << c.source;
        EXPECT_EQ(result->text(), QString::fromUtf8(*c.expected)) << c.source;
    }

    FrameItem noTimecode = frame();
    noTimecode.sourceURL = url("https://youtu.be/abc?t=4");
    EXPECT_EQ(noTimecode.sourcePlaybackURL(), noTimecode.sourceURL);
    EXPECT_EQ(frame().sourcePlaybackURL(), std::nullopt);
}

TEST(FrameItem, JsonRoundTripAndOptionalKeys)
{
    const FrameItem bare = frame();
    const Json json = toJson(bare);
    // Unset fields are left out of the object rather than written as null.
    for (const char *key : {"timecode", "sourceURL", "metadataID", "faviconURL", "provenance", "metadataWarning"})
        EXPECT_FALSE(json.contains(key)) << key;
    EXPECT_EQ(frameItemFromJson(Json::parse(json.dump())), bare);

    FrameItem full = bare;
    full.timecode = QStringLiteral("1:15");
    full.sourceURL = url("https://www.youtube.com/watch?v=abc");
    full.isFavorite = true;
    full.metadataID = QStringLiteral("e4b1a97c-1f0e-4c3a-9d7b-0a1b2c3d4e5f");
    full.faviconURL = url("https://www.youtube.com/favicon.ico");
    full.provenance = FrameProvenance();
    full.provenance->captureID = QStringLiteral("e4b1a97c-1f0e-4c3a-9d7b-0a1b2c3d4e5f");
    full.provenance->sourceID = QStringLiteral("s");
    full.provenance->creatorTool = QStringLiteral("Quillmote");
    full.metadataWarning = QStringLiteral("The metadata is damaged.");
    EXPECT_EQ(frameItemFromJson(Json::parse(toJson(full).dump())), full);
    EXPECT_NE(full, bare);

    // Null counts as absent when read, and the unknown key extra is ignored.
    Json nulls = json;
    nulls["timecode"] = nullptr;
    nulls["provenance"] = nullptr;
    nulls["extra"] = {1, 2};
    EXPECT_EQ(frameItemFromJson(nulls), bare);

    // Minus zero equals zero but has a different bit pattern, so a hash over the raw bits would
    // break the rule that equal frames hash alike.
    FrameItem negativeZero = bare;
    negativeZero.pixelWidth = -0.0;
    FrameItem zero = bare;
    zero.pixelWidth = 0.0;
    EXPECT_EQ(negativeZero, zero);
    EXPECT_EQ(qHash(negativeZero), qHash(zero));
}

TEST(FrameItem, JsonRefusals)
{
    const Json good = toJson(frame());
    for (const char *key : {"id", "folderID", "sourceID", "title", "url", "pixelWidth", "pixelHeight", "added",
                            "isFavorite", "isSample", "imageRevision"}) {
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW(frameItemFromJson(missing), DecodingError) << key;
    }
    // No conversion takes place: a numeric string is not a number and 1 is not true. An optional
    // key that is present must still be valid, so an empty sourceURL or an empty provenance object
    // is refused, not read as unset.
    const std::pair<const char *, Json> wrong[] = {
        {"url", "a b c"},  {"pixelWidth", "1920"}, {"isFavorite", 1},   {"added", "yesterday"},
        {"sourceURL", ""}, {"provenance", "x"},    {"provenance", Json::object()},
    };
    for (const auto &[key, value] : wrong) {
        Json bad = good;
        bad[key] = value;
        EXPECT_THROW(frameItemFromJson(bad), DecodingError) << key << value.dump();
    }
}

TEST(Destination, JsonForms)
{
    // A destination is an object with one key that names the case; a folder's id sits inside under
    // _0. The folder with the id unsorted and the unsorted destination have different forms, as
    // the last row shows.
    const std::pair<Destination, const char *> forms[] = {
        {Destination::recents(), R"({"recents":{}})"},
        {Destination::favorite(), R"({"favorite":{}})"},
        {Destination::unsorted(), R"({"unsorted":{}})"},
        {Destination::allFolders(), R"({"allFolders":{}})"},
        {Destination::folder(QStringLiteral("unsorted")), R"({"folder":{"_0":"unsorted"}})"},
    };
    for (const auto &[destination, text] : forms) {
        EXPECT_EQ(toJson(destination), Json::parse(text));
        EXPECT_EQ(destinationFromJson(Json::parse(text)), destination) << text;
    }
    // Unknown keys are not counted, so the one known key is enough.
    EXPECT_EQ(destinationFromJson(Json::parse(R"({"recents":{"ignored":1},"meaningless":2})")), Destination::recents());

    // No known key and two known keys fail alike, with the same kind and message; since unknown
    // keys do not count, other alone is the same as an empty object.
    for (const char *bad : {R"({})", R"({"recents":{},"favorite":{}})", R"({"other":{}})"}) {
        try {
            destinationFromJson(Json::parse(bad));
            ADD_FAILURE() << bad;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
    // Here the key is known but its content is wrong: no id, a number as id, or a value that is
    // not an object. The last text is an array instead of an object.
    for (const char *bad : {R"({"folder":{}})", R"({"folder":{"_0":3}})", R"({"recents":true})", R"([])"})
        EXPECT_THROW(destinationFromJson(Json::parse(bad)), DecodingError) << bad;
}

TEST(LibraryRecords, EqualityAndHashOfEnumerationsWithPayload)
{
    EXPECT_EQ(Destination::folder(QStringLiteral("a")), Destination::folder(QStringLiteral("a")));
    EXPECT_NE(Destination::folder(QStringLiteral("a")), Destination::folder(QStringLiteral("b")));
    EXPECT_NE(Destination::unsorted(), Destination::folder(QStringLiteral("unsorted")));
    EXPECT_EQ(qHash(Destination::folder(QStringLiteral("a"))), qHash(Destination::folder(QStringLiteral("a"))));

    EXPECT_EQ(FolderStatus::warning(QStringLiteral("x")), FolderStatus::warning(QStringLiteral("x")));
    // The same text under another kind is a different status.
    EXPECT_NE(FolderStatus::warning(QStringLiteral("x")), FolderStatus::failed(QStringLiteral("x")));
    EXPECT_NE(FolderStatus::warning(QStringLiteral("x")), FolderStatus::warning(QStringLiteral("y")));

    const LibraryFolder folder{QStringLiteral("unsorted"), QStringLiteral("Unsorted"), std::nullopt, false,
                               FolderStatus::ready()};
    LibraryFolder indexing = folder;
    indexing.status = FolderStatus::indexing();
    EXPECT_NE(folder, indexing);
    EXPECT_EQ(folder.id, unsortedFolderID);
}

} // namespace
