/*
 * Lays out and paints one thumbnail cell from the properties its owner wrote beforehand. layout()
 * turns them, the palette and the scale into frames, colours and a badge picture, and paint()
 * draws from that stored state together with the image and the radius. Scaling the image and
 * cutting its corners is the costly step, so its result is kept, one per tile, under a key of
 * image, pixel size, radius and fill. composed() fills that slot on the spot, while compose()
 * followed by adoptComposed() fills it with a picture made on another thread. Badge pictures are
 * shared between tiles.
 */
#include "app/grid/ui/NativeGridTile.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace grid::ui {

namespace {

// The table is created on first use and has no lock, so layout() must stay on one thread.
// compose() does not touch it.
QHash<NativeGridTile::BadgeKey, QImage> &badgeImages()
{
    static QHash<NativeGridTile::BadgeKey, QImage> images;
    return images;
}

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

} // namespace

size_t qHash(const NativeGridTile::BadgeKey &key, size_t seed)
{
    // Mixes in the same seven fields that the defaulted == compares. A field added to BadgeKey
    // belongs here too, or keys that differ just in it will share a hash.
    return qHashMulti(seed, key.symbol, key.appearance, key.scale, key.red, key.green, key.blue, key.alpha);
}

qsizetype NativeGridTile::sharedBadgeImageCount()
{
    return badgeImages().size();
}

void NativeGridTile::layout(QSizeF bounds, const QPalette &palette, double scale)
{
    m_bounds = bounds;
    // Zero, negative, infinite and NaN scales become 1, because composeKey() multiplies the frame
    // by this value to get a pixel size.
    m_scale = std::isfinite(scale) && scale > 0 ? scale : 1;
    const double W = bounds.width();
    // The bitmap keeps its full content height when the bounds are shorter: bounds 200×80 with a
    // content height of 150 give H = 150. A cell squeezed by a collapse is thus cropped instead of
    // rescaled. An unset contentSize has height -1, so the bounds win.
    const double H = std::max(bounds.height(), contentSize.height());
    // The placeholder fill is the label colour at a low alpha, as a quaternary label.
    m_fill = withAlpha(palette.color(QPalette::WindowText), isDark(palette) ? 0.16 : 0.10);
    m_border = palette.color(QPalette::Highlight);
    // Focus outranks selection, so a tile that is both gets the 3 wide border.
    m_borderWidth = focused ? 3 : selected ? 2 : 0;
    m_bitmapFrame = QRectF(0, 0, W, H);
    // Selection outranks hover here. An invalid colour stands for no tint, which paint() tests.
    m_tint = selected ? withAlpha(palette.color(QPalette::Highlight), 0.24)
        : hovered     ? withAlpha(palette.color(QPalette::WindowText), 0.06)
                      : QColor();
    // Leaves 7 to the right of the 18 wide badge: at W = 200 it spans 175 to 193. A tile narrower
    // than 25 gets it at x = 0.
    m_badgeFrame = QRectF(std::max(W - 25, 0.0), 7, 18, 18);
    updateBadgeImage(palette, scale);
    const QSizeF measured = m_timeBadge.measuredSize();
    m_timeBadge.setFrame(QRectF(8, std::max(H - measured.height() - 8, 0.0), std::min(std::max(W - 16, 1.0), measured.width()),
                                measured.height()));
}

void NativeGridTile::updateBadgeImage(const QPalette &palette, double scale)
{
    // The key goes together with the picture; if it stayed, the same badge coming back would match
    // it and show nothing.
    if (!badge) {
        if (m_badgeKey) {
            m_badgeKey.reset();
            m_badgeImage = QImage();
        }
        return;
    }
    const QColor accent = palette.color(QPalette::Highlight).toRgb();
    if (!accent.isValid())
        return;
    const BadgeKey key{*badge,         isDark(palette) ? QStringLiteral("dark") : QStringLiteral("light"),
                       scale,          accent.redF(),
                       accent.greenF(), accent.blueF(),
                       accent.alphaF()};
    // The grid lays a tile out on each paint, so this comparison keeps repaints from going to the
    // shared table.
    if (m_badgeKey && *m_badgeKey == key)
        return;
    QHash<BadgeKey, QImage> &images = badgeImages();
    auto found = images.constFind(key);
    QImage image;
    if (found != images.constEnd()) {
        image = *found;
    } else {
        // Rounded up to whole pixels: at scale 1.25 the 18 wide badge needs 22.5 and gets 23.
        image = renderSymbol(*badge, accent, int(std::ceil(18 * scale)));
        // An unknown symbol gives a null picture, which stays out of the table. The tile still
        // records the key below, so it does not try again on the next layout.
        if (!image.isNull()) {
            // Emptying the table takes no picture from a tile, as m_badgeImage holds its own
            // reference to the shared pixels.
            if (images.size() >= badgeImagesKept)
                images.clear();
            image.setDevicePixelRatio(scale);
            images.insert(key, image);
        }
    }
    m_badgeImage = image;
    m_badgeKey = key;
}

