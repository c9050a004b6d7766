/*
 * Turns a screenshot of the visible area into the frame record of one video. crop drives the work:
 * it checks the image, cuts the rectangle, asks isBlank about the cut, then encodes PNG, base64
 * and JSON and lets ChromeFrame::fromJson build the result. A step that fails throws, so no
 * partial record is returned.
 */
#include "safari-extension/SafariScreenshot.h"

#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"

#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <string>

namespace safariextension::SafariScreenshot {

using bridge::CaptureError;
using bridge::ChromeCaptureError;

bool isBlank(const QImage &image)
{
    // Scaled first and converted after: the conversion then touches 1,024
    // pixels instead of the whole cut.
    QImage reduced = image.scaled(blankCheckSide, blankCheckSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // Scaling a null image gives a null image, so that input ends here as an error and not as a
    // verdict of blank. The loops below rely on exactly 32 rows of 32 pixels.
    if (reduced.isNull() || reduced.width() != blankCheckSide || reduced.height() != blankCheckSide)
        throw CaptureError(ChromeCaptureError::screenshotBlocked);
    for (int y = 0; y < blankCheckSide; ++y) {
        const uchar *row = reduced.constScanLine(y);
        for (int byte = 0; byte < blankCheckSide * 4; ++byte) {
            // R, G, B, A in memory: every fourth byte is alpha.
            if (byte % 4 != 3 && row[byte] != 0)
                return false;
        }
    }
    return true;
}

bridge::ChromeFrame crop(const QImage &image, const SafariGeometry &geometry, const SafariViewport &viewport)
{
    if (image.isNull())
        throw CaptureError(ChromeCaptureError::screenshotBlocked);
    const int width = image.width();
    const int height = image.height();
    // Before any pixel is touched.
    if (std::int64_t(width) * std::int64_t(height) > maximumScreenshotPixels)
        throw CaptureError(ChromeCaptureError::screenshotBlocked);

    const QRect rect = geometry.crop(viewport, width, height);
    const QImage cut = image.copy(rect);
    // QImage::copy takes a null rectangle to mean the whole image; comparing the sizes catches
    // that.
    if (cut.isNull() || cut.size() != rect.size())
        throw CaptureError(ChromeCaptureError::screenshotVisibility);

    if (isBlank(cut))
        throw CaptureError(ChromeCaptureError::screenshotBlocked);

    QByteArray png;
    {
        // The buffer writes straight into png, so the scope ends both it and the writer before png
        // is read.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(cut))
            throw CaptureError(ChromeCaptureError::tooLarge);
    }
    if (png.isEmpty() || png.size() > bridge::BridgeWire::maxPNGBytes)
        throw CaptureError(ChromeCaptureError::tooLarge);

    QByteArray base64 = png.toBase64();
    // Base64 turns 3 bytes into 4 characters; each large copy is dropped once the next one holds
    // the data.
    png = QByteArray();
    nlohmann::json object = {
        {"png", std::string(base64.constData(), std::size_t(base64.size()))},
        {"width", cut.width()},
        {"height", cut.height()},
        {"captureMethod", "screenshot"},
        {"timestampAccuracy", "approximate"},
    };
    base64 = QByteArray();
    if (geometry.seconds)
        object["seconds"] = *geometry.seconds;
    return bridge::ChromeFrame::fromJson(object);
}

} // namespace safariextension::SafariScreenshot
