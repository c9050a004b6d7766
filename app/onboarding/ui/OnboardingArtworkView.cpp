/*
 * Paints onboarding header artwork in two ways that share one cached scaler. The plain widget gets
 * the stored image from the renderer through a future, keeps it paired with its resource and
 * paints a gradient while that pair is missing or belongs to another resource. The progressive
 * widget leaves loading to its source object, repaints on that object's change signal and keeps it
 * told of the display scale.
 */
#include "app/onboarding/ui/OnboardingArtworkView.h"

#include "app/onboarding/OnboardingArtworkPlaceholder.h"
#include "app/onboarding/OnboardingArtworkSource.h"
#include "app/ui-kit/ui/KitAccessibility.h"

#include <QEvent>
#include <QFutureWatcher>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace onboarding::ui {

// Rescales only when the image's cache key, the widget's size or its scale has changed; other
// paints reuse the pixmap. A null image or an empty widget draws nothing and leaves the cache as
// it was.
void OnboardingFilledImage::paint(QWidget &widget, const QImage &image)
{
    const QSize size = widget.size();
    const double scale = widget.devicePixelRatioF();
    if (image.isNull() || size.isEmpty())
        return;
    if (m_pixmap.isNull() || image.cacheKey() != m_imageKey || size != m_size || scale != m_scale) {
        // Rounded up so that a fractional scale leaves no uncovered edge: 101 × 50 at 1.5 needs
        // 152 × 75 pixels. A 400 × 400 image then expands to 152 × 152, and the crop starts at y =
        // (152 - 75) / 2 = 38.
        const QSize pixels(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale)));
        QImage filled = image.size() == pixels
                            ? image
                            : image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        if (filled.size() != pixels)
            filled = filled.copy(QRect(QPoint((filled.width() - pixels.width()) / 2,
                                              (filled.height() - pixels.height()) / 2),
                                       pixels));
        m_pixmap = QPixmap::fromImage(filled);
        // Without this, a pixmap made for scale 2 would be drawn at twice the widget's size.
        m_pixmap.setDevicePixelRatio(scale);
        m_imageKey = image.cacheKey();
        m_size = size;
        m_scale = scale;
    }
    QPainter painter(&widget);
    painter.drawPixmap(QPointF(0, 0), m_pixmap);
}

OnboardingArtwork::OnboardingArtwork(OnboardingResource resource, OnboardingArtworkRenderer &renderer,
                                     QWidget *parent)
    : QWidget(parent)
    , m_resource(resource)
    , m_renderer(renderer)
{
    kit::setAccessibilityHidden(this, true);
    load();
}

OnboardingArtwork::OnboardingArtwork(OnboardingResource resource, QWidget *parent)
    : OnboardingArtwork(resource, OnboardingArtworkRenderer::shared(), parent)
{
}

OnboardingArtwork::~OnboardingArtwork()
{
    m_loading.request_stop();
}

void OnboardingArtwork::setResource(OnboardingResource resource)
{
    if (resource == m_resource)
        return;
    m_resource = resource;
    load();
    update();
}

// m_loaded keeps the old pair while another load runs, so comparing resources is what hides the
// previous image. Switching back before the new one arrives shows the old image again at once.
bool OnboardingArtwork::showsImage() const
{
    return m_loaded && m_loaded->first == m_resource && !m_loaded->second.isNull();
}

void OnboardingArtwork::load()
{
    // A load still running for an earlier resource stops and writes nothing.
    m_loading.request_stop();
    m_loading = std::stop_source();
    const std::stop_token stop = m_loading.get_token();
    const OnboardingResource resource = m_resource;
    auto *watcher = new QFutureWatcher<std::optional<QImage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, stop, resource] {
        watcher->deleteLater();
        if (stop.stop_requested())
            return;
        std::optional<QImage> image;
        // A cancelled future finishes without a result, so there may be nothing to fetch.
        if (watcher->future().resultCount() > 0)
            image = watcher->future().result();
        if (image && !image->isNull())
            m_loaded = std::pair(resource, *std::move(image));
        else
            m_loaded.reset();
        update();
    });
    // Set after connecting, so that a quickly finished future cannot have its signal missed.
    watcher->setFuture(m_renderer.originalImage(resource, stop));
}

void OnboardingArtwork::paintEvent(QPaintEvent *)
{
    if (showsImage()) {
        m_drawn.paint(*this, m_loaded->second);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), artworkPlaceholderGradient(QRectF(rect())));
}

OnboardingProgressiveArtwork::OnboardingProgressiveArtwork(OnboardingResource resource,
                                                           OnboardingArtworkRenderer &renderer, QWidget *parent)
    : QWidget(parent)
    , m_source(new OnboardingArtworkSource(resource, renderer, this))
{
    kit::setAccessibilityHidden(this, true);
    connect(m_source, &OnboardingArtworkSource::imageChanged, this, qOverload<>(&QWidget::update));
    followDisplayScale();
}

OnboardingProgressiveArtwork::OnboardingProgressiveArtwork(OnboardingResource resource, QWidget *parent)
    : OnboardingProgressiveArtwork(resource, OnboardingArtworkRenderer::shared(), parent)
{
}

OnboardingProgressiveArtwork::~OnboardingProgressiveArtwork() = default;

QImage OnboardingProgressiveArtwork::image() const
{
    return m_source->image();
}

bool OnboardingProgressiveArtwork::showsRendering() const
{
    return m_source->showsRendering();
}

void OnboardingProgressiveArtwork::followDisplayScale()
{
    // The source asks again only when the request really changes.
    m_source->setDisplayScale(devicePixelRatioF());
}

bool OnboardingProgressiveArtwork::event(QEvent *event)
{
    // Sent down the widget tree when the window moves to another screen.
    if (event->type() == QEvent::ScreenChangeInternal)
        followDisplayScale();
    return QWidget::event(event);
}

// The scale read in the constructor may not be that of the screen the widget is finally shown on.
void OnboardingProgressiveArtwork::showEvent(QShowEvent *event)
{
    followDisplayScale();
    QWidget::showEvent(event);
}

void OnboardingProgressiveArtwork::paintEvent(QPaintEvent *)
{
    // A scale change that came without a screen change (the desktop's scale
    // setting): ask for it after this frame.
    if (m_source->request() != OnboardingArtworkRenderRequest::forDisplayScale(m_source->resource(), devicePixelRatioF()))
        QTimer::singleShot(0, this, &OnboardingProgressiveArtwork::followDisplayScale);
    // After a scale change this still draws the old image, stretched to the new pixel size, until
    // the source reports another.
    m_drawn.paint(*this, m_source->image());
}

} // namespace onboarding::ui
