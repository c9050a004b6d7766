#pragma once

#include <QImage>

#include <optional>
#include <stop_token>

namespace feedback {
struct FeedbackAttachment;
}

namespace feedback::ui {

// The small preview of an attachment, made from the bytes that will be sent
// (never from the file they were read from): HEIC images through libheif,
// other still images through QImageReader, videos through their first frame. Upright, at most
// `sizeLimit` pixels on the longer side.
class FeedbackMediaThumbnail
{
public:
    FeedbackMediaThumbnail() = delete;

    static constexpr int sizeLimit = 240;
    // Images declaring more pixels than this are not decoded.
    static constexpr qint64 pixelLimit = 100'000'000;

    // Nothing when stopped before it starts or when nothing decodes; never
    // throws. Safe on any thread; does the work on the calling one.
    static std::optional<QImage> image(const FeedbackAttachment &attachment, std::stop_token stop = {});
};

} // namespace feedback::ui
