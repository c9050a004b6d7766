/*
 * Keeps one table that gives a capture failure its wire name, its screenshot permission and its
 * sentence. Lookups by code index the table, while lookups by text scan the names, so the
 * enumeration and the rows must stay in the same order. CaptureError and RecoverableCaptureFailure
 * fetch their sentence from the table when what() is called; CaptureTransportFailure instead
 * copies the wrapped exception's text once, on construction.
 */
#include "bridge/CaptureError.h"

namespace bridge {
namespace {

// Both texts point at string literals, so views and pointers handed out by the functions below
// stay valid for the whole run.
struct Entry
{
    std::string_view name;
    // Set for blocked, mediaProtected, pixelDrawBlocked and pixelExportBlocked. The screenshot
    // failures themselves have it clear, so a failed screenshot does not permit another offer.
    bool screenshot;
    const char *sentence;
};

// Indexed by the enumeration's value.
constexpr std::array<Entry, allChromeCaptureErrors.size()> kEntries{{
    {"notRunning", false, "Open Safari or Google Chrome and play a video, then try Capture again."},
    {"permission", false,
     "Allow the Quillmote extension access to this site and its embedded video host in your browser."},
    {"noVideo", false, "No ready video was found in the selected browser tab. Start playback and try again."},
    {"blocked", true, "This player does not allow direct access to its video pixels."},
    {"invalid", false, "The browser returned an incomplete frame. Wait for the video to load and try again."},
    {"timedOut", false,
     "The browser did not respond in time. Wait for the player to settle and try Capture again."},
    {"disconnected", false,
     "Open your selected browser with the Quillmote extension enabled. Check the connection in Settings "
     "\u2192 Extensions."},
    {"incompatible", false, "Update Quillmote and its browser extension together, then reconnect."},
    {"targetUnavailable", false,
     "Bring the browser you want to capture from to the front once, with Quillmote enabled, then try again. "
     "Check Capture from in Settings \u2192 Extensions."},
    {"routingUpdateRequired", false,
     "Update the browser extension to use automatic capture routing. You can still capture from its popup."},
    {"unpaired", false, "Connect the selected browser in Settings \u2192 Extensions."},
    {"navigated", false, "The page changed during capture. Try Capture again."},
    {"tooLarge", false, "This frame exceeds the 32 MB capture limit."},
    {"busy", false, "A capture is already in progress."},
    {"saveFailed", false, "The frame could not be saved. Check your capture destination."},
    {"mediaProtected", true,
     "This player returned no readable pixels or an entirely black frame. Try another video moment; "
     "protected playback may prevent capture."},
    {"pixelDrawBlocked", true,
     "The browser blocked copying this video into an image. The player\u2019s pixel-access restrictions "
     "prevent capture."},
    {"pixelExportBlocked", true,
     "The browser blocked exporting this video frame as PNG. The player\u2019s pixel-access restrictions "
     "prevent capture."},
    {"screenshotPermission", false,
     "Open the Quillmote extension to allow a screenshot of the visible player area."},
    {"screenshotVisibility", false,
     "Show the entire video in the page. Exit picture-in-picture, scroll it fully into view, and try Capture "
     "again. This layout may not support screenshots."},
    {"screenshotExpired", false,
     "This screenshot offer expired or the selected video changed. Try Capture again."},
    {"screenshotBlocked", false,
     "This player also blocked screenshot capture or returned a blank image. No frame was saved."},
}};

// noVideo, the third case, has value 2 and so finds row 2. A case inserted in the middle needs its
// row at the same position: surplus rows fail to compile, but swapped rows compile and give wrong
// texts, and a missing one leaves the last row empty with a null sentence.
const Entry &entry(ChromeCaptureError error)
{
    // The index is not checked, so the value must be a declared case.
    return kEntries[static_cast<std::size_t>(error)];
}

} // namespace

std::string_view toString(ChromeCaptureError error)
{
    return entry(error).name;
}

std::optional<ChromeCaptureError> chromeCaptureErrorFromString(std::string_view text)
{
    // Walks the list of all cases, so a case left out of that list could be written but not read
    // back.
    for (const ChromeCaptureError error : allChromeCaptureErrors) {
        if (entry(error).name == text)
            return error;
    }
    return std::nullopt;
}

ChromeCaptureError chromeCaptureErrorFromWire(std::string_view text)
{
    // The result cannot tell a sent "invalid" from an unknown name; a caller that needs the
    // difference uses chromeCaptureErrorFromString().
    return chromeCaptureErrorFromString(text).value_or(ChromeCaptureError::invalid);
}

std::string_view errorDescription(ChromeCaptureError error)
{
    return entry(error).sentence;
}

bool permitsScreenshot(ChromeCaptureError error)
{
    return entry(error).screenshot;
}

const char *CaptureError::what() const noexcept
{
    // A plain table lookup allocates nothing and so keeps the noexcept promise.
    return entry(m_code).sentence;
}

// The body reads m_underlying, because the parameter has already been moved from.
CaptureTransportFailure::CaptureTransportFailure(std::exception_ptr underlying,
                                                 CaptureTransportDiagnostics diagnostics)
    : m_underlying(std::move(underlying)), m_diagnostics(std::move(diagnostics))
{
    // Rethrowing a null pointer is undefined, so a failure without a cause keeps an empty
    // description and no code.
    if (!m_underlying)
        return;
    try {
        // An exception_ptr can only be inspected by throwing it again. The CaptureError handler
        // must come first, as the std::exception one would also match it and lose the code. A
        // wrapped busy gives its code and sentence, a std::runtime_error only its text, and a
        // thrown int neither.
        std::rethrow_exception(m_underlying);
    } catch (const CaptureError &error) {
        m_code = error.code();
        m_description = error.what();
    } catch (const std::exception &error) {
        // A RecoverableCaptureFailure lands here too, so its reason shows in the text but not in
        // underlyingCode().
        m_description = error.what();
    } catch (...) {
    }
}

std::optional<ChromeCaptureError> CaptureTransportFailure::underlyingCode() const
{
    return m_code;
}

// Stores the reason without consulting permitsScreenshot(); that decision belongs to the caller.
// Diagnostics may be added later through setDiagnostics().
RecoverableCaptureFailure::RecoverableCaptureFailure(ChromeCaptureError reason, std::string handle,
                                                     std::optional<std::string> browser,
                                                     std::optional<CaptureTransportDiagnostics> diagnostics)
    : m_reason(reason)
    , m_handle(std::move(handle))
    , m_browser(std::move(browser))
    , m_diagnostics(std::move(diagnostics))
{
}

const char *RecoverableCaptureFailure::what() const noexcept
{
    return entry(m_reason).sentence;
}

} // namespace bridge
