/*
 * Pins the stored texts of the capture settings. The image format is only parsed, while each JPG
 * quality is checked from text to value, back to text, and on to its compression number.
 */
#include "app/model/CaptureSettings.h"

#include <gtest/gtest.h>

namespace {

using namespace model;

TEST(CaptureSettings, StoredValuesAreExactAndOthersMatchNothing)
{
    EXPECT_EQ(captureImageFormatFromString(QStringLiteral("png")), CaptureImageFormat::png);
    EXPECT_EQ(captureImageFormatFromString(QStringLiteral("jpg")), CaptureImageFormat::jpg);
    // Matching is exact: another case, a leading space, a longer spelling or empty text gives
    // nullopt.
    for (const char *other : {"jpeg", "JPG", "Png", " png", ""})
        EXPECT_EQ(captureImageFormatFromString(QString::fromLatin1(other)), std::nullopt) << other;

    const struct
    {
        const char *text;
        CaptureJPGQuality quality;
        double compression;
    } qualities[] = {{"high", CaptureJPGQuality::high, 0.9},
                     {"balanced", CaptureJPGQuality::balanced, 0.75},
                     {"smaller", CaptureJPGQuality::smaller, 0.55}};
    for (const auto &q : qualities) {
        EXPECT_EQ(captureJPGQualityFromString(QString::fromLatin1(q.text)), q.quality);
        EXPECT_EQ(toString(q.quality), QString::fromLatin1(q.text));
        // Compared with plain equality, so a changed factor fails here however small the change.
        EXPECT_EQ(compressionQuality(q.quality), q.compression);
    }
    EXPECT_EQ(captureJPGQualityFromString(QStringLiteral("low")), std::nullopt);
    EXPECT_EQ(allCaptureJPGQualities.front(), CaptureJPGQuality::high) << "the first case is the fallback";
}

} // namespace
