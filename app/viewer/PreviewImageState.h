#pragma once

#include <QString>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace viewer {

// The image loaded for the frame on screen, with the rules that keep a late or
// smaller decode from replacing a newer or larger one.
template<typename Image>
struct PreviewImageState
{
    std::optional<QString> frameID;
    std::optional<Image> image;
    std::optional<QUuid> requestToken;
    QString revision; // image key of the held image
    std::int64_t pixelSize = 0;          // larger side of the held image
    std::int64_t requestedPixelSize = 0; // largest size asked for this frame and key

    // A new request for a frame: resets the sizes on a change of frame or key,
    // shows the placeholder unless an image of the same frame is held, and
    // takes a new token. Returns the token.
    QUuid startRequest(const QString &id, const QString &imageKey, std::int64_t maxPixelSize,
                       std::optional<Image> placeholder)
    {
        const bool sameFrame = frameID == id;
        if (!sameFrame || revision != imageKey) {
            pixelSize = 0;
            requestedPixelSize = 0;
        }
        revision = imageKey;
        requestedPixelSize = std::max(requestedPixelSize, maxPixelSize);
        if (!sameFrame || !image)
            image = std::move(placeholder);
        frameID = id;
        requestToken = QUuid::createUuid();
        return *requestToken;
    }

    // Offers a decoded image (none when the decode failed) for a request.
    void complete(std::optional<Image> decoded, const QUuid &token, std::int64_t decodedPixelSize)
    {
        if (!requestToken || *requestToken != token)
            return; // a superseded request
        if (!decoded)
            return; // a failed decode keeps what is shown
        if (decodedPixelSize < pixelSize)
            return; // never smaller than what is held
        image = std::move(decoded);
        pixelSize = decodedPixelSize;
    }

    friend bool operator==(const PreviewImageState &, const PreviewImageState &) = default;
};

} // namespace viewer
