#pragma once

#include "app/images/ImageRequest.h"
#include "app/model/LibraryRecords.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>
#include <optional>

namespace viewer {

// The inspection view's arithmetic for one layout pass: where the image is
// fitted, how large the frame on screen is decoded, and the fitted scale.
namespace inspection {

// Bottom reserve of the viewport with and without the filmstrip, and the dock
// height that reserves nothing more.
constexpr double filmstripReserve = 200;
constexpr double plainReserve = 88;
constexpr double baseDockHeight = 36;

// The rectangle, in the view's coordinates, into which the image is fitted.
QRectF viewport(QSizeF area, bool filmstripVisible, double dockHeight);

// The aspect-fit rectangle of a frame of pixelSize in the viewport; the
// viewport itself without a frame. Pixel sizes come from file headers: a
// zero, negative or non-finite side counts as 1.
QRectF fittedRect(const QRectF &viewport, std::optional<QSizeF> pixelSize);

// A pixel size read from a file as a whole number in [1, INT32_MAX].
std::int64_t clampedPixels(double value);

// The largest decode size asked for: the need follows the zoom (device pixels
// per image pixel; 0 = fit, then the fitted scale at displayScale) but never
// exceeds the file, is rounded up to a bucket, and never falls below
// heldRequested (what was already asked for this file).
std::int64_t requestedPixelSize(QSizeF pixelSize, double imageZoom, const QRectF &viewport, double displayScale,
                                std::int64_t heldRequested);

// "<path>#<revision>": a decoded image belongs to a frame only under its key.
QString imageKey(const model::FrameItem &frame);

images::ImageRequest imageRequest(const model::FrameItem &frame, std::int64_t maxPixelSize, bool allowsOriginal);

// The request for the frame on screen on this layout pass: none while nothing
// is previewed; otherwise sized to the zoom, never below what was already
// asked for the same frame and image key (held: the image state's frame id,
// key and requested size). Equal requests do not restart loading.
struct HeldRequest
{
    std::optional<QString> frameID;
    QString imageKey;
    std::int64_t requestedPixelSize = 0;
};
std::optional<images::ImageRequest> imageRequest(bool previewing, const model::FrameItem *active, double imageZoom,
                                                 const QRectF &viewport, double displayScale, const HeldRequest &held,
                                                 bool allowsOriginal);

// The neighbours to preload for a preview, previous first: each that exists
// and is not in the thumbnail cache, at 720 pixels, lowest priority, never
// from the original file.
constexpr std::int64_t neighbourPixelSize = 720;
struct NeighbourRequest
{
    QString frameID;
    images::ImageRequest request;
};
std::vector<NeighbourRequest> neighbourRequests(const std::optional<model::FrameItem> &previous,
                                                const std::optional<model::FrameItem> &next,
                                                const std::function<bool(const QString &)> &cached);

// Device pixels per image pixel at fit.
double fittedImageScale(const QRectF &fitted, double pixelWidth, double displayScale);

} // namespace inspection
} // namespace viewer
