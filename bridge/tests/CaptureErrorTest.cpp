/*
 * Pins the vocabulary of capture failures: the wire name of each error code, the sentence shown
 * for it and whether a screenshot may be offered instead. One table holds the expected values; a
 * parameterised test checks the conversions row by row, and a plain test compares the table's
 * order and length with the library's own list, so a new code needs a row at the matching place.
 * The remaining tests cover name parsing and the two exception types that add detail to a code,
 * together with their diagnostics.
 */
#include "bridge/CaptureError.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using bridge::CaptureError;
using bridge::CaptureTransportDiagnostics;
using bridge::CaptureTransportFailure;
using bridge::ChromeCaptureError;
using bridge::RecoverableCaptureFailure;

struct FailureCase
{
    ChromeCaptureError error;
    // Serves both as the exact name expected in the code and as the generated test's name, so it
    // must be unique and made of letters, digits or underscores.
    const char *name;
    // True for blocked, mediaProtected, pixelDrawBlocked and pixelExportBlocked, where the player
    // or browser withholds the pixels. Despite its name screenshotBlocked is false, as there the
    // screenshot itself has already failed.
    bool screenshot;
    // Compared byte for byte, typographic arrows and apostrophes included, so a change of wording
    // in the library has to be repeated here.
    const char *sentence;
};

// The whole vocabulary, in declaration order.
const FailureCase kCases[] = {
    {ChromeCaptureError::notRunning, "notRunning", false,
     "Open Safari or Google Chrome and play a video, then try Capture again."},
    {ChromeCaptureError::permission, "permission", false,
     "Allow the Quillmote extension access to this site and its embedded video host in your browser."},
    {ChromeCaptureError::noVideo, "noVideo", false,
     "No ready video was found in the selected browser tab. Start playback and try again."},
    {ChromeCaptureError::blocked, "blocked", true, "This player does not allow direct access to its video pixels."},
    {ChromeCaptureError::invalid, "invalid", false,
     "The browser returned an incomplete frame. Wait for the video to load and try again."},
    {ChromeCaptureError::timedOut, "timedOut", false,
     "The browser did not respond in time. Wait for the player to settle and try Capture again."},
    {ChromeCaptureError::disconnected, "disconnected", false,
     "Open your selected browser with the Quillmote extension enabled. Check the connection in Settings → "
     "Extensions."},
    {ChromeCaptureError::incompatible, "incompatible", false,
     "Update Quillmote and its browser extension together, then reconnect."},
    {ChromeCaptureError::targetUnavailable, "targetUnavailable", false,
     "Bring the browser you want to capture from to the front once, with Quillmote enabled, then try again. "
     "Check Capture from in Settings → Extensions."},
    {ChromeCaptureError::routingUpdateRequired, "routingUpdateRequired", false,
     "Update the browser extension to use automatic capture routing. You can still capture from its popup."},
    {ChromeCaptureError::unpaired, "unpaired", false, "Connect the selected browser in Settings → Extensions."},
    {ChromeCaptureError::navigated, "navigated", false, "The page changed during capture. Try Capture again."},
    {ChromeCaptureError::tooLarge, "tooLarge", false, "This frame exceeds the 32 MB capture limit."},
    {ChromeCaptureError::busy, "busy", false, "A capture is already in progress."},
    {ChromeCaptureError::saveFailed, "saveFailed", false,
     "The frame could not be saved. Check your capture destination."},
    {ChromeCaptureError::mediaProtected, "mediaProtected", true,
     "This player returned no readable pixels or an entirely black frame. Try another video moment; protected "
     "playback may prevent capture."},
    {ChromeCaptureError::pixelDrawBlocked, "pixelDrawBlocked", true,
     "The browser blocked copying this video into an image. The player’s pixel-access restrictions prevent "
     "capture."},
    {ChromeCaptureError::pixelExportBlocked, "pixelExportBlocked", true,
     "The browser blocked exporting this video frame as PNG. The player’s pixel-access restrictions prevent "
     "capture."},
    {ChromeCaptureError::screenshotPermission, "screenshotPermission", false,
     "Open the Quillmote extension to allow a screenshot of the visible player area."},
    {ChromeCaptureError::screenshotVisibility, "screenshotVisibility", false,
     "Show the entire video in the page. Exit picture-in-picture, scroll it fully into view, and try Capture "
     "again. This layout may not support screenshots."},
    {ChromeCaptureError::screenshotExpired, "screenshotExpired", false,
     "This screenshot offer expired or the selected video changed. Try Capture again."},
    {ChromeCaptureError::screenshotBlocked, "screenshotBlocked", false,
     "This player also blocked screenshot capture or returned a blank image. No frame was saved."},
};

class FailureVocabulary : public testing::TestWithParam<FailureCase>
{
};

