/*
 * Shows the header artwork of a screen as a video over a still poster. The outer widget combines
 * reduced motion and its own hidden state into one playback switch and passes it to the view. The
 * view owns the frame source only while playback is on, and each delivered frame passes through
 * showFrame(), which stores it and asks for a repaint. A null frame means the poster, so failing
 * and stopping both end in the same picture.
 */
#include "app/onboarding/ui/OnboardingInstallVideo.h"

#include "app/images/VideoFrameSource.h"
#include "app/onboarding/OnboardingResource.h"
#include "app/ui-kit/ui/KitAccessibility.h"

#include <QImageReader>
#include <QPainter>
#include <QVBoxLayout>

namespace onboarding::ui {

namespace {

// The grey behind the poster: white level 0.95, opaque.
QColor videoPosterBackground()
{
    return QColor::fromRgbF(0.95f, 0.95f, 0.95f);
}

// Scaled to cover the whole rectangle, centred, the overflow cut off.
void drawVideoAspectFill(QPainter &painter, const QRect &bounds, const QImage &image)
{
    // The larger of the two scale factors wins: a 1920 × 1080 frame in 560 × 250 bounds becomes
    // 560 × 315, with 32.5 lost above and below. The widget's own clip does the cutting.
    QRectF target(QPointF(), QSizeF(image.size()).scaled(QSizeF(bounds.size()), Qt::KeepAspectRatioByExpanding));
    target.moveCenter(QRectF(bounds).center());
    painter.drawImage(target, image);
}

} // namespace

OnboardingVideoView::OnboardingVideoView(std::optional<QString> videoPath, std::optional<QString> posterPath,
                                         QWidget *parent)
    : QWidget(parent)
    , m_videoPath(std::move(videoPath))
{
    if (posterPath) {
        // An unreadable file leaves m_poster null, and paintEvent() then shows the bare grey.
        QImageReader reader(*posterPath);
        reader.setAutoTransform(true);
        m_poster = reader.read();
    }
    // Qt no longer clears the background, so paintEvent() has to fill the whole rectangle on every
    // path.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    kit::setAccessibilityHidden(this, true);
}

OnboardingVideoView::~OnboardingVideoView()
{
    // Done here while m_frame and m_player still exist; the base destructor deletes children only
    // after these members are gone.
    setPlaybackEnabled(false);
}

void OnboardingVideoView::setPlaybackEnabled(bool enabled)
{
    if (enabled) {
        // A player that has failed still counts as present, so trying again takes a disable first.
        if (m_player || !m_videoPath)
            return;
        m_player = new images::VideoFrameSource(*m_videoPath, {}, this);
        connect(m_player, &images::VideoFrameSource::frameReady, this, &OnboardingVideoView::showFrame);
        // A video that cannot be played leaves the poster; the player stays
        // until playback is disabled.
        connect(m_player, &images::VideoFrameSource::failed, this, [this] { showFrame({}); });
        // Started only after both connections exist, so an early frame or failure is not missed.
        m_player->start();
        return;
    }
    showFrame({});
    // Stops and joins the decoding thread.
    delete m_player;
    m_player = nullptr;
}

bool OnboardingVideoView::hasPlayer() const
{
    return m_player != nullptr;
}

bool OnboardingVideoView::showsVideo() const
{
    return !m_frame.isNull();
}

void OnboardingVideoView::showFrame(const QImage &frame)
{
    // The poster is already showing, so a repeated stop causes no repaint.
    if (frame.isNull() && m_frame.isNull())
        return;
    m_frame = frame;
    update();
}

void OnboardingVideoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_frame.isNull()) {
        drawVideoAspectFill(painter, rect(), m_frame);
        return;
    }
    painter.fillRect(rect(), videoPosterBackground());
    if (!m_poster.isNull())
        drawVideoAspectFill(painter, rect(), m_poster);
}

OnboardingInstallVideo::OnboardingInstallVideo(bool reduceMotion, QWidget *parent)
    : OnboardingInstallVideo(reduceMotion, bundlePath(OnboardingResource::installExtension),
                             bundlePath(OnboardingResource::installExtensionPoster), parent)
{
}

OnboardingInstallVideo::OnboardingInstallVideo(bool reduceMotion, std::optional<QString> videoPath,
                                               std::optional<QString> posterPath, QWidget *parent)
    : QWidget(parent)
    , m_view(new OnboardingVideoView(std::move(videoPath), std::move(posterPath), this))
    , m_reduceMotion(reduceMotion)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    kit::setAccessibilityHidden(this, true);
    // m_hidden starts false, so playback can begin here, before the first show; that show then
    // finds the player present and changes nothing.
    updatePlayback();
}

OnboardingInstallVideo::~OnboardingInstallVideo()
{
    m_view->setPlaybackEnabled(false);
}

void OnboardingInstallVideo::setReduceMotion(bool reduceMotion)
{
    // Allowing motion again while hidden starts nothing; the next showEvent() does.
    m_reduceMotion = reduceMotion;
    updatePlayback();
}

void OnboardingInstallVideo::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_hidden = false;
    updatePlayback();
}

void OnboardingInstallVideo::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hidden header does not decode.
    m_hidden = true;
    updatePlayback();
}

void OnboardingInstallVideo::updatePlayback()
{
    m_view->setPlaybackEnabled(!m_reduceMotion && !m_hidden);
}

} // namespace onboarding::ui
