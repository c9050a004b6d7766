/*
 * Chooses the best image available for a header and announces when that choice changes. Setting a
 * display scale fixes the current request and asks the renderer for the stored image, once, and
 * for a rendering. Results come back through whenFinished, and image() picks among them each time
 * it is called.
 */
#include "app/onboarding/OnboardingArtworkSource.h"

#include "app/onboarding/OnboardingArtworkPlaceholder.h"

#include <QFutureWatcher>

namespace onboarding {

OnboardingArtworkSource::OnboardingArtworkSource(OnboardingResource resource, OnboardingArtworkRenderer &renderer,
                                                 QObject *parent)
    : QObject(parent)
    , m_resource(resource)
    , m_renderer(renderer)
{
}

OnboardingArtworkSource::OnboardingArtworkSource(OnboardingResource resource, QObject *parent)
    : OnboardingArtworkSource(resource, OnboardingArtworkRenderer::shared(), parent)
{
}

OnboardingArtworkSource::~OnboardingArtworkSource() = default;

// Runs `done` here with the future's result; a watcher owned by this object,
// so nothing runs once it is gone.
void OnboardingArtworkSource::whenFinished(QFuture<std::optional<QImage>> future,
                                          std::function<void(std::optional<QImage>)> done)
{
    auto *watcher = new QFutureWatcher<std::optional<QImage>>(this);
    // Deletion is deferred because this runs inside the watcher's own signal. A cancelled future
    // finishes without a result, and result() may not be called then.
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        if (watcher->future().resultCount() > 0)
            done(watcher->future().result());
    });
    // Set after connecting, so that a future that has already finished is still noticed.
    watcher->setFuture(std::move(future));
}

void OnboardingArtworkSource::setDisplayScale(double displayScale)
{
    const auto request = OnboardingArtworkRenderRequest::forDisplayScale(m_resource, displayScale);
    // Compares clamped requests, so going from scale 3 to 4 asks for nothing new.
    if (m_request == request)
        return;
    // Read before m_request changes, since showsRendering() compares against it.
    const bool wasShowingRendering = showsRendering();
    m_request = request;

    // The stored image does not depend on the scale, so one request serves them all; a failed one
    // is not repeated.
    if (!m_originalRequested) {
        m_originalRequested = true;
        whenFinished(m_renderer.originalImage(m_resource), [this](std::optional<QImage> original) {
            if (!original)
                return;
            m_original = std::move(original);
            if (!showsRendering())
                Q_EMIT imageChanged();
        });
    }
    whenFinished(m_renderer.image(request), [this, request](std::optional<QImage> rendered) {
        // A result for a request that is no longer current, or none, changes nothing.
        if (!rendered || m_request != request)
            return;
        m_prepared = std::move(rendered);
        m_preparedRequest = request;
        Q_EMIT imageChanged();
    });
    // The old rendering no longer matches, so image() has changed already, before the new result
    // arrives.
    if (wasShowingRendering)
        Q_EMIT imageChanged();
}

bool OnboardingArtworkSource::showsRendering() const
{
    // The prepared image is kept across scale changes: going from 2 to 1 and back before the
    // rendering for 1 arrives makes the one for 2 current again.
    return m_prepared && m_preparedRequest && m_preparedRequest == m_request;
}

QImage OnboardingArtworkSource::image() const
{
    if (showsRendering())
        return *m_prepared;
    // Before any scale is set, the placeholder is sized for scale 1, 560 × 249.
    const auto request =
        m_request.value_or(OnboardingArtworkRenderRequest::forDisplayScale(m_resource, 1));
    const QSize size(int(request.pixelWidth), int(request.pixelHeight));
    if (m_original) {
        // The stored image as it is; the view scales it to fill.
        return *m_original;
    }
    return artworkPlaceholderImage(size, request.scale);
}

} // namespace onboarding
