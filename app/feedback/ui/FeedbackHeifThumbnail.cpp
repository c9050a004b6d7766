/*
 * Makes a small image from HEIF bytes held in memory. A scan of the bytes comes first and later
 * prices each decode, then libheif opens the file and the primary image is checked against the
 * pixel limit. A suitable embedded thumbnail is tried before the primary image, and both go
 * through the same decoding step, which reserves memory, decodes to 8-bit RGB or RGBA and feeds
 * the rows to a reducer. Any failure ends in an empty result, and the libheif objects are released
 * by their owning pointers on every path.
 */
#include "app/feedback/ui/FeedbackHeifThumbnail.h"

#include "app/feedback/FeedbackDraft.h"
#include "app/feedback/FeedbackHeifScan.h"
#include "app/images/ImageDecoding.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace feedback::ui::FeedbackHeifThumbnail {
namespace {

constexpr int rowsPerStopCheck = 64;
// Thumbnails looked at per image; files have one, rarely two.
constexpr int thumbnailsConsidered = 16;

struct ContextFree
{
    void operator()(heif_context *context) const { heif_context_free(context); }
};
struct HandleRelease
{
    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease
{
    void operator()(heif_image *image) const { heif_image_release(image); }
};
struct OptionsFree
{
    void operator()(heif_decoding_options *options) const { heif_decoding_options_free(options); }
};
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;

bool succeeded(const heif_error &error)
{
    return error.code == heif_error_Ok;
}

// Once for the process and never undone: thumbnails are made on any thread
// until the application exits.
void initialiseLibrary()
{
    // Initialisation of a local static runs once even when several threads arrive together; the
    // others wait until heif_init has returned.
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;
}

QSize handleSize(const heif_image_handle *handle)
{
    return {heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)};
}

int longerSide(QSize size)
{
    return std::max(size.width(), size.height());
}

qint64 pixelCount(QSize size)
{
    return qint64(size.width()) * size.height();
}

// Within a pixel of the image's aspect ratio.
bool sameShape(QSize thumbnail, QSize image)
{
    // Cross-multiplying avoids division. For a 4000 × 3000 image the tolerance is 4000: a 320 ×
    // 241 thumbnail gives 960,000 − 964,000 = −4000 and passes, while 320 × 242 gives −8000 and is
    // refused.
    const qint64 cross = qint64(thumbnail.width()) * image.height() - qint64(thumbnail.height()) * image.width();
    return std::llabs(cross) <= longerSide(image);
}

// The smallest embedded thumbnail that covers `wanted` and has the image's
// shape; a smaller one would show blurred, another shape would show a
// different picture.
Handle embeddedThumbnail(const heif_image_handle *primary, QSize wanted, heif_item_id &id)
{
    const int count = std::min(heif_image_handle_get_number_of_thumbnails(primary), thumbnailsConsidered);
    if (count <= 0)
        return {};
    std::vector<heif_item_id> ids(std::size_t(count), 0);
    // Clamped again so that the loop stays inside the ids whatever number the library reports.
    const int listed = std::min(heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count), count);
    const QSize image = handleSize(primary);
    Handle best;
    for (int i = 0; i < listed; ++i) {
        heif_image_handle *raw = nullptr;
        // A thumbnail that cannot be opened is passed over, and the remaining ones still get their
        // chance.
        if (!succeeded(heif_image_handle_get_thumbnail(primary, ids[std::size_t(i)], &raw)))
            continue;
        Handle candidate(raw);
        const QSize size = handleSize(candidate.get());
        if (size.isEmpty() || longerSide(size) < longerSide(wanted) || !sameShape(size, image))
            continue;
        // With 320 × 240 and 640 × 480 both large enough, the first wins because it costs less to
        // decode. On a tie the earlier one stays. The id is written together with the handle,
        // since the caller needs the pair to match.
        if (!best || pixelCount(size) < pixelCount(handleSize(best.get()))) {
            best = std::move(candidate);
            id = ids[std::size_t(i)];
        }
    }
    return best;
}

