// The toolbar title block's texts: the count line, the previewed frame's
// video position and the block's tooltip.
#include "app/window/ToolbarTitle.h"

#include <gtest/gtest.h>

namespace {

namespace title = window::ToolbarTitle;

const QString approx = QString(QChar(0x2248));

// Provenance is attached when either of its values is given. An accuracy without a time thus makes
// a frame that has provenance but no position, which is a different case from a frame with no
// provenance at all.
model::FrameItem titledFrame(std::optional<double> provenanceSeconds, std::optional<QString> accuracy,
                       std::optional<QString> ownTimecode, std::optional<QString> warning = {})
{
    model::FrameItem item;
    item.id = "f";
    item.title = "Sunset over the bay";
    item.timecode = ownTimecode;
    item.metadataWarning = warning;
    if (provenanceSeconds || accuracy) {
        model::FrameProvenance provenance;
        provenance.videoTimeSeconds = provenanceSeconds;
        provenance.timestampAccuracy = accuracy;
        item.provenance = provenance;
    }
    return item;
}

// Only 1 takes the singular; 0 is plural.
TEST(ToolbarTitle, countLineSaysIndexingOnlyWhenAsked)
{
    EXPECT_EQ(title::countLine(0, false), "0 frames");
    EXPECT_EQ(title::countLine(1, false), "1 frame");
    EXPECT_EQ(title::countLine(42, true), QString::fromUtf8("42 frames \u00b7 Indexing\u2026"));
}

TEST(ToolbarTitle, videoPositionPrefersTheProvenanceAndMarksApproximateOnes)
{
    struct Case
    {
        const char *name;
        model::FrameItem item;
        std::optional<QString> expected;
    };
    // 65 seconds are 1 * 60 + 5, hence "1:05". 3723 are 3600 + 2 * 60 + 3, hence "1:02:03" with
    // the minutes padded once hours appear. The frame's own timecode counts only when provenance
    // gives no usable time, so "9:99" loses to 65 but "0:01" replaces -5.
    const Case cases[] = {
        {"exact provenance", titledFrame(65, "exact", "9:99"), QString("1:05")},
        {"approximate provenance", titledFrame(3723, "approximate", {}), approx + " 1:02:03"},
        {"provenance without a time falls back", titledFrame({}, "approximate", "0:07"), QString("0:07")},
        {"no provenance", titledFrame({}, {}, "2:00"), QString("2:00")},
        {"nothing at all", titledFrame({}, {}, {}), std::nullopt},
        {"a time out of range falls back", titledFrame(-5, "exact", "0:01"), QString("0:01")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(title::videoPosition(c.item), c.expected) << c.name;
}

// The frame's lines need both the viewer flag and a frame; otherwise the library title stands.
// Lines are joined by newlines, and an absent position or warning leaves no blank line behind.
TEST(ToolbarTitle, helpIsTheLibraryTitleInTheGridAndTheFramesLinesInTheViewer)
{
    const model::FrameItem full = titledFrame(5, "approximate", {}, QString("Metadata could not be read."));
    EXPECT_EQ(title::help("Trips", false, full), "Trips");
    EXPECT_EQ(title::help("Trips", true, std::nullopt), "Trips");
    EXPECT_EQ(title::help("Trips", true, full),
              "Sunset over the bay\n" + approx + " 0:05\nMetadata could not be read.");
    EXPECT_EQ(title::help("Trips", true, titledFrame({}, {}, "0:09")), "Sunset over the bay\n0:09");
    EXPECT_EQ(title::help("Trips", true, titledFrame({}, {}, {})), "Sunset over the bay");
}

} // namespace
