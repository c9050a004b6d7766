#pragma once

// Page titles cleaned for the provenance, and the file names of new frames.

#include "app/model/CaptureSettings.h"

#include <QString>

#include <optional>

namespace model {

namespace FrameTitle {
// Trims white space and a leading run of bracketed unread counts such as
// "(12) (3) "; nothing when no text is left.
std::optional<QString> normalize(const std::optional<QString> &title);
} // namespace FrameTitle

namespace FrameFilename {
// "<stem>[_<time>]_<id8>[ (<collision>)].<png|jpg>", at most min(byteLimit, 200)
// UTF-8 bytes unless the suffix alone is longer. The stem is cut on a
// grapheme boundary.
QString make(const std::optional<QString> &title, std::optional<double> seconds, const QString &captureID,
             int collision, int byteLimit, CaptureImageFormat format);
} // namespace FrameFilename

} // namespace model
