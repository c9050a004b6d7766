/*
 * Turns a resource's picture into the cropped, blurred header image and remembers recent results.
 * The public calls post a job to one executor and return its future, so locating, decoding and
 * cache access happen there in turn and need no lock. A rendering job tries the cache first, then
 * locates, decodes, crops and blurs, and stores only a success.
 */
#include "app/onboarding/OnboardingArtworkRenderer.h"

#include "app/onboarding/OnboardingArtworkBlur.h"

#include <QImageReader>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <memory>

namespace onboarding {

namespace {

// Larger requests are refused rather than allocated.
constexpr std::int64_t maximumArtworkSide = 16384;

std::optional<QImage> readArtwork(const QString &path)
{
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Runs `job` on the executor and delivers its value through a future. QPromise can only be moved,
// so a shared pointer holds it for the closure, which also keeps it alive until the job has run.
template<typename T, typename F>
QFuture<T> runOn(platform::SerialExecutor &executor, F job)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    executor.post([promise, job = std::move(job)]() mutable {
        promise->addResult(job());
        promise->finish();
    });
    return future;
}

} // namespace

OnboardingArtworkRenderRequest OnboardingArtworkRenderRequest::forDisplayScale(OnboardingResource resource,
                                                                               double displayScale)
{
    // NaN fails the comparison and becomes 1. Sizes round up so the box is covered: 1.25 gives 700
    // × 312, from 311.1.
    const double scale = displayScale >= 1 ? std::min(displayScale, 3.0) : 1.0;
    return {resource, std::int64_t(std::ceil(artworkWidthPoints * scale)),
            std::int64_t(std::ceil(artworkHeightPoints * scale)), scale};
}

std::size_t qHash(const OnboardingArtworkRenderRequest &request, std::size_t seed) noexcept
{
    // The defaulted comparison finds -0 and 0 equal, so both must hash alike.
    return qHashMulti(seed, toString(request.resource), qint64(request.pixelWidth), qint64(request.pixelHeight),
                      request.scale == 0 ? 0.0 : request.scale);
}

std::optional<QImage> renderArtwork(const QString &path, const OnboardingArtworkRenderRequest &request)
{
    // Checked before the file is opened, and before the 64-bit sides are narrowed to int below.
    if (request.pixelWidth <= 0 || request.pixelHeight <= 0 || request.pixelWidth > maximumArtworkSide
        || request.pixelHeight > maximumArtworkSide)
        return std::nullopt;
    const std::optional<QImage> source = readArtwork(path);
    if (!source)
        return std::nullopt;
    const QImage cropped =
        artwork::aspectFillCrop(*source, QSize(int(request.pixelWidth), int(request.pixelHeight)));
    if (cropped.isNull())
        return std::nullopt;
    // The radius is in pixels here, like the cropped image: scale 2 gives 32.
    QImage result = artwork::progressiveBlur(cropped, float(artworkBlurRadiusPoints * request.scale));
    if (result.isNull())
        return std::nullopt;
    result.setDevicePixelRatio(request.scale > 0 ? request.scale : 1.0);
    return result;
}

OnboardingArtworkRenderer &OnboardingArtworkRenderer::shared()
{
    static auto *const renderer = new OnboardingArtworkRenderer;
    return *renderer;
}

// The executor is declared last, so it is destroyed before the locator and cache that its jobs
// use.
OnboardingArtworkRenderer::OnboardingArtworkRenderer(Locator locator)
    : m_locator(std::move(locator))
    , m_executor(QStringLiteral("com.quillmote.onboarding.artwork"))
{
}

QFuture<std::optional<QImage>> OnboardingArtworkRenderer::image(const OnboardingArtworkRenderRequest &request)
{
    // The request is copied into the job, but `this` is a bare pointer: the renderer must outlive
    // its posted jobs.
    return runOn<std::optional<QImage>>(m_executor, [this, request] { return render(request); });
}

QFuture<std::optional<QImage>> OnboardingArtworkRenderer::originalImage(OnboardingResource resource,
                                                                         std::stop_token stop)
{
    return runOn<std::optional<QImage>>(m_executor, [this, resource, stop]() -> std::optional<QImage> {
        // Looked at when the job's turn comes, not when it is posted; a stop requested after this
        // point does not interrupt the decoding.
        if (stop.stop_requested())
            return std::nullopt;
        const std::optional<QString> path = m_locator(resource);
        if (!path)
            return std::nullopt;
        return readArtwork(*path);
    });
}

QFuture<QList<OnboardingArtworkRenderRequest>> OnboardingArtworkRenderer::cachedRequests()
{
    return runOn<QList<OnboardingArtworkRenderRequest>>(m_executor, [this] { return m_insertionOrder; });
}

std::optional<QImage> OnboardingArtworkRenderer::render(const OnboardingArtworkRenderRequest &request)
{
    if (const auto cached = m_images.constFind(request); cached != m_images.cend())
        return *cached;
    const std::optional<QString> path = m_locator(request.resource);
    if (!path)
        return std::nullopt;
    std::optional<QImage> rendered = renderArtwork(*path, request);
    if (!rendered)
        return std::nullopt;
    // The list and the hash hold the same keys. Dropping the oldest before inserting keeps the
    // limit: with eight stored, the ninth evicts the first. A repeated request is answered by the
    // lookup above, so it is not listed twice.
    if (m_insertionOrder.size() >= cacheCapacity)
        m_images.remove(m_insertionOrder.takeFirst());
    m_images.insert(request, *rendered);
    m_insertionOrder.append(request);
    return rendered;
}

} // namespace onboarding
