#pragma once

// The screenshot stage of a capture that completes a screenshot offer: the
// browser's image of the tab's visible area, taken between two checks that
// the page and its window are unchanged, then proven still valid by a second
// discovery (the held video in the same place, the same viewport and
// address), cut to the rectangle measured before the image was taken.

#include "safari-extension/SafariCaptureHost.h"

#include <chrono>

namespace safariextension {

class SafariVisibleAreaScreenshot final : public SafariScreenshotStage
{
public:
    // The longest wait for the browser's image.
    static constexpr std::chrono::milliseconds screenshotTimeout{3000};

    // The offer is discarded whatever the outcome: after the crop, and before
    // any failure is thrown.
    QCoro::Task<bridge::ChromeFrame> take(SafariCaptureHost &host, SafariScreenshotInput input,
                                          std::stop_token stop) override;
};

} // namespace safariextension
