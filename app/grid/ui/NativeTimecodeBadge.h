#pragma once

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

namespace grid::ui {

// The capsule in the lower left corner of a tile with the video position the
// frame was captured at. It sizes itself to its text and hides itself without
// one. A painted item: it takes no clicks and is no accessibility element.
class NativeTimecodeBadge
{
public:
    static constexpr QSizeF padding{6, 4};
    static constexpr double backgroundAlpha = 0.58;

    NativeTimecodeBadge();

    const std::optional<QString> &timecode() const { return m_timecode; }
    // Returns whether anything changed (the badge then needs layout).
    bool setTimecode(const std::optional<QString> &timecode);

    // The capsule's size for the current text: the text plus the padding on each side.
    QSizeF measuredSize() const { return m_measuredSize; }
    bool isHidden() const { return !m_timecode; }
    QString toolTip() const;

    // Places the badge in its tile's coordinates.
    void setFrame(const QRectF &frame) { m_frame = frame; }
    QRectF frame() const { return m_frame; }
    // Where the text goes inside the frame; empty when the badge is smaller than its padding.
    QRectF labelFrame() const;

    // Paints at the frame, offset by origin; text that does not fit is cut
    // without an ellipsis. The capsule is drawn once per text, size and
    // device pixel ratio and kept as an image: a raster fill of a rounded
    // shape and shaping the text cost more than the rest of a tile.
    void paint(QPainter &painter, QPointF origin) const;

    static QFont font();

private:
    struct Drawn
    {
        QString text;
        QSizeF size;
        double scale = 0;
        QImage image;
    };

    void draw(QPainter &painter, const QRectF &capsule) const;

    std::optional<QString> m_timecode;
    QSizeF m_measuredSize;
    QRectF m_frame;
    mutable Drawn m_drawn;
};

} // namespace grid::ui