QImage NativeGridTile::renderSymbol(const QString &symbol, const QColor &accent, int side)
{
    const bool check = symbol == QLatin1String("checkmark.circle.fill");
    const bool warning = symbol == QLatin1String("exclamationmark.triangle.fill");
    const bool heart = symbol == QLatin1String("heart.fill");
    if (!(check || warning || heart) || side <= 0)
        return {};
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes below use an 18×18 box whatever the side: at 36 pixels one unit covers two.
    painter.scale(side / 18.0, side / 18.0);
    painter.setPen(Qt::NoPen);
    if (check) {
        painter.setBrush(accent);
        painter.drawEllipse(QRectF(1, 1, 16, 16));
        QPen pen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF({QPointF(5.2, 9.2), QPointF(7.9, 11.9), QPointF(12.8, 6.4)}));
    } else if (warning) {
        QPainterPath triangle;
        triangle.moveTo(9, 1.5);
        triangle.lineTo(17, 16);
        triangle.lineTo(1, 16);
        triangle.closeSubpath();
        painter.setBrush(accent);
        painter.drawPath(triangle);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(8.1, 6, 1.8, 6), 0.9, 0.9);
        painter.drawEllipse(QRectF(8.05, 12.9, 1.9, 1.9));
    } else {
        // Runs from the lower tip up the left half to the notch at (9, 3.8) and down the right
        // half, which mirrors the left about x = 9.
        QPainterPath path;
        path.moveTo(9, 16);
        path.cubicTo(2, 11.5, 1, 8, 1, 6);
        path.cubicTo(1, 3.2, 3.2, 1.5, 5.4, 1.5);
        path.cubicTo(7.2, 1.5, 8.4, 2.6, 9, 3.8);
        path.cubicTo(9.6, 2.6, 10.8, 1.5, 12.6, 1.5);
        path.cubicTo(14.8, 1.5, 17, 3.2, 17, 6);
        path.cubicTo(17, 8, 16, 11.5, 9, 16);
        // A faint outline keeps the white heart visible on light images.
        painter.setPen(QPen(QColor(0, 0, 0, 90), 0.8));
        painter.setBrush(Qt::white);
        painter.drawPath(path);
    }
    return image;
}

std::optional<NativeGridTile::ComposeKey> NativeGridTile::composeKey() const
{
    // Counted in device pixels: a 150×100 frame at scale 2 gives 300×200.
    const QSize pixels = (m_bitmapFrame.size() * m_scale).toSize();
    if (image.isNull() || pixels.isEmpty() || pixels.width() > 16384 || pixels.height() > 16384)
        return std::nullopt;
    return ComposeKey{image.cacheKey(), pixels, radius, m_fill.rgba()};
}

bool NativeGridTile::hasComposed() const
{
    const std::optional<ComposeKey> key = composeKey();
    return key && m_composed.key == *key && !m_composed.result.isNull();
}

bool NativeGridTile::adoptComposed(const ComposeKey &key, const QImage &composed)
{
    // The tile may have been given another image or size while the picture was being made, so the
    // key is worked out afresh and a late result is turned away.
    if (composed.isNull() || composeKey() != key)
        return false;
    m_composed = Composed{key, composed};
    return true;
}