std::optional<QImage> decoded(const heif_image_handle *handle, heif_item_id id, const FeedbackHeifScan &scan,
                              int maxPixelSize, qint64 pixelLimit, const std::stop_token &stop)
{
    const QSize size = handleSize(handle);
    if (size.isEmpty() || pixelCount(size) > pixelLimit)
        return std::nullopt;
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    images::ImageDecoding::DecodeReservation reservation;
    // Memory is reserved before the decoder allocates anything. The reservation is declared ahead
    // of the picture, so it is destroyed after it and covers the picture's whole life. The stop
    // request is looked at again here because the decode call below is not given the token.
    if (!reservation.reserve(scan.decodeBytes(id, size, alpha), stop) || stop.stop_requested())
        return std::nullopt;

    const std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        return std::nullopt;
    // The row reader below takes one byte per channel, so deeper images have to be brought down to
    // 8 bits.
    options->convert_hdr_to_8bit = 1;
    heif_image *raw = nullptr;
    const heif_error error = heif_decode_image(handle, &raw, heif_colorspace_RGB,
                                               alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                               options.get());
    // Owned before the error is examined, so an image handed back along with an error is released
    // too.
    const std::unique_ptr<heif_image, ImageRelease> picture(raw);
    if (!succeeded(error) || !picture)
        return std::nullopt;

    const int channels = alpha ? 4 : 3;
    int stride = 0;
    const std::uint8_t *plane = heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
    const QSize decodedSize(heif_image_get_width(picture.get(), heif_channel_interleaved),
                            heif_image_get_height(picture.get(), heif_channel_interleaved));
    // Each row must hold at least width × channels bytes, or addRow would read past it: 1000 RGBA
    // pixels need a stride of 4000 or more.
    if (!plane || decodedSize.isEmpty() || qint64(stride) < qint64(decodedSize.width()) * channels
        || heif_image_get_bits_per_pixel(picture.get(), heif_channel_interleaved) != channels * 8)
        return std::nullopt;
    images::ImageDecoding::RowThumbnail thumbnail(decodedSize, maxPixelSize, channels);
    if (!thumbnail.valid())
        return std::nullopt;
    for (int y = 0; y < decodedSize.height(); ++y) {
        if (y % rowsPerStopCheck == 0 && stop.stop_requested())
            return std::nullopt;
        // The offset is widened before multiplying: row 20,000 at a stride of 120,000 bytes starts
        // at 2,400,000,000, too large for a 32-bit int.
        thumbnail.addRow(y, plane + qsizetype(y) * stride);
    }
    QImage result = thumbnail.take();
    if (result.isNull())
        return std::nullopt;
    return result;
}

} // namespace

std::optional<QImage> image(const QByteArray &bytes, int maxPixelSize, qint64 pixelLimit, const std::stop_token &stop)
{
    if (stop.stop_requested() || bytes.size() > maxAttachmentBytes)
        return std::nullopt;
    // What the decoders will be asked to do is known before any of them runs.
    const auto scan = FeedbackHeifScan::read(QByteArrayView(bytes));
    if (!scan)
        return std::nullopt;

    initialiseLibrary();
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    // Set before the file is read, because the limit applies during parsing.
    heif_context_set_maximum_image_size_limit(context.get(), maximumSide);
    // Grid tiles one after another on this thread, a worker already, so one
    // tile's decoder lives at a time.
    heif_context_set_max_decoding_threads(context.get(), 0);
    // The context refers to the caller's bytes instead of copying them, so they must stay alive
    // and unchanged until it is freed at return.
    if (!succeeded(heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                               std::size_t(bytes.size()), nullptr)))
        return std::nullopt;

    heif_item_id primaryId = 0;
    heif_image_handle *raw = nullptr;
    if (!succeeded(heif_context_get_primary_image_ID(context.get(), &primaryId))
        || !succeeded(heif_context_get_primary_image_handle(context.get(), &raw)))
        return std::nullopt;
    const Handle primary(raw);
    const QSize size = handleSize(primary.get());
    // The primary image's size decides even when a small thumbnail is embedded: a file over the
    // limit yields nothing.
    if (size.isEmpty() || pixelCount(size) > pixelLimit)
        return std::nullopt;

    heif_item_id thumbnailId = 0;
    if (const Handle thumbnail = embeddedThumbnail(
            primary.get(), images::ImageDecoding::fittedSize(size, maxPixelSize), thumbnailId)) {
        // A thumbnail that fails to decode is not final, as the primary image is tried next. After
        // a stop, that second attempt gives up before decoding.
        if (auto result = decoded(thumbnail.get(), thumbnailId, *scan, maxPixelSize, pixelLimit, stop))
            return result;
    }
    return decoded(primary.get(), primaryId, *scan, maxPixelSize, pixelLimit, stop);
}

} // namespace feedback::ui::FeedbackHeifThumbnail
