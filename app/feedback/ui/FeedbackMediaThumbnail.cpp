#include "app/feedback/ui/FeedbackMediaThumbnail.h"

#include "app/feedback/FeedbackDraft.h"
#include "app/feedback/ui/FeedbackHeifThumbnail.h"
#include "app/feedback/ui/FeedbackVideoSource.h"
#include "app/images/VideoFrameSource.h"

#include <QBuffer>
#include <QImageReader>

#include <memory>

namespace feedback::ui {

namespace {

// Enough for an image of the pixel limit at four bytes a pixel; the reader
// refuses larger allocations.
constexpr int thumbnailAllocationLimitMiB =
    int((FeedbackMediaThumbnail::pixelLimit * 4 + (1 << 20) - 1) / (1 << 20));

std::optional<QImage> stillThumbnail(const QByteArray &bytes, const std::stop_token &stop)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(thumbnailAllocationLimitMiB);
    // The stored size, before the orientation is applied; the scaled size is
    // in the same terms and the orientation is applied after scaling.
    const QSize declared = reader.size();
    if (declared.isEmpty() || qint64(declared.width()) * declared.height() > FeedbackMediaThumbnail::pixelLimit)
        return std::nullopt;
    const int limit = FeedbackMediaThumbnail::sizeLimit;
    if (declared.width() > limit || declared.height() > limit)
        reader.setScaledSize(declared.scaled(limit, limit, Qt::KeepAspectRatio).expandedTo({1, 1}));
    if (stop.stop_requested())
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

std::optional<QImage> FeedbackMediaThumbnail::image(const FeedbackAttachment &attachment, std::stop_token stop)
{
    if (stop.stop_requested())
        return std::nullopt;
    if (attachment.mimeType.startsWith(QLatin1String("video/"))) {
        const auto source = std::make_shared<const FeedbackVideoSource>(attachment);
        return images::VideoFrameSource::firstFrame(source, QSize(sizeLimit, sizeLimit));
    }
    if (attachment.mimeType == QLatin1String("image/heic"))
        return FeedbackHeifThumbnail::image(attachment.data, sizeLimit, pixelLimit, stop);
    return stillThumbnail(attachment.data, stop);
}

} // namespace feedback::ui
