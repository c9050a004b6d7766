#pragma once

// The closed vocabulary of capture failures, the diagnostics of one capture
// attempt, and the two error records that wrap a failure with its diagnostics.

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

// Declaration order is the wire order of the vocabulary; the raw value of each
// case is its name.
enum class ChromeCaptureError {
    notRunning,
    permission,
    noVideo,
    blocked,
    invalid,
    timedOut,
    disconnected,
    incompatible,
    targetUnavailable,
    routingUpdateRequired,
    unpaired,
    navigated,
    tooLarge,
    busy,
    saveFailed,
    mediaProtected,
    pixelDrawBlocked,
    pixelExportBlocked,
    screenshotPermission,
    screenshotVisibility,
    screenshotExpired,
    screenshotBlocked,
};

inline constexpr std::array allChromeCaptureErrors{
    ChromeCaptureError::notRunning,           ChromeCaptureError::permission,
    ChromeCaptureError::noVideo,              ChromeCaptureError::blocked,
    ChromeCaptureError::invalid,              ChromeCaptureError::timedOut,
    ChromeCaptureError::disconnected,         ChromeCaptureError::incompatible,
    ChromeCaptureError::targetUnavailable,    ChromeCaptureError::routingUpdateRequired,
    ChromeCaptureError::unpaired,             ChromeCaptureError::navigated,
    ChromeCaptureError::tooLarge,             ChromeCaptureError::busy,
    ChromeCaptureError::saveFailed,           ChromeCaptureError::mediaProtected,
    ChromeCaptureError::pixelDrawBlocked,     ChromeCaptureError::pixelExportBlocked,
    ChromeCaptureError::screenshotPermission, ChromeCaptureError::screenshotVisibility,
    ChromeCaptureError::screenshotExpired,    ChromeCaptureError::screenshotBlocked,
};

// The case name, as it travels on the wire.
std::string_view toString(ChromeCaptureError error);
// The case whose name equals the text exactly (case-sensitive), else nothing.
// Readers of a code from the wire treat nothing as `invalid`
// (see chromeCaptureErrorFromWire).
std::optional<ChromeCaptureError> chromeCaptureErrorFromString(std::string_view text);
// A failure code read from the wire: a text outside the vocabulary is `invalid`.
ChromeCaptureError chromeCaptureErrorFromWire(std::string_view text);
// The user-facing sentence (UTF-8), shown unchanged by every component.
std::string_view errorDescription(ChromeCaptureError error);
// True exactly for the failures after which a screenshot of the visible player
// area may be offered instead.
bool permitsScreenshot(ChromeCaptureError error);

// A ChromeCaptureError thrown as an exception; what() is its sentence.
class CaptureError : public std::exception
{
public:
    explicit CaptureError(ChromeCaptureError code) : m_code(code) {}
    ChromeCaptureError code() const { return m_code; }
    const char *what() const noexcept override;
    bool operator==(const CaptureError &other) const { return m_code == other.m_code; }

private:
    ChromeCaptureError m_code;
};

// What is known about one capture attempt. Never coded as a whole.
struct CaptureTransportDiagnostics
{
    std::optional<std::string> browser{};
    std::optional<std::string> extensionVersion{};
    std::optional<std::string> extensionBuild{};
    std::optional<std::int64_t> browserMajor{};
    std::string stage = "routing";
    std::optional<std::string> failureCode{};
    std::optional<std::int64_t> routingDurationMS{};
    std::optional<std::int64_t> browserDurationMS{};

    bool operator==(const CaptureTransportDiagnostics &) const = default;
};

// Any failure of a capture attempt, with the attempt's diagnostics.
// Its description is the description of the underlying error.
class CaptureTransportFailure : public std::exception
{
public:
    CaptureTransportFailure(std::exception_ptr underlying, CaptureTransportDiagnostics diagnostics);

    const std::exception_ptr &underlying() const { return m_underlying; }
    const CaptureTransportDiagnostics &diagnostics() const { return m_diagnostics; }
    // The underlying failure's case when it is a CaptureError.
    std::optional<ChromeCaptureError> underlyingCode() const;
    const char *what() const noexcept override { return m_description.c_str(); }

private:
    std::exception_ptr m_underlying;
    CaptureTransportDiagnostics m_diagnostics;
    std::optional<ChromeCaptureError> m_code;
    std::string m_description;
};

// A failure after which the screenshot fallback may be offered; `handle`
// finds the offer again in the extension that keeps it. Its description is
// the sentence of `reason`.
class RecoverableCaptureFailure : public std::exception
{
public:
    RecoverableCaptureFailure(ChromeCaptureError reason, std::string handle,
                              std::optional<std::string> browser = std::nullopt,
                              std::optional<CaptureTransportDiagnostics> diagnostics = std::nullopt);

    ChromeCaptureError reason() const { return m_reason; }
    const std::string &handle() const { return m_handle; }
    const std::optional<std::string> &browser() const { return m_browser; }
    const std::optional<CaptureTransportDiagnostics> &diagnostics() const { return m_diagnostics; }
    void setDiagnostics(std::optional<CaptureTransportDiagnostics> diagnostics)
    {
        m_diagnostics = std::move(diagnostics);
    }
    const char *what() const noexcept override;

private:
    ChromeCaptureError m_reason;
    std::string m_handle;
    std::optional<std::string> m_browser;
    std::optional<CaptureTransportDiagnostics> m_diagnostics;
};

} // namespace bridge
