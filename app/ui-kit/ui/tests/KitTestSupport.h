#pragma once

#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QStyleFactory>
#include <QWidget>

#include <gmock/gmock.h>

#include <cmath>

namespace kittest {

// Fusion, a fixed palette, and the desktop's settings pinned off, so that no
// test depends on the machine's theme or portal.
inline void useScheme(bool dark)
{
    static const bool styled = (QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))), true);
    Q_UNUSED(styled);
    QApplication::setPalette(dark ? kitgallery::darkPalette() : kitgallery::lightPalette());
    kit::DesktopAppearance::shared().setReduceMotionOverride(false);
    kit::DesktopAppearance::shared().setIncreasedContrastOverride(false);
}

inline void enter(QWidget *widget)
{
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(widget, &event);
}

inline void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

// `top` drawn over an opaque `bottom`, as source-over blending does.
inline QColor over(const QColor &top, const QColor &bottom)
{
    const qreal a = top.alphaF();
    const auto mix = [&](qreal t, qreal b) { return int(std::lround((t * a + b * (1 - a)) * 255)); };
    return QColor(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                  mix(top.blueF(), bottom.blueF()));
}

inline QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// The pixel of a grabbed image under a point given in the widget's logical
// coordinates.
inline QColor pixelAt(const QImage &image, QPointF logical)
{
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(int(std::floor(logical.x() * ratio)), int(std::floor(logical.y() * ratio)));
}

MATCHER_P(NearColour, expected, "")
{
    const QColor e = expected;
    *result_listener << "is " << arg.name().toStdString() << ", expected " << e.name().toStdString();
    return std::abs(arg.red() - e.red()) <= 2 && std::abs(arg.green() - e.green()) <= 2 &&
           std::abs(arg.blue() - e.blue()) <= 2;
}

} // namespace kittest
