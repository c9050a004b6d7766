#pragma once

#include <QString>

#include <array>
#include <optional>

namespace model {

// How a capture is saved: the PNG as it arrived, or re-encoded as JPEG.
enum class CaptureImageFormat { png, jpg };

// The JPEG quality setting.
enum class CaptureJPGQuality { high, balanced, smaller };

inline constexpr std::array allCaptureImageFormats{CaptureImageFormat::png, CaptureImageFormat::jpg};
inline constexpr std::array allCaptureJPGQualities{CaptureJPGQuality::high, CaptureJPGQuality::balanced,
                                                   CaptureJPGQuality::smaller};

QString toString(CaptureImageFormat format);
QString toString(CaptureJPGQuality quality);

// The case with exactly this stored value, if any.
std::optional<CaptureImageFormat> captureImageFormatFromString(const QString &text);
std::optional<CaptureJPGQuality> captureJPGQualityFromString(const QString &text);

// The lossy compression quality passed to the JPEG encoder, 0…1.
double compressionQuality(CaptureJPGQuality quality);

} // namespace model
