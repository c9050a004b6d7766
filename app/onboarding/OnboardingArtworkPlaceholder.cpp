#include "app/onboarding/OnboardingArtworkPlaceholder.h"

#include "app/ui-kit/KitColors.h"

#include <QPainter>

namespace onboarding {

QLinearGradient artworkPlaceholderGradient(const QRectF &rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, kit::withOpacity(kit::namedColour(preferences::NamedColor::purple), 0.1));
    gradient.setColorAt(1, kit::withOpacity(kit::namedColour(preferences::NamedColor::gray), 0.08));
    return gradient;
}

QImage artworkPlaceholderImage(QSize pixelSize, double scale)
{
    if (pixelSize.isEmpty())
        return {};
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter ends with this scope, before the device pixel ratio is set, so `rect` is in
        // raw pixels.
        QPainter painter(&image);
        const QRectF rect(QPointF(0, 0), QSizeF(pixelSize));
        painter.fillRect(rect, artworkPlaceholderGradient(rect));
    }
    // A zero, negative or NaN scale becomes 1.
    image.setDevicePixelRatio(scale > 0 ? scale : 1.0);
    return image;
}

QImage artworkOrPlaceholder(const std::optional<QImage> &image, QSize pixelSize, double scale)
{
    if (image && !image->isNull())
        return *image;
    return artworkPlaceholderImage(pixelSize, scale);
}

} // namespace onboarding
