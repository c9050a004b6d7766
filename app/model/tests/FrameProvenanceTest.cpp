/*
 * Checks the record that describes a captured frame: the texts derived from it, its equality and
 * hash, and its JSON form. Most tests start from one filled-in record, change a copy and compare,
 * so a failure points to the changed field. The JSON tests go in both directions and also cover
 * the refusals. The last two tests cover the result of reading a record, with its warning and
 * migration flag, and the error's message.
 */
#include "app/model/FrameProvenance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace model;
using platform::json::DecodingError;
using platform::json::Json;

// The shared starting point. The optional fields that tests clear are filled in here, so a reset
// really changes something. It returns a new value on each call, which tests may alter freely.
FrameProvenance complete()
{
    return FrameProvenance{
        .schemaVersion = 1,
        .captureID = QStringLiteral("e4b1a97c-1f0e-4c3a-9d7b-0a1b2c3d4e5f"),
        .sourceID = QStringLiteral("youtube:abc"),
        .title = QStringLiteral("Sunset over Lisbon"),
        .sourceURL = Url::fromString(QStringLiteral("https://www.youtube.com/watch?v=abc")),
        .videoTimeSeconds = 65.5,
        .capturedAt = Date{731451849.25},
        .timezoneOffsetSeconds = 3600,
        .creatorTool = QStringLiteral("Quillmote"),
        .captureMethod = QStringLiteral("direct"),
        .timestampAccuracy = QStringLiteral("approximate"),
        .descriptionText = QStringLiteral("Frame captured"),
    };
}

TEST(FrameProvenance, TimecodeTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        // Fractions are cut, so 75.9 gives 1:15. Minutes are padded only behind an hour: 36061
        // seconds is 10 hours, 1 minute and 1 second, hence 10:01:01. The upper bound 315360000 is
        // itself accepted, but half a second more gives no timecode, as do negative and non-finite
        // values.
        std::optional<double> seconds;
        std::optional<QString> timecode;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {0, QStringLiteral("0:00")},
        {-0.0, QStringLiteral("0:00")},
        {75.9, QStringLiteral("1:15")},
        {3599, QStringLiteral("59:59")},
        {3599.99, QStringLiteral("59:59")},
        {3600, QStringLiteral("1:00:00")},
        {36000 + 61, QStringLiteral("10:01:01")},
        {315360000, QStringLiteral("87600:00:00")},
        {315360000.5, std::nullopt},
        {-1, std::nullopt},
        {nan, std::nullopt},
        {inf, std::nullopt},
    };
    for (const auto &c : cases) {
        FrameProvenance p = complete();
        p.videoTimeSeconds = c.seconds;
        // The -999 only stands for an absent time in the failure text.
        EXPECT_EQ(p.timecode(), c.timecode) << (c.seconds ? *c.seconds : -999);
    }
}

