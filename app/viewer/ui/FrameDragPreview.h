#pragma once

#include "app/model/LibraryRecords.h"

#include <QImage>
#include <QPoint>
#include <QList>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace viewer::ui {

// The image under the pointer while frames are dragged: up to three cards,
// the first dragged frame on top, the others tilted and shifted behind it.
// Drawn from thumbnails already in memory; nothing is loaded for it.
class FrameDragPreview
{
public:
    struct Layer
    {
        QString id;
        std::optional<QImage> image;
        double aspectRatio = 1;
    };

    static constexpr int maximumLayers = 3;
    static constexpr double padding = 16;
    static constexpr double shift = 7;
    static constexpr double cornerRadius = 6;
    // Where the pointer holds the preview: a little inside the top card's
    // top-left corner.
    static constexpr QPoint hotSpot{int(padding + 24), int(padding + 24)};

    using Thumbnail = std::function<std::optional<QImage>(const QString &id)>;

    // The thumbnail function is asked once for each kept frame, in order.
    FrameDragPreview(const QList<model::FrameItem> &frames, const Thumbnail &thumbnail);

    const QList<Layer> &layers() const { return m_layers; }
    // Every card's size: the first frame's proportions inside 220 × 160.
    QSizeF cardSize() const;
    // The whole image in points: the cards' stack padded on every side.
    QSizeF size() const;
    // The angle (degrees, clockwise) and the offset of the card at a position.
    static double rotation(int position);

    // Rendered at the device pixel ratio; transparent around the cards.
    QImage render(double devicePixelRatio = 1) const;
    static QImage snapshot(const QList<model::FrameItem> &frames, const Thumbnail &thumbnail,
                           double devicePixelRatio = 1);

private:
    QList<Layer> m_layers;
};

} // namespace viewer::ui
