#pragma once

#include "app/onboarding/OnboardingArtworkRenderer.h"
#include "app/onboarding/OnboardingResource.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <optional>
#include <stop_token>
#include <utility>

namespace onboarding {
class OnboardingArtworkSource;
}

namespace onboarding::ui {

// Draws `image` scaled to fill the widget keeping its aspect ratio (centred,
// the overflow cut off), through a cached pixmap at the widget's pixel density.
class OnboardingFilledImage
{
public:
    void paint(QWidget &widget, const QImage &image);
    // The pixmap drawn last, for tests.
    const QPixmap &pixmap() const { return m_pixmap; }

private:
    QPixmap m_pixmap;
    qint64 m_imageKey = 0;
    QSize m_size;
    double m_scale = 0;
};

// Header artwork as stored, unprocessed, filling the widget; the placeholder
// gradient until it has loaded, or for good when it cannot be loaded. Hidden
// from accessibility (decorative).
class OnboardingArtwork : public QWidget
{
    Q_OBJECT

public:
    OnboardingArtwork(OnboardingResource resource, OnboardingArtworkRenderer &renderer, QWidget *parent = nullptr);
    explicit OnboardingArtwork(OnboardingResource resource, QWidget *parent = nullptr);
    ~OnboardingArtwork() override;

    OnboardingResource resource() const { return m_resource; }
    // Drops the image of the previous resource at once and loads this one.
    void setResource(OnboardingResource resource);
    // Whether the stored image is shown (else the placeholder).
    bool showsImage() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void load();

    OnboardingResource m_resource;
    OnboardingArtworkRenderer &m_renderer;
    std::optional<std::pair<OnboardingResource, QImage>> m_loaded;
    std::stop_source m_loading;
    OnboardingFilledImage m_drawn;
};

// Header artwork processed for the display (filled, cropped, blurred toward
// the bottom) at the widget's scale, falling back to the stored image and then
// to the placeholder until the rendering comes. A move to a screen of another
// scale asks for a new rendering. Hidden from accessibility.
class OnboardingProgressiveArtwork : public QWidget
{
    Q_OBJECT

public:
    OnboardingProgressiveArtwork(OnboardingResource resource, OnboardingArtworkRenderer &renderer,
                                 QWidget *parent = nullptr);
    explicit OnboardingProgressiveArtwork(OnboardingResource resource, QWidget *parent = nullptr);
    ~OnboardingProgressiveArtwork() override;

    OnboardingArtworkSource &source() const { return *m_source; }
    // The image drawn now (the rendering, the stored image or the placeholder).
    QImage image() const;
    bool showsRendering() const;

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void followDisplayScale();

    OnboardingArtworkSource *m_source;
    OnboardingFilledImage m_drawn;
};

} // namespace onboarding::ui