TEST(FrameProvenance, DescribingCapturePieces)
{
    const struct
    {
        // An absent title gives "Captured frame", while an empty one is still quoted.
        std::optional<QString> title;
        // A time that has no timecode, such as -5, drops the whole "at" piece.
        std::optional<double> seconds;
        // Only the exact lower-case "approximate" adds the ≈ sign; "Approximate" and "exact" do
        // not.
        std::optional<QString> accuracy;
        // The size is written only when both numbers are present, so 640 without a height is left
        // out.
        std::optional<std::int64_t> width, height;
        QString expected;
    } cases[] = {
        {QStringLiteral("Cats"), 65, QStringLiteral("approximate"), 1920, 1080,
         QStringLiteral("Frame captured from \"Cats\", at \u2248 1:05, 1920 \u00D7 1080 pixels")},
        {QStringLiteral("Cats"), 65, QStringLiteral("Approximate"), 1920, 1080,
         QStringLiteral("Frame captured from \"Cats\", at 1:05, 1920 \u00D7 1080 pixels")},
        {QString(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         QStringLiteral("Frame captured from \"\"")},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Captured frame")},
        {std::nullopt, 3600, QStringLiteral("exact"), 640, std::nullopt, QStringLiteral("Captured frame, at 1:00:00")},
        {std::nullopt, -5, std::nullopt, 640, 480, QStringLiteral("Captured frame, 640 \u00D7 480 pixels")},
    };
    for (const auto &c : cases) {
        FrameProvenance p = complete();
        p.title = c.title;
        p.videoTimeSeconds = c.seconds;
        p.timestampAccuracy = c.accuracy;
        const FrameProvenance described = p.describingCapture(c.width, c.height);
        EXPECT_EQ(described.descriptionText, c.expected);
        // Putting the old description back lets one comparison cover the remaining fields,
        // including any that join the equality later.
        FrameProvenance rest = described;
        rest.descriptionText = p.descriptionText;
        EXPECT_EQ(rest, p) << "only the description changes";
    }
}

TEST(FrameProvenance, EqualityCoversEveryFieldWithCanonicalTexts)
{
    const FrameProvenance base = complete();
    FrameProvenance other = base;
    other.descriptionText = QStringLiteral("Other");
    EXPECT_NE(base, other);
    // Starting again from `base` keeps each check to a single changed field.
    other = base;
    other.descriptionText.reset();
    EXPECT_NE(base, other);
    other = base;
    // Times are compared without tolerance, so a difference in the seventh decimal already makes
    // two records unequal.
    other.videoTimeSeconds = 65.5000001;
    EXPECT_NE(base, other);
    other = base;
    other.timezoneOffsetSeconds = 0;
    EXPECT_NE(base, other);

    // "é" precomposed and decomposed are the same text.
    FrameProvenance composed = base, decomposed = base;
    composed.title = QStringLiteral("Caf\u00E9");
    decomposed.title = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    // Equal records must have equal hashes or a hash container could miss one. The hash therefore
    // has to treat both spellings as one text, just as the comparison does.
    EXPECT_EQ(qHash(composed), qHash(decomposed));

    FrameProvenance zero = base, negativeZero = base;
    zero.videoTimeSeconds = 0.0;
    // Negative zero equals zero but has a different bit pattern, so a hash over the raw bits would
    // break the rule for equal records.
    negativeZero.videoTimeSeconds = -0.0;
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(qHash(zero), qHash(negativeZero));
}

TEST(FrameProvenance, JsonRoundTripWritesOptionalKeysOnlyWhenPresent)
{
    const FrameProvenance full = complete();
    // Goes through the dumped text instead of the Json value alone, so number and string
    // formatting are part of the round trip.
    EXPECT_EQ(frameProvenanceFromJson(Json::parse(toJson(full).dump())), full);

    FrameProvenance minimal = full;
    minimal.title.reset();
    minimal.sourceURL.reset();
    minimal.videoTimeSeconds.reset();
    minimal.captureMethod.reset();
    minimal.timestampAccuracy.reset();
    minimal.descriptionText.reset();
    const Json json = toJson(minimal);
    // The whole object is compared, so an optional key written as null would fail here just like a
    // missing required one.
    EXPECT_EQ(json, Json::parse(R"({"schemaVersion":1,"captureID":"e4b1a97c-1f0e-4c3a-9d7b-0a1b2c3d4e5f",
        "sourceID":"youtube:abc","capturedAt":731451849.25,"timezoneOffsetSeconds":3600,"creatorTool":"Quillmote"})"));
    EXPECT_EQ(frameProvenanceFromJson(json), minimal);

    // Reading is more lenient than writing: a null optional counts as absent, and an unknown key
    // is skipped.
    Json withNulls = json;
    withNulls["title"] = nullptr;
    withNulls["unknown"] = "ignored";
    EXPECT_EQ(frameProvenanceFromJson(withNulls), minimal);
}

TEST(FrameProvenance, JsonRefusals)
{
    const Json good = toJson(complete());
    // These are the six keys that remain in the minimal form above. Each round removes one from a
    // fresh copy, so the error can only come from that key.
    for (const char *key : {"schemaVersion", "captureID", "sourceID", "capturedAt", "timezoneOffsetSeconds", "creatorTool"}) {
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW(frameProvenanceFromJson(missing), DecodingError) << key;
    }
    // Values are not converted: a fraction is refused for a whole number, text for a number, and a
    // number or boolean for text. The source URL has the right JSON type but must also parse as a
    // URL.
    const std::pair<const char *, Json> wrongTypes[] = {
        {"schemaVersion", 1.5},       {"capturedAt", "2024-03-05T22:04:09Z"}, {"title", 5},
        {"videoTimeSeconds", "65"},   {"sourceURL", "not a url"},          {"timezoneOffsetSeconds", 3600.5},
        {"descriptionText", false},
    };
    for (const auto &[key, value] : wrongTypes) {
        Json wrong = good;
        wrong[key] = value;
        EXPECT_THROW(frameProvenanceFromJson(wrong), DecodingError) << key;
    }
    // JSON has no notation for NaN, so encoding must throw instead of writing a value that could
    // not be read back.
    FrameProvenance nan = complete();
    nan.videoTimeSeconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(toJson(nan), JsonEncodingError);
}

TEST(ProvenanceRead, JsonForm)
{
    // An absent read still writes its migration flag, and that lone key reads back as absent.
    EXPECT_EQ(toJson(ProvenanceRead::absent), Json::parse(R"({"requiresMigration":false})"));
    EXPECT_EQ(provenanceReadFromJson(Json::parse(R"({"requiresMigration":false})")), ProvenanceRead::absent);
    // The flag is required even when another key is present.
    EXPECT_THROW(provenanceReadFromJson(Json::parse(R"({"warning":"x"})")), DecodingError);

    const ProvenanceRead read{complete(), QStringLiteral("Damaged."), true};
    EXPECT_EQ(provenanceReadFromJson(Json::parse(toJson(read).dump())), read);
    ProvenanceRead otherWarning = read;
    // Clearing only the warning shows that it takes part in the equality.
    otherWarning.warning.reset();
    EXPECT_NE(read, otherWarning);
}

TEST(ProvenanceError, DescriptionIsTheMessage)
{
    const ProvenanceError error = ProvenanceError::damaged();
    EXPECT_EQ(error.message(), QStringLiteral("The image metadata is damaged, contradictory, or incompatible. "
                                              "The original has been left unchanged."));
    // EXPECT_STREQ compares the characters, not the pointers, so what() may return its own copy of
    // the text.
    EXPECT_STREQ(error.what(), ProvenanceError::damagedMessage);
}

} // namespace
