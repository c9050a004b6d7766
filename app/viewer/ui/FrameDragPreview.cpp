#include "app/viewer/ui/FrameDragPreview.h"

#include "app/window/ui/WindowSymbols.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace viewer::ui {

namespace {

constexpr double boxWidth = 220;
constexpr double boxHeight = 160;

} // namespace

FrameDragPreview::FrameDragPreview(const QList<model::FrameItem> &frames, const Thumbnail &thumbnail)
{
    const qsizetype kept = std::min<qsizetype>(frames.size(), maximumLayers);
    for (qsizetype i = 0; i < kept; ++i) {
        const model::FrameItem &frame = frames.at(i);
        Layer layer;
        layer.id = frame.id;
        layer.image = thumbnail ? thumbnail(frame.id) : std::nullopt;
        if (layer.image && layer.image->isNull())
            layer.image.reset();
        layer.aspectRatio = frame.pixelWidth / std::max(frame.pixelHeight, 1.0);
        m_layers.append(layer);
    }
}

QSizeF FrameDragPreview::cardSize() const
{
    if (m_layers.isEmpty())
        return {boxHeight, boxHeight};
    // A zero or negative width would give an empty card: keep it visible.
    const double a = std::max(m_layers.first().aspectRatio, 1e-3);
    return {std::min(boxHeight * a, boxWidth), std::min(boxWidth / a, boxHeight)};
}

QSizeF FrameDragPreview::size() const
{
    const QSizeF card = cardSize();
    return {card.width() + 3 * padding, card.height() + 3 * padding};
}

double FrameDragPreview::rotation(int position)
{
    return position == 1 ? -3.0 : position == 2 ? 3.0 : 0.0;
}

QImage FrameDragPreview::render(double devicePixelRatio) const
{
    const double ratio = devicePixelRatio > 0 && std::isfinite(devicePixelRatio) ? devicePixelRatio : 1;
    const QSizeF points = size();
    QImage image(QSize(int(std::ceil(points.width() * ratio)), int(std::ceil(points.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF card = cardSize();
    const QPalette palette = QGuiApplication::palette();
    QColor material = palette.color(QPalette::Window);
    material.setAlphaF(0.92);
    const QRectF cardRect(QPointF(-card.width() / 2, -card.height() / 2), card);
    QPainterPath outline;
    outline.addRoundedRect(cardRect, cornerRadius, cornerRadius);

    for (qsizetype i = m_layers.size() - 1; i >= 0; --i) {
        const Layer &layer = m_layers.at(i);
        painter.save();
        painter.translate(padding + shift * double(i) + card.width() / 2,
                          padding + shift * double(i) + card.height() / 2);
        painter.rotate(rotation(int(i)));
        // A soft shadow (black at 22 %, radius 5, 3 points down) in rings.
        for (int ring = 5; ring >= 1; --ring) {
            QPainterPath shadow;
            shadow.addRoundedRect(cardRect.translated(0, 3).adjusted(-ring, -ring, ring, ring), cornerRadius + ring,
                                  cornerRadius + ring);
            painter.fillPath(shadow, QColor(0, 0, 0, int(0.22 * 255 / 5.0)));
        }
        painter.fillPath(outline, material);
        painter.setClipPath(outline);
        if (layer.image) {
            const QSizeF fitted = QSizeF(layer.image->size()).scaled(card, Qt::KeepAspectRatio);
            const QRectF target(QPointF(-fitted.width() / 2, -fitted.height() / 2), fitted);
            painter.drawImage(target, *layer.image);
        } else {
            const double side = std::min(card.width(), card.height()) * 0.35;
            window::ui::paintSymbol(painter, QStringLiteral("photo.on.rectangle"),
                                    QRectF(-side / 2, -side / 2, side, side), palette.color(QPalette::PlaceholderText));
        }
        painter.restore();
    }
    return image;
}

QImage FrameDragPreview::snapshot(const QList<model::FrameItem> &frames, const Thumbnail &thumbnail,
                                  double devicePixelRatio)
{
    return FrameDragPreview(frames, thumbnail).render(devicePixelRatio);
}

} // namespace viewer::ui
