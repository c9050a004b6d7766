#pragma once

// The image work of a visible-area screenshot: the video's rectangle cut out
// of the browser's image of the visible area, checked for a blank picture and
// encoded as the frame record that the transfer sends.

#include "safari-extension/SafariRecords.h"

#include "bridge/ChromeFrame.h"

#include <QImage>

#include <cstdint>

namespace safariextension {

namespace SafariScreenshot {

// The whole screenshot may hold at most this many pixels (2^27).
inline constexpr std::int64_t maximumScreenshotPixels = 134'217'728;
// The blank check looks at a reduction of this many pixels a side.
inline constexpr int blankCheckSide = 32;

// Whether the picture's reduction to 32 × 32 premultiplied pixels is black in
// every colour byte (all black or fully transparent).
bool isBlank(const QImage &image);

// The frame record of the video at `geometry` (viewport points) in `image`, a
// screenshot of the whole `viewport`: "png" (standard base64 of a PNG of the
// cut), "width", "height", "captureMethod" "screenshot", "timestampAccuracy"
// "approximate" and, when the geometry has one, "seconds". Throws
// bridge::CaptureError: screenshotBlocked (no bitmap, over 2^27 pixels, blank),
// screenshotVisibility or tooLarge (the rectangle, SafariGeometry::crop),
// tooLarge (no PNG, or one over 32 MiB); or the record's decoding error.
bridge::ChromeFrame crop(const QImage &image, const SafariGeometry &geometry, const SafariViewport &viewport);

} // namespace SafariScreenshot

} // namespace safariextension
