/*
 * Checks that each screenshot fallback mode converts to its stored string and back, in the listed
 * order, and that near misses in case, spacing or wording give no mode.
 */
#include "app/preferences/ScreenshotFallbackMode.h"

#include <gtest/gtest.h>

namespace {

using namespace preferences;

TEST(ScreenshotFallbackMode, StoredValuesAreExactAndOthersMatchNothing)
{
    const struct
    {
        const char *text;
        ScreenshotFallbackMode mode;
    } cases[] = {{"ask", ScreenshotFallbackMode::ask},
                 {"automatic", ScreenshotFallbackMode::automatic},
                 {"never", ScreenshotFallbackMode::never}};
    // Must stop the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(std::size(cases), allScreenshotFallbackModes.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allScreenshotFallbackModes[i], cases[i].mode) << "listed in settings order";
        EXPECT_EQ(toString(cases[i].mode), QString::fromLatin1(cases[i].text));
        EXPECT_EQ(screenshotFallbackModeFromString(QString::fromLatin1(cases[i].text)), cases[i].mode);
    }
    for (const char *other : {"Never", "ASK", "auto", " ask", "", "always"})
        EXPECT_EQ(screenshotFallbackModeFromString(QString::fromLatin1(other)), std::nullopt) << other;
}

} // namespace