TEST_P(FailureVocabulary, NameSentenceAndScreenshot)
{
    const FailureCase &c = GetParam();
    // This line and the next check both directions, so a name that can be written but not read
    // back fails the row.
    EXPECT_EQ(bridge::toString(c.error), c.name);
    EXPECT_EQ(bridge::chromeCaptureErrorFromString(c.name), c.error);
    EXPECT_EQ(bridge::errorDescription(c.error), c.sentence);
    // The exception must carry the same sentence as the free function. EXPECT_STREQ compares the
    // characters; comparing the pointers would prove nothing about the text.
    EXPECT_STREQ(CaptureError(c.error).what(), c.sentence);
    EXPECT_EQ(bridge::permitsScreenshot(c.error), c.screenshot);
}

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << c.name;
}

// The prefix makes the suite All/FailureVocabulary. That keeps it apart from the plain tests
// below, whose suite has the same base name but another fixture class, a mix that GoogleTest
// rejects within one suite.
INSTANTIATE_TEST_SUITE_P(All, FailureVocabulary, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FailureCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(FailureVocabulary, TwentyTwoCasesInDeclarationOrder)
{
    // Must stop the test on failure, because the loop indexes both arrays with the length of one
    // of them.
    ASSERT_EQ(std::size(kCases), bridge::allChromeCaptureErrors.size());
    for (std::size_t i = 0; i < std::size(kCases); ++i)
        EXPECT_EQ(bridge::allChromeCaptureErrors[i], kCases[i].error);
}

TEST(FailureVocabulary, NamesAreExact)
{
    // Matching ignores neither case nor surrounding spaces, and the empty string is no name
    // either. Each of these gives an empty optional rather than a substitute code.
    for (const char *text : {"TimedOut", "timed_out", "timedout", "", " timedOut", "timedOut "})
        EXPECT_FALSE(bridge::chromeCaptureErrorFromString(text)) << text;
    EXPECT_EQ(bridge::chromeCaptureErrorFromString("timedOut"), ChromeCaptureError::timedOut);
    // The wire variant returns a code for any of these texts: a name it does not know becomes
    // invalid, so a peer that sends an unfamiliar error is still reported as a failure. A known
    // name such as busy passes through unchanged.
    EXPECT_EQ(bridge::chromeCaptureErrorFromWire("TimedOut"), ChromeCaptureError::invalid);
    EXPECT_EQ(bridge::chromeCaptureErrorFromWire("launchFailed"), ChromeCaptureError::invalid);
    EXPECT_EQ(bridge::chromeCaptureErrorFromWire("busy"), ChromeCaptureError::busy);
}

TEST(CaptureFailures, RecoverableDescribesItsReason)
{
    // The diagnostics carry a failure code of their own, busy, which must not influence the
    // sentence: what() follows the reason pixelDrawBlocked.
    RecoverableCaptureFailure failure(ChromeCaptureError::pixelDrawBlocked, "handle", "chrome",
                                      CaptureTransportDiagnostics{.stage = "extraction", .failureCode = "busy"});
    // EXPECT_STREQ reads up to a terminating zero, so the text behind data() must end in one.
    EXPECT_STREQ(failure.what(), bridge::errorDescription(ChromeCaptureError::pixelDrawBlocked).data());
    // Removing the diagnostics must leave the message as it was, along with the handle and browser
    // checked below.
    failure.setDiagnostics(std::nullopt);
    EXPECT_STREQ(failure.what(), bridge::errorDescription(ChromeCaptureError::pixelDrawBlocked).data());
    EXPECT_EQ(failure.handle(), "handle");
    EXPECT_EQ(failure.browser(), "chrome");
}

TEST(CaptureFailures, TransportFailureDescribesItsUnderlyingError)
{
    // The cause travels as an exception_ptr, so the failure has to rethrow or otherwise inspect it
    // to learn its type and text.
    const CaptureTransportFailure failure(std::make_exception_ptr(CaptureError(ChromeCaptureError::busy)), {});
    EXPECT_STREQ(failure.what(), "A capture is already in progress.");
    EXPECT_EQ(failure.underlyingCode(), ChromeCaptureError::busy);
    // A foreign exception still supplies its own text, but it has no capture code, so
    // underlyingCode() is empty. Callers must test the optional before using it.
    const CaptureTransportFailure other(std::make_exception_ptr(std::runtime_error("Disk full.")), {});
    EXPECT_STREQ(other.what(), "Disk full.");
    EXPECT_FALSE(other.underlyingCode());
}

TEST(CaptureFailures, Diagnostics)
{
    // A default object is not blank: its stage already reads routing, and setting that value
    // explicitly gives an equal object.
    EXPECT_EQ(CaptureTransportDiagnostics{}.stage, "routing");
    EXPECT_EQ(CaptureTransportDiagnostics{}, CaptureTransportDiagnostics{.stage = "routing"});
    // The duration takes part in the comparison, so two reports that differ only in timing are
    // unequal.
    EXPECT_NE(CaptureTransportDiagnostics{.browserDurationMS = 1}, CaptureTransportDiagnostics{.browserDurationMS = 2});
}

} // namespace
