#pragma once

#include "app/grid/ui/NativeTimecodeBadge.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace grid::ui {

// One thumbnail cell's look: the image (or the placeholder fill while there
// is none), the selection and focus border, the selection and hover tint, the
// corner badge and the timecode badge. A painted item of the grid's recycle
// pool: it holds no library data and takes no pointer events; its owner writes
// its properties, then lays it out and paints it.
class NativeGridTile
{
public:
    struct BadgeKey
    {
        QString symbol;
        QString appearance;
        double scale = 2;
        double red = 0;
        double green = 0;
        double blue = 0;
        double alpha = 0;
        friend bool operator==(const BadgeKey &, const BadgeKey &) = default;
    };

    static constexpr double defaultRadius = 6;
    static constexpr int badgeImagesKept = 32;

    // Properties written by the owner; only the image and the timecode act at
    // once, the rest applies in the next layout().
    QImage image;
    double radius = defaultRadius;
    QSizeF contentSize;
    bool selected = false;
    bool focused = false;
    bool interactionEnabled = true;
    bool hovered = false;
    std::optional<QString> badge;
    std::function<void()> press = [] {};

    const std::optional<QString> &timecode() const { return m_timeBadge.timecode(); }
    // Returns whether the tile needs layout.
    bool setTimecode(const std::optional<QString> &timecode) { return m_timeBadge.setTimecode(timecode); }

    // What a composed image (the image fitted into the bitmap frame over the
    // placeholder fill, corners cut) is made of.
    struct ComposeKey
    {
        qint64 image = 0;
        QSize pixels;
        double radius = -1;
        QRgb fill = 0;
        friend bool operator==(const ComposeKey &, const ComposeKey &) = default;
    };

    // Applies geometry and look for tile bounds of the given size, in the
    // colours of the palette, at the display's scale.
    void layout(QSizeF bounds, const QPalette &palette, double scale);
    // Paints the laid-out tile with its top left corner at origin. Without
    // `composeNow` a tile whose composed image is not at hand draws the image
    // plainly scaled instead of composing it here.
    void paint(QPainter &painter, QPointF origin, bool composeNow = true) const;

    // The composed image the laid-out tile paints with; none without an image or size.
    std::optional<ComposeKey> composeKey() const;
    bool hasComposed() const;
    // Takes an image composed elsewhere (on a worker thread) when it is made for the current key.
    bool adoptComposed(const ComposeKey &key, const QImage &composed);
    // Safe on any thread.
    static QImage compose(const QImage &image, QSize pixels, double radius, double scale, QColor fill);
    // Clears what a reused tile must not keep: image, content size, hover,
    // selection and focus. Badge, timecode, radius and interaction stay.
    void prepareForReuse();
    // Runs press and answers true while interaction is enabled.
    bool performPress();

    // The laid-out geometry, in the tile's own coordinates.
    QSizeF bounds() const { return m_bounds; }
    QRectF bitmapFrame() const { return m_bitmapFrame; }
    QRectF badgeFrame() const { return m_badgeFrame; }
    const NativeTimecodeBadge &timeBadge() const { return m_timeBadge; }
    double borderWidth() const { return m_borderWidth; }
    double scale() const { return m_scale; }
    QColor tintColor() const { return m_tint; }
    const std::optional<BadgeKey> &badgeKey() const { return m_badgeKey; }
    const QImage &badgeImage() const { return m_badgeImage; }

    // The shared badge images, by key; emptied when it reaches badgeImagesKept.
    static qsizetype sharedBadgeImageCount();
    // A symbol in white and the accent colour, side × side device pixels; null for an unknown symbol.
    static QImage renderSymbol(const QString &symbol, const QColor &accent, int side);

private:
    void updateBadgeImage(const QPalette &palette, double scale);
    // The image fitted into the bitmap frame with the rounded corners cut out,
    // scaled once for its size and kept until the image, size or radius changes.
    const QImage &composed() const;

    NativeTimecodeBadge m_timeBadge;
    QSizeF m_bounds;
    QRectF m_bitmapFrame;
    QRectF m_badgeFrame;
    double m_borderWidth = 0;
    QColor m_fill;
    QColor m_border;
    QColor m_tint;
    std::optional<BadgeKey> m_badgeKey;
    QImage m_badgeImage;
    double m_scale = 1;
    void paintPlainly(QPainter &painter, const QRectF &bitmap) const;

    struct Composed
    {
        ComposeKey key;
        QImage result;
    };
    mutable Composed m_composed;
};

size_t qHash(const NativeGridTile::BadgeKey &key, size_t seed = 0);

} // namespace grid::ui
