/*
 * Checks the crop that turns a browser screenshot, a video rectangle in viewport points and the
 * viewport size into a frame record holding a base64 PNG. Synthetic images go straight into
 * SafariScreenshot::crop(), with no browser or channel involved, and the result is judged by its
 * error code, its size fields, the PNG header and, for smaller images, the decoded pixels. The
 * cases cover rounding, the limits on pixels, side length and PNG size, and images that count as
 * blocked.
 */
#include "safari-extension/SafariScreenshot.h"
#include "safari-extension/SafariVisibleAreaScreenshot.h"

#include "SafariChannelTesting.h"

#include "bridge/BridgeWire.h"
#include "platform/Clock.h"
#include "platform/safari/ScriptedSafari.h"
#include "safari-extension/SafariPageChannel.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QRandomGenerator>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace channeltesting;
using bridge::ChromeFrame;
using safariextension::SafariGeometry;
using safariextension::SafariViewport;
using Error = bridge::ChromeCaptureError;

// ---------------------------------------------------------------------------
// The crop on its own

// Every pixel tells where it is: red and green the low bytes of x and y, blue
// their high bits.
QImage shotPositionImage(int width, int height)
{
    // Positions stay distinct up to 4096 × 4096, where each half of blue still fits in four bits.
    // Example: pixel (1999, 1599) gets red 207, green 63 and blue (7 << 4) | 6 = 118.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x & 0xff, y & 0xff, ((x >> 8) << 4) | (y >> 8));
    }
    return image;
}

// The pixel is a raw value in the image's own format: a grey level for Grayscale8, a single bit
// for Mono, a colour with alpha for the 32-bit formats.
QImage shotFilled(int width, int height, QImage::Format format, uint pixel)
{
    QImage image(width, height, format);
    image.fill(pixel);
    return image;
}

// The flags describe a video that is ready and fully in view, so a failing crop has to come from
// the rectangle, the viewport or the image.
SafariGeometry shotGeometry(double x, double y, double width, double height,
                            std::optional<double> seconds = std::nullopt)
{
    SafariGeometry geometry;
    geometry.x = x;
    geometry.y = y;
    geometry.width = width;
    geometry.height = height;
    geometry.full = true;
    geometry.supported = true;
    geometry.pip = false;
    geometry.ready = true;
    geometry.seconds = seconds;
    return geometry;
}

// The PNG of a frame record, decoded strictly from its base64 text.
QByteArray shotPngBytes(const ChromeFrame &frame)
{
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(frame.png.value_or("")),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Undecodable text becomes an empty array, for which shotPngSize() returns an invalid size, so
    // the size comparison fails instead of reading past the end.
    return decoded ? *decoded : QByteArray();
}

// Width and height from a PNG's header, without decoding its pixels.
QSize shotPngSize(const QByteArray &png)
{
    // A PNG starts with 8 signature bytes, then 4 bytes of chunk length and 4 of chunk type; width
    // and height follow at offsets 16 and 20, which makes 24 bytes the least that can be read.
    if (png.size() < 24 || !png.startsWith("\x89PNG\r\n\x1a\n"))
        return {};
    const auto word = [&](int at) {
        // Big-endian. The casts matter where char is signed: a width of 32768 is stored as 00 00
        // 80 00, and 80 would otherwise enter as a negative number and spoil the upper bits.
        return int((uchar(png[at]) << 24) | (uchar(png[at + 1]) << 16) | (uchar(png[at + 2]) << 8) | uchar(png[at + 3]));
    };
    return {word(16), word(20)};
}

// Gives the code of a capture error, or nothing when the work succeeds. Other exceptions pass
// through and fail the test.
std::optional<Error> shotCropError(const std::function<void()> &work)
{
    try {
        work();
    } catch (const bridge::CaptureError &error) {
        return error.code();
    }
    return std::nullopt;
}