QImage NativeGridTile::compose(const QImage &image, QSize pixels, double radius, double scale, QColor fill)
{
    // The corner stops at half the shorter side: radius 6 at scale 2 is 12 pixels, but a picture
    // 20 pixels wide gets 10.
    const double corner = std::min({radius * scale, double(pixels.width()) / 2, double(pixels.height()) / 2});
    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF full(QPointF(0, 0), QSizeF(pixels));
        QPainterPath rounded;
        rounded.addRoundedRect(full, corner, corner);
        painter.setClipPath(rounded);
        painter.fillRect(full, fill);
        // Fit, keeping the aspect ratio.
        QSizeF fitted = QSizeF(image.size()).scaled(full.size(), Qt::KeepAspectRatio);
        if (fitted.isEmpty())
            fitted = full.size();
        // Keeps at least one pixel each way: a 3000×1 strip fitted into 300×200 would be 0.1 high
        // and round to nothing.
        const QImage scaled =
            image.scaled(fitted.toSize().expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(QPointF((full.width() - scaled.width()) / 2, (full.height() - scaled.height()) / 2), scaled);
    }
    // Set after the painter has finished, because the drawing above counts in device pixels. With
    // the ratio set earlier the painter would work in logical units and enlarge everything.
    result.setDevicePixelRatio(scale);
    return result;
}

const QImage &NativeGridTile::composed() const
{
    const std::optional<ComposeKey> key = composeKey();
    if (!key) {
        m_composed = Composed{};
        return m_composed.result;
    }
    if (m_composed.key == *key)
        return m_composed.result;
    m_composed = Composed{*key, compose(image, key->pixels, radius, m_scale, m_fill)};
    return m_composed.result;
}

// The image fitted into the frame as it is, without smoothing or cut corners.
void NativeGridTile::paintPlainly(QPainter &painter, const QRectF &bitmap) const
{
    painter.fillRect(bitmap, m_fill);
    QSizeF fitted = QSizeF(image.size()).scaled(bitmap.size(), Qt::KeepAspectRatio);
    if (fitted.isEmpty())
        fitted = bitmap.size();
    const QRectF target(bitmap.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, image);
    painter.restore();
}

void NativeGridTile::paint(QPainter &painter, QPointF origin, bool composeNow) const
{
    if (m_bounds.isEmpty())
        return;
    const QRectF bounds(origin, m_bounds);
    const QRectF bitmap = m_bitmapFrame.translated(origin);
    // A tile without an image is not plain: composed() returns at once for it and the placeholder
    // fill is drawn. For a plain tile composed() is not called, since it would do the work the
    // caller wanted to avoid.
    const bool plain = !composeNow && !image.isNull() && !hasComposed();
    const QImage &content = plain ? m_composed.result : composed();
    QPainterPath rounded;
    rounded.addRoundedRect(bounds, radius, radius);
    painter.save();
    // A cell cut by a collapse is clipped to its own rounded bounds; a whole
    // one draws its composed image as it is.
    const bool whole = bitmap.height() <= bounds.height() + 0.5;
    if (!whole || plain)
        painter.setClipPath(rounded, Qt::IntersectClip);
    if (plain) {
        paintPlainly(painter, bitmap);
    } else if (!content.isNull()) {
        painter.drawImage(bitmap.topLeft(), content);
    } else {
        if (whole)
            painter.setClipPath(rounded, Qt::IntersectClip);
        painter.fillRect(bounds, m_fill);
        // Lifts the clip set just for the fill. The clip of a cut cell stays on for the tint and
        // the badges.
        if (whole)
            painter.setClipping(false);
    }
    if (m_tint.isValid() && m_tint.alpha() > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(rounded, m_tint);
    }
    if (!m_badgeImage.isNull())
        painter.drawImage(m_badgeFrame.translated(origin), m_badgeImage);
    m_timeBadge.paint(painter, origin);
    if (m_borderWidth > 0) {
        // The border lies inside the bounds, above everything else: the ring
        // between the outline and the inset outline, filled even-odd (a path
        // subtraction costs more than the rest of the tile).
        QPainterPath ring = rounded;
        // The inner corner shrinks with the inset: radius 6 and a border of 3 leave 3, which keeps
        // the ring equally wide around the bend.
        const double inset = m_borderWidth;
        ring.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), std::max(radius - inset, 0.0),
                            std::max(radius - inset, 0.0));
        ring.setFillRule(Qt::OddEvenFill);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ring, m_border);
    }
    painter.restore();
}

void NativeGridTile::prepareForReuse()
{
    // The composed picture may stay, since its key is compared with the current one before it is
    // used.
    image = QImage();
    contentSize = QSizeF();
    hovered = false;
    selected = false;
    focused = false;
}

bool NativeGridTile::performPress()
{
    if (!interactionEnabled)
        return false;
    // An empty press still answers true, as the result tells whether interaction is enabled and
    // not whether something ran.
    if (press)
        press();
    return true;
}

} // namespace grid::ui
