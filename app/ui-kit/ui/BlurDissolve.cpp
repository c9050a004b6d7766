/*
 * Fades and blurs widgets in and out through a graphics effect driven by an animation from 0 to 1.
 * BlurDissolve keeps a start and an end look; each tick interpolates between them and passes
 * opacity and radius to BlurFadeEffect, which repaints the widget from an offscreen copy when
 * there is blur. Click and accessibility flags switch at once, not at the end of the animation.
 * BlurDissolveSwap puts two widgets in one grid cell and runs their dissolves in opposite
 * directions.
 */
#include "app/ui-kit/ui/BlurDissolve.h"

#include "app/ui-kit/ui/KitAccessibility.h"

#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>
#include <vector>

namespace kit {

namespace {

// One box pass along rows (or columns) of a premultiplied ARGB32 image.
void boxPass(QImage &image, int radius, bool horizontal)
{
    const int width = image.width();
    const int height = image.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const int window = 2 * radius + 1;
    std::vector<QRgb> copy(static_cast<size_t>(length));
    for (int line = 0; line < lines; ++line) {
        const auto at = [&](int i) -> QRgb & {
            return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(line))[i]
                              : reinterpret_cast<QRgb *>(image.scanLine(i))[line];
        };
        // The line is copied first because writing a result would overwrite pixels the window
        // still has to subtract.
        for (int i = 0; i < length; ++i)
            copy[size_t(i)] = at(i);
        // Running sums over a window that reads transparent pixels off the edges.
        int sum[4] = {0, 0, 0, 0};
        const auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            const QRgb p = copy[size_t(i)];
            sum[0] += sign * qAlpha(p);
            sum[1] += sign * qRed(p);
            sum[2] += sign * qGreen(p);
            sum[3] += sign * qBlue(p);
        };
        for (int i = -radius; i <= radius; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            // The divisor stays the full window size near the edges, so missing pixels count as
            // transparent and the border fades out. Averaging premultiplied channels together with
            // alpha keeps each channel no larger than alpha.
            at(i) = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            // Sliding the window costs one removal and one addition per pixel, whatever the
            // radius.
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    }
}

// Three box passes each way approximate a Gaussian of the given deviation.
void blur(QImage &image, qreal deviation)
{
    // Three boxes of width w have a variance of (w * w - 1) / 4, which solved for w gives the
    // root. A deviation of 4 gives a width of 8.06 and a radius of 4. Below about 0.87 the radius
    // is 0 and the image stays as it is.
    const int radius = int(std::floor(std::sqrt(4 * deviation * deviation + 1) / 2));
    if (radius < 1)
        return;
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, radius, true);
        boxPass(image, radius, false);
    }
}

} // namespace

BlurFadeEffect::BlurFadeEffect(QObject *parent) : QGraphicsEffect(parent) {}

void BlurFadeEffect::setLook(qreal opacity, qreal blurRadius)
{
    // qFuzzyCompare is relative and fails near zero, hence the 1 added to the radius.
    if (qFuzzyCompare(opacity, m_opacity) && qFuzzyCompare(1 + blurRadius, 1 + m_blurRadius))
        return;
    const bool boundsChange = !qFuzzyCompare(1 + blurRadius, 1 + m_blurRadius);
    m_opacity = opacity;
    m_blurRadius = blurRadius;
    if (boundsChange)
        updateBoundingRect();
    update();
}

QRectF BlurFadeEffect::boundingRectFor(const QRectF &rect) const
{
    // Room for the blur to spread: radius 4 gives 12 on each side, as far as three passes of 4
    // pixels reach.
    const qreal margin = std::ceil(3 * m_blurRadius);
    return rect.adjusted(-margin, -margin, margin, margin);
}

void BlurFadeEffect::draw(QPainter *painter)
{
    if (m_opacity <= 0)
        return;
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    if (m_blurRadius <= 0) {
        drawSource(painter);
    } else {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, PadToEffectiveBoundingRect);
        if (!pixmap.isNull()) {
            QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // The image is in device pixels, so a radius of 4 at a pixel ratio of 2 blurs by 8.
            blur(image, m_blurRadius * image.devicePixelRatio());
            painter->drawImage(offset, image);
        }
    }
    painter->restore();
}

BlurDissolve::BlurDissolve(QWidget *content, bool visible, bool reducedMotion, bool interactive)
    : QObject(content), m_content(content), m_visible(visible), m_reducedMotion(reducedMotion),
      m_interactive(interactive), m_effect(new BlurFadeEffect(content)), m_animation(new QVariantAnimation(this))
{
    m_from = m_to = dissolve::look(visible, reducedMotion, interactive);
    m_effect->setLook(m_to.opacity, m_to.blurRadius);
    // A fully shown widget draws without the effect.
    m_effect->setEnabled(!visible);
    // The widget takes ownership of the effect, and any effect it had before is deleted.
    content->setGraphicsEffect(m_effect);
    m_animation->setEasingCurve(easeOut());
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal t = value.toReal();
        m_effect->setLook(m_from.opacity + (m_to.opacity - m_from.opacity) * t,
                          m_from.blurRadius + (m_to.blurRadius - m_from.blurRadius) * t);
    });
    // Stopping midway does not emit finished, so a reversed dissolve skips this. A hidden widget
    // keeps the effect enabled, since its zero opacity is what hides it.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_effect->setLook(m_to.opacity, m_to.blurRadius);
        m_effect->setEnabled(!m_visible);
    });
    applyFlags();
}

void BlurDissolve::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    m_animation->stop();
    // Starts from the look drawn now, so reversing halfway does not jump. The two flags are not
    // read from m_from.
    m_from = {m_effect->opacity(), m_effect->blurRadius(), false, false};
    m_to = dissolve::look(visible, m_reducedMotion, m_interactive);
    m_effect->setEnabled(true);
    m_animation->setDuration(dissolve::animationMs(m_reducedMotion));
    m_animation->start();
    applyFlags();
}

void BlurDissolve::setInteractive(bool interactive)
{
    m_interactive = interactive;
    applyFlags();
}

void BlurDissolve::applyFlags()
{
    if (!m_content)
        return;
    const BlurDissolveLook look = dissolve::look(m_visible, m_reducedMotion, m_interactive);
    // The attribute covers child widgets too and lets clicks through to what lies beneath, so in a
    // swap the hidden widget does not block the shown one.
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents, !look.takesPointerHits);
    setAccessibilityHidden(m_content, look.accessibilityHidden);
}

BlurDissolveSwap::BlurDissolveSwap(bool showSecond, bool reducedMotion, Qt::Alignment alignment, QWidget *first,
                                   QWidget *second, QWidget *parent)
    : QWidget(parent), m_showSecond(showSecond)
{
    // Both in the same cell: the cell is as large as the larger one.
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(first, 0, 0, alignment);
    layout->addWidget(second, 0, 0, alignment);
    m_first = new BlurDissolve(first, !showSecond, reducedMotion, true);
    m_second = new BlurDissolve(second, showSecond, reducedMotion, true);
}

void BlurDissolveSwap::setShowSecond(bool showSecond)
{
    m_showSecond = showSecond;
    m_first->setVisible(!showSecond);
    m_second->setVisible(showSecond);
}

// The flag is just stored: a running animation keeps its duration and target, and the next change
// of visibility uses the new setting.
void BlurDissolveSwap::setReducedMotion(bool reducedMotion)
{
    m_first->setReducedMotion(reducedMotion);
    m_second->setReducedMotion(reducedMotion);
}

} // namespace kit