TEST(SafariScreenshotCrop, CutsTheVideosWholePixelsOrFailsWithItsCode)
{
    struct Case
    {
        const char *name;
        // A function rather than an image, so a row's bitmap exists only while that row runs; the
        // largest one takes 128 MiB.
        std::function<QImage()> image;
        SafariGeometry geometry;
        SafariViewport viewport;
        std::optional<QRect> cut; // the pixels expected, when the image is small enough to compare
        QSize size;               // the frame's size when it succeeds
        std::optional<Error> error;
    };
    // Against a 2000 × 1600 image this viewport gives 2 pixels per point.
    const SafariViewport retina{1000, 800};
    // 32768 × 4096 is exactly 2^27 pixels and passes. 32769 × 8 is far below that count, so it
    // isolates the side limit; the Mono image goes one row over the count at one bit per pixel,
    // which keeps it small. The video at 950 points would end at 1050, beyond the 1000 in view.
    // White with zero alpha is refused like black, so the colour channels alone do not decide.
    const Case cases[] = {
        {"2x screenshot: near edges up, far edges down", [] { return shotPositionImage(2000, 1600); },
         shotGeometry(10.3, 20.5, 100, 50), retina, QRect(21, 41, 199, 100), {199, 100}, std::nullopt},
        {"1x screenshot of the whole viewport", [] { return shotPositionImage(300, 200); },
         shotGeometry(0, 0, 300, 200), {300, 200}, QRect(0, 0, 300, 200), {300, 200}, std::nullopt},
        {"exactly 2^27 pixels, screenshot and crop",
         [] { return shotFilled(32768, 4096, QImage::Format_Grayscale8, 0x50); }, shotGeometry(0, 0, 32768, 4096),
         {32768, 4096}, std::nullopt, {32768, 4096}, std::nullopt},
        {"one pixel wider than a side may be",
         [] { return shotFilled(32769, 8, QImage::Format_Grayscale8, 0x50); }, shotGeometry(0, 0, 32769, 8),
         {32769, 8}, std::nullopt, {}, Error::tooLarge},
        {"screenshot over 2^27 pixels, whatever the crop",
         [] { return shotFilled(32768, 4097, QImage::Format_Mono, 1); }, shotGeometry(0, 0, 10, 10), {32768, 4097},
         std::nullopt, {}, Error::screenshotBlocked},
        {"no bitmap", [] { return QImage(); }, shotGeometry(10.3, 20.5, 100, 50), retina, std::nullopt, {},
         Error::screenshotBlocked},
        {"video partly outside the image", [] { return shotPositionImage(2000, 1600); },
         shotGeometry(950, 20.5, 100, 50), retina, std::nullopt, {}, Error::screenshotVisibility},
        {"all black", [] { return shotFilled(2000, 1600, QImage::Format_RGB32, qRgb(0, 0, 0)); },
         shotGeometry(10.3, 20.5, 100, 50), retina, std::nullopt, {}, Error::screenshotBlocked},
        {"black with one dark-grey pixel",
         [] {
             QImage image = shotFilled(2000, 1600, QImage::Format_RGB32, qRgb(0, 0, 0));
             // Inside the cut, which spans x 21 to 219 and y 41 to 140. One pixel at level 40 is
             // enough for the image not to count as black.
             image.setPixel(120, 90, qRgb(40, 40, 40));
             return image;
         },
         shotGeometry(10.3, 20.5, 100, 50), retina, QRect(21, 41, 199, 100), {199, 100}, std::nullopt},
        {"fully transparent white",
         [] { return shotFilled(2000, 1600, QImage::Format_ARGB32, qRgba(255, 255, 255, 0)); },
         shotGeometry(10.3, 20.5, 100, 50), retina, std::nullopt, {}, Error::screenshotBlocked},
        {"black outside the video does not count",
         [] {
             QImage image = shotFilled(2000, 1600, QImage::Format_RGB32, qRgb(0, 0, 0));
             // The cut begins at (21, 41), so this white pixel misses it by one in each direction
             // and must not rescue the black video.
             image.setPixel(20, 40, qRgb(255, 255, 255)); // just outside the cut
             return image;
         },
         shotGeometry(10.3, 20.5, 100, 50), retina, std::nullopt, {}, Error::screenshotBlocked},
    };
    for (const auto &c : cases) {
        const QImage image = c.image();
        std::optional<ChromeFrame> frame;
        const auto error = shotCropError([&] { frame = safariextension::SafariScreenshot::crop(image, c.geometry, c.viewport); });
        EXPECT_EQ(error, c.error) << c.name;
        // An expected failure has no frame to look at, and an unexpected one was already reported
        // by the comparison above.
        if (c.error || !frame)
            continue;
        EXPECT_EQ(frame->width, c.size.width()) << c.name;
        EXPECT_EQ(frame->height, c.size.height()) << c.name;
        EXPECT_EQ(frame->captureMethod, "screenshot") << c.name;
        EXPECT_EQ(frame->timestampAccuracy, "approximate") << c.name;
        const QByteArray png = shotPngBytes(*frame);
        // Reading the header keeps this check cheap enough for the 2^27 pixel image, whose pixels
        // are not compared.
        EXPECT_EQ(shotPngSize(png), c.size) << c.name;
        if (c.cut) {
            const QImage decoded = QImage::fromData(png, "PNG");
            // Both sides go to one format because images of different formats compare unequal.
            EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32),
                      image.copy(*c.cut).convertToFormat(QImage::Format_ARGB32))
                << c.name;
        }
    }
}

