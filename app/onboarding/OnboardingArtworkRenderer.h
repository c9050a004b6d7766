#pragma once

#include "app/onboarding/OnboardingResource.h"

#include "platform/SerialExecutor.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

namespace onboarding {

// One rendering of header artwork; the renderer's cache key.
struct OnboardingArtworkRenderRequest
{
    OnboardingResource resource = OnboardingResource::welcome;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    // Pixels per point the rendering is made for; also scales the blur radius.
    double scale = 1;

    friend bool operator==(const OnboardingArtworkRenderRequest &, const OnboardingArtworkRenderRequest &) = default;

    // The header's artwork box, 560 points wide at 9 : 4, in pixels for a
    // display scale (clamped to 1…3): 560 × 249 at 1, 1120 × 498 at 2,
    // 1680 × 747 at 3.
    static OnboardingArtworkRenderRequest forDisplayScale(OnboardingResource resource, double displayScale);
};

// Combines the raw value, the width, the height and the scale (-0 as 0).
std::size_t qHash(const OnboardingArtworkRenderRequest &request, std::size_t seed = 0) noexcept;

inline constexpr double artworkWidthPoints = 560;
inline constexpr double artworkHeightPoints = 560.0 * 4.0 / 9.0;
// The blur at the bottom edge, in points.
inline constexpr double artworkBlurRadiusPoints = 16;

// The artwork of `path` filled into the request's pixel size, cropped, and
// blurred progressively toward the bottom (radius 16 × scale); nothing when
// the file cannot be read or has no pixels, or the size is empty.
std::optional<QImage> renderArtwork(const QString &path, const OnboardingArtworkRenderRequest &request);

// Renders header artwork off the main thread, one request at a time, and keeps
// the last eight renderings (first in, first out; a hit does not renew one).
class OnboardingArtworkRenderer
{
public:
    // Where a resource's file is; nothing when there is none.
    using Locator = std::function<std::optional<QString>(OnboardingResource)>;

    static inline constexpr int cacheCapacity = 8;

    // The process's renderer, over the bundle's resources; never destroyed.
    static OnboardingArtworkRenderer &shared();

    explicit OnboardingArtworkRenderer(Locator locator = bundlePath);
    OnboardingArtworkRenderer(const OnboardingArtworkRenderer &) = delete;
    OnboardingArtworkRenderer &operator=(const OnboardingArtworkRenderer &) = delete;

    // The processed rendering, from the cache when it is there. Failures give
    // nothing and are not cached.
    QFuture<std::optional<QImage>> image(const OnboardingArtworkRenderRequest &request);
    // The stored image, decoded at once and not cached; nothing when `stop`
    // is already requested (the file is not opened), the file is missing or
    // does not decode.
    QFuture<std::optional<QImage>> originalImage(OnboardingResource resource, std::stop_token stop = {});

    // The cached requests, oldest first.
    QFuture<QList<OnboardingArtworkRenderRequest>> cachedRequests();

private:
    std::optional<QImage> render(const OnboardingArtworkRenderRequest &request);

    Locator m_locator;
    // Touched only on m_executor.
    QHash<OnboardingArtworkRenderRequest, QImage> m_images;
    QList<OnboardingArtworkRenderRequest> m_insertionOrder;
    platform::SerialExecutor m_executor;
};

} // namespace onboarding
