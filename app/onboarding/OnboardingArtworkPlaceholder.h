#pragma once

#include <QImage>
#include <QLinearGradient>
#include <QRectF>
#include <QSize>

#include <optional>

namespace onboarding {

// What the header shows while no artwork is there (a missing or unreadable
// resource, or before it loads): purple at 0.1 fading top to bottom into grey
// at 0.08.
QLinearGradient artworkPlaceholderGradient(const QRectF &rect);

// The placeholder painted into an image of `pixelSize` for a display `scale`
// (its device pixel ratio).
QImage artworkPlaceholderImage(QSize pixelSize, double scale);

// What an artwork header shows: the image when one came, else the placeholder.
QImage artworkOrPlaceholder(const std::optional<QImage> &image, QSize pixelSize, double scale);

} // namespace onboarding