TEST(SafariScreenshotCrop, TheRecordCarriesTheSecondsOnlyWhenTheGeometryHasThem)
{
    // Image and viewport have the same size, so a point is a pixel and the 50 × 40 rectangle keeps
    // its numbers.
    const QImage image = shotPositionImage(400, 300);
    for (const std::optional<double> seconds : {std::optional<double>(12.75), std::optional<double>()}) {
        const ChromeFrame frame =
            safariextension::SafariScreenshot::crop(image, shotGeometry(10, 10, 50, 40, seconds), {400, 300});
        EXPECT_EQ(frame.seconds, seconds);
        nlohmann::ordered_json record = frame.toJson();
        // The image text is checked on its own below; what remains must match exactly, so an extra
        // key in the record fails as well.
        record.erase("png");
        // Ordered objects also compare the order of their keys, which is why both sides are turned
        // into plain json for the comparison.
        nlohmann::ordered_json expected = {
            {"width", 50}, {"height", 40}, {"captureMethod", "screenshot"}, {"timestampAccuracy", "approximate"}};
        if (seconds)
            expected["seconds"] = *seconds;
        // Title, address and favicon are the transfer's to fill.
        EXPECT_EQ(nlohmann::json(record), nlohmann::json(expected));
        ASSERT_TRUE(frame.png);
        // The base64 text has to be one unbroken line.
        EXPECT_EQ(frame.png->find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(shotPngSize(shotPngBytes(frame)), QSize(50, 40));
    }
}

TEST(SafariScreenshotCrop, APngOver32MiBIsTooLarge)
{
    // Noise in all four channels does not compress: about 4 bytes a pixel.
    QImage noise(3000, 3000, QImage::Format_ARGB32);
    // The fixed seed gives the same noise, and so the same PNG size, on each run.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
    // 3000 × 3000 × 4 is 36,000,000 bytes, above the 33,554,432 of 32 MiB, while the sides and the
    // 9,000,000 pixels stay within the other limits. Alpha has to be noise too: three channels
    // would come to about 27,000,000 bytes and pass.
    EXPECT_EQ(shotCropError([&] {
                  safariextension::SafariScreenshot::crop(noise, shotGeometry(0, 0, 3000, 3000), {3000, 3000});
              }),
              Error::tooLarge);
}

} // namespace
