/*
 * Translates the capture settings between enum cases and the short lowercase words stored for
 * them, and turns the JPEG setting into a 0…1 quality. The word for an image format doubles as the
 * file extension in FrameFilename::make(), so changing it alters both stored settings and new file
 * names.
 */
#include "app/model/CaptureSettings.h"

#include "platform/RawValue.h"

namespace model {

QString toString(CaptureImageFormat format)
{
    switch (format) {
    case CaptureImageFormat::png:
        return QStringLiteral("png");
    case CaptureImageFormat::jpg:
        return QStringLiteral("jpg");
    }
    // Reached only by a value outside the enum, which is undefined behaviour; a new case needs its
    // own return above.
    Q_UNREACHABLE();
}

QString toString(CaptureJPGQuality quality)
{
    switch (quality) {
    case CaptureJPGQuality::high:
        return QStringLiteral("high");
    case CaptureJPGQuality::balanced:
        return QStringLiteral("balanced");
    case CaptureJPGQuality::smaller:
        return QStringLiteral("smaller");
    }
    Q_UNREACHABLE();
}

std::optional<CaptureImageFormat> captureImageFormatFromString(const QString &text)
{
    return platform::caseForRawValue(allCaptureImageFormats, text);
}

std::optional<CaptureJPGQuality> captureJPGQualityFromString(const QString &text)
{
    return platform::caseForRawValue(allCaptureJPGQualities, text);
}

double compressionQuality(CaptureJPGQuality quality)
{
    switch (quality) {
    case CaptureJPGQuality::high:
        return 0.9;
    case CaptureJPGQuality::balanced:
        return 0.75;
    case CaptureJPGQuality::smaller:
        return 0.55;
    }
    Q_UNREACHABLE();
}

} // namespace model
