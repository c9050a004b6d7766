#pragma once

#include "app/onboarding/OnboardingArtworkRenderer.h"

#include <QImage>
#include <QObject>

#include <functional>
#include <optional>

namespace onboarding {

// What a header shows for a piece of artwork, for the view that draws it (main
// thread): the processed rendering for the current display scale once it has
// come, else the stored image, else the placeholder. A new display scale (the
// window moved to another screen) asks for a new rendering and shows the
// stored image until it comes; results of older requests are dropped.
class OnboardingArtworkSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)

public:
    OnboardingArtworkSource(OnboardingResource resource, OnboardingArtworkRenderer &renderer,
                            QObject *parent = nullptr);
    explicit OnboardingArtworkSource(OnboardingResource resource, QObject *parent = nullptr);
    ~OnboardingArtworkSource() override;

    OnboardingResource resource() const { return m_resource; }
    // The widget's devicePixelRatioF(); requests the rendering for it.
    void setDisplayScale(double displayScale);
    const std::optional<OnboardingArtworkRenderRequest> &request() const { return m_request; }

    // The image to draw, filled into the header (its device pixel ratio set).
    QImage image() const;
    // Whether image() is the processed rendering for the current request.
    bool showsRendering() const;

Q_SIGNALS:
    void imageChanged();

private:
    void whenFinished(QFuture<std::optional<QImage>> future, std::function<void(std::optional<QImage>)> done);

    OnboardingResource m_resource;
    OnboardingArtworkRenderer &m_renderer;
    std::optional<OnboardingArtworkRenderRequest> m_request;
    std::optional<QImage> m_prepared;
    std::optional<OnboardingArtworkRenderRequest> m_preparedRequest;
    std::optional<QImage> m_original;
    bool m_originalRequested = false;
};

} // namespace onboarding
