/*
 * Lays out, draws and animates the card that reports a saved screenshot or video frame. The card
 * measures its fonts and fixes its rectangles once, when constructed; painting then just shifts
 * them to the wanted corner. The widget around it starts a badge sequence and, at each paint,
 * derives opacity, blur, scale and offset from the time since its start. A timer does no more than
 * ask for repaints, while the sequence's callbacks store the phase and report the end. Those
 * callbacks can outlive the widget, so they hold a guarded pointer.
 */
#include "app/capture/ui/CaptureSavedBadge.h"

#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/CompatibleAppearance.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace capture {

namespace {

// Lengths at scale 1. The height applies to every picture; the width is used when there is no
// thumbnail to derive one from.
constexpr double pictureHeight = 36;
constexpr double symbolWidth = 24;

// Multiplies the colour's own alpha instead of replacing it: 0.8 at 0.5 becomes 0.4.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

QFont scaledFont(const QFont &base, double points, double scale, QFont::Weight weight)
{
    // Sizes are given against a 13-point system font.
    QFont font = base;
    // With a 10-point base font, 12 points at scale 1 become about 9.2, so the card follows the
    // user's font size.
    font.setPointSizeF(base.pointSizeF() * points / 13.0 * scale);
    font.setWeight(weight);
    return font;
}

// A soft blur: down to a fraction of the size and back, smoothly.
QImage softened(const QImage &image, double radius)
{
    // A blur this small would hardly show, so the two scalings are spared and the image comes back
    // unchanged.
    if (radius < 0.75 || image.isNull())
        return image;
    // Radius 16 gives factor 8, so 300 by 80 goes down to 37 by 10 and back. Small radii still
    // shrink by 1.5, as a factor near 1 would blur nothing.
    const double factor = std::max(1.5, radius / 2);
    const QSize small(std::max(1, int(image.width() / factor)), std::max(1, int(image.height() / factor)));
    return image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A photo with a check badge, standing in for the missing thumbnail.
void paintPlaceholder(QPainter &painter, const QRectF &slot, const QColor &colour, double scale)
{
    const QRectF photo(slot.center().x() - 10 * scale, slot.center().y() - 8 * scale, 18 * scale, 14 * scale);
    QPainterPath frame;
    frame.addRoundedRect(photo, 3 * scale, 3 * scale);
    QPainterPath mountain;
    mountain.moveTo(photo.left() + 2 * scale, photo.bottom() - 2 * scale);
    mountain.lineTo(photo.left() + 7 * scale, photo.top() + 6 * scale);
    mountain.lineTo(photo.left() + 11 * scale, photo.bottom() - 5 * scale);
    mountain.lineTo(photo.left() + 13 * scale, photo.bottom() - 7 * scale);
    mountain.lineTo(photo.right() - 2 * scale, photo.bottom() - 2 * scale);
    mountain.closeSubpath();
    // The badge is centred on the photo's lower right corner, half of it hanging over.
    const QRectF badge(photo.right() - 5 * scale, photo.bottom() - 5 * scale, 10 * scale, 10 * scale);
    QPainterPath circle;
    // Larger than the disc by 1.5 on each side, which leaves a clear ring between photo and disc.
    circle.addEllipse(badge.adjusted(-1.5 * scale, -1.5 * scale, 1.5 * scale, 1.5 * scale));
    QPainterPath check;
    check.moveTo(badge.left() + 2.6 * scale, badge.center().y());
    check.lineTo(badge.left() + 4.4 * scale, badge.bottom() - 2.8 * scale);
    check.lineTo(badge.right() - 2.4 * scale, badge.top() + 2.8 * scale);
    // The tick is an open line without an area; its stroke outline is what can be subtracted from
    // the disc.
    QPainterPathStroker stroker;
    stroker.setWidth(1.6 * scale);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath disc;
    disc.addEllipse(badge);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // Mountain and ring are cut out, not painted over, since the colour behind them varies with
    // tint and material.
    painter.drawPath(frame.subtracted(mountain).subtracted(circle));
    // The tick is cut out of the disc, so the card shows through it.
    painter.drawPath(disc.subtracted(stroker.createStroke(check)));
    painter.restore();
}

} // namespace

CaptureSavedBadge::CaptureSavedBadge(int width, int height, preferences::CaptureBadgeTint tint, CaptureBadgeKind kind,
                                     QImage thumbnail, double presentationScale, const QFont &baseFont)
    : m_width(width)
    , m_height(height)
    , m_tint(tint)
    , m_kind(kind)
    , m_thumbnail(std::move(thumbnail))
    , m_scale(presentationScale)
    , m_titleFont(scaledFont(baseFont, 12, presentationScale, QFont::DemiBold))
    , m_sizeFont(scaledFont(baseFont, 10.5, presentationScale, QFont::Normal))
{
    const double s = m_scale;
    const double leading = 6 * s, trailing = 14 * s, vertical = 6 * s, spacing = 8 * s;
    double pictureWidth = symbolWidth * s;
    // The height is fixed and the width follows the proportions: 1920 by 1080 becomes 64 by 36.
    // The height check prevents a division by zero.
    if (!m_thumbnail.isNull() && m_thumbnail.height() > 0)
        pictureWidth = pictureHeight * s * double(m_thumbnail.width()) / double(m_thumbnail.height());

    const QFontMetricsF titleMetrics(m_titleFont);
    const QFontMetricsF sizeMetrics(m_sizeFont);
    // paint() draws the same wording; a change in one place needs the other, or the text no longer
    // fits its box.
    const QString title = kind == CaptureBadgeKind::screenshot ? QStringLiteral("Screenshot Saved")
                                                                : QStringLiteral("Frame Saved");
    // Rounded up so that fractional text widths are not clipped.
    const QSizeF titleSize(std::ceil(titleMetrics.horizontalAdvance(title)), std::ceil(titleMetrics.height()));
    const QSizeF sizeLineSize(std::ceil(sizeMetrics.horizontalAdvance(sizeText(width, height))),
                              std::ceil(sizeMetrics.height()));
    const double columnWidth = std::max(titleSize.width(), sizeLineSize.width());
    const double columnHeight = titleSize.height() + 2 * s + sizeLineSize.height();
    const double rowHeight = std::max(pictureHeight * s, columnHeight);

    m_picture = QRectF(leading, vertical + (rowHeight - pictureHeight * s) / 2, pictureWidth, pictureHeight * s);
    const double columnLeft = m_picture.right() + spacing;
    const double columnTop = vertical + (rowHeight - columnHeight) / 2;
    m_title = QRectF(QPointF(columnLeft, columnTop), titleSize);
    m_sizeLine = QRectF(QPointF(columnLeft, m_title.bottom() + 2 * s), sizeLineSize);
    m_size = QSizeF(columnLeft + columnWidth + trailing, rowHeight + 2 * vertical);
}

// Used both for measuring and for painting, so the box matches the text.
QString CaptureSavedBadge::sizeText(int width, int height)
{
    return QStringLiteral("%1 × %2 px").arg(width).arg(height);
}

// Spelt out for screen readers, for example "Screenshot saved, 1920 by 1080 pixels".
QString CaptureSavedBadge::accessibleName(CaptureBadgeKind kind, int width, int height)
{
    return QStringLiteral("%1, %2 by %3 pixels")
        .arg(kind == CaptureBadgeKind::screenshot ? QStringLiteral("Screenshot saved") : QStringLiteral("Frame saved"))
        .arg(width)
        .arg(height);
}

// A tint without a named colour gives no fill: the bare material shows and the text takes the
// label colour. Otherwise the fill keeps some of the material visible through its 0.86 alpha.
CaptureSavedBadge::Colours CaptureSavedBadge::colours(preferences::CaptureBadgeTint tint, const QColor &label)
{
    const std::optional<preferences::NamedColor> named = preferences::color(tint);
    if (!named)
        return {std::nullopt, label, withAlpha(label, 0.5)};
    const QColor fill = withAlpha(kit::namedColour(*named), 0.86);
    // White text would barely stand out on yellow, so this tint gets black at 0.8, and 0.4 for the
    // size line.
    if (tint == preferences::CaptureBadgeTint::yellow) {
        const QColor dark(0, 0, 0, qRound(0.8 * 255));
        return {fill, dark, withAlpha(dark, 0.5)};
    }
    return {fill, Qt::white, withAlpha(Qt::white, 0.5)};
}

// The one outline for material, tint and shadow, and for the widget's cardShape().
QPainterPath CaptureSavedBadge::shape(QPointF topLeft) const
{
    QPainterPath path;
    path.addRoundedRect(QRectF(topLeft, m_size), cornerRadius(), cornerRadius());
    return path;
}

void CaptureSavedBadge::paint(QPainter &painter, QPointF topLeft, const QColor &material, const QColor &label,
                              bool withShadow) const
{
    const double s = m_scale;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    if (withShadow) {
        // Black at 16 %, blurred by 16, 5 below.
        const double blur = 16 * s;
        // The blur spreads outwards, so the image has a full radius of room on each side; without
        // it the shadow would end in a hard edge.
        const int margin = int(std::ceil(blur));
        QImage shadow(
            QSize(int(std::ceil(m_size.width())) + 2 * margin, int(std::ceil(m_size.height())) + 2 * margin),
            QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::transparent);
        {
            QPainter shadowPainter(&shadow);
            shadowPainter.setRenderHint(QPainter::Antialiasing);
            shadowPainter.fillPath(shape(QPointF(margin, margin)), QColor(0, 0, 0, qRound(0.16 * 255)));
        }
        // The card sits at (margin, margin) in the image. At scale 1 the image is drawn 16 to the
        // left and 11 up, which leaves the shadow 5 below the card.
        painter.drawImage(topLeft + QPointF(-margin, 5 * s - margin), softened(shadow, blur));
    }

    const QPainterPath card = shape(topLeft);
    // The material goes first because the tint over it is translucent.
    painter.fillPath(card, material);
    const Colours colours = CaptureSavedBadge::colours(m_tint, label);
    if (colours.fill)
        painter.fillPath(card, *colours.fill);

    const QRectF picture = m_picture.translated(topLeft);
    if (!m_thumbnail.isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(picture, 12 * s, 12 * s);
        painter.setClipPath(clip);
        painter.drawImage(picture, m_thumbnail);
        // The clip must be off before the text, which lies outside the picture.
        painter.setClipping(false);
    } else {
        paintPlaceholder(painter, picture, colours.title, s);
    }

    painter.setPen(colours.title);
    painter.setFont(m_titleFont);
    painter.drawText(m_title.translated(topLeft), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_kind == CaptureBadgeKind::screenshot ? QStringLiteral("Screenshot Saved")
                                                            : QStringLiteral("Frame Saved"));
    painter.setPen(colours.sizeLine);
    painter.setFont(m_sizeFont);
    painter.drawText(m_sizeLine.translated(topLeft), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     sizeText(m_width, m_height));
    painter.restore();
}

CaptureBadgePanelContent::CaptureBadgePanelContent(int width, int height, CaptureBadgeKind kind,
                                                   const QImage &thumbnail, std::function<void()> onCompletion,
                                                   Options options, QWidget *parent)
    : QWidget(parent)
    , m_card(width, height, options.tint, kind, thumbnail, 1.0, font())
    , m_options(options)
    , m_clock(options.clock ? *options.clock : platform::Clock::system())
    , m_start(m_clock.now())
    , m_frames(new QTimer(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(CaptureSavedBadge::accessibleName(kind, width, height));
    // A widget cannot paint beyond its own rectangle, so the margins hold the shadow, the blur and
    // the movement.
    setFixedSize(int(std::ceil(m_card.size().width())) + 2 * horizontalMargin,
                 int(std::ceil(m_card.size().height())) + 2 * verticalMargin);
    // Roughly 60 repaints a second. The look comes from the clock, not from counting ticks, so a
    // late tick skips ahead and does not slow the animation.
    m_frames->setInterval(16);
    connect(m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_preferences = m_options.preferences;
    // When preferences are given, their tint replaces the one from the options, and later changes
    // show on a badge already on screen.
    if (const preferences::Preferences *preferences = m_preferences) {
        m_card.setTint(preferences->captureBadgeTint());
        connect(preferences, &preferences::Preferences::captureBadgeTintChanged, this, [this] {
            if (m_preferences)
                m_card.setTint(m_preferences->captureBadgeTint());
            update();
        });
        connect(preferences, &preferences::Preferences::reducedMotionChanged, this, qOverload<>(&QWidget::update));
    }
    // Without a compositor the look never changes, so no timer is needed. The sequence below still
    // starts, as it reports the completion.
    if (m_options.translucent)
        m_frames->start();
    QPointer<CaptureBadgePanelContent> self(this);
    CaptureBadgeSequence::run(
        m_clock, m_stop.get_token(),
        [self](CaptureBadgeSequence::Phase phase) {
            if (!self)
                return;
            self->m_phase = phase;
            self->update();
        },
        [self, onCompletion = std::move(onCompletion)] {
            if (!self)
                return;
            // Repaints stop first. Nothing touches the widget after onCompletion(), which may
            // close the panel.
            self->m_frames->stop();
            onCompletion();
        });
}

CaptureBadgePanelContent::~CaptureBadgePanelContent()
{
    // Asks the sequence to stop; a callback that still arrives finds its pointer null and returns.
    m_stop.request_stop();
}

QPainterPath CaptureBadgePanelContent::cardShape() const
{
    return m_card.shape(QPointF(horizontalMargin, verticalMargin));
}

CaptureBadgeSequence::Presentation CaptureBadgePanelContent::presentation() const
{
    // An opaque window cannot blend a fade or blur, so the card is shown in its final look
    // throughout.
    if (!m_options.translucent)
        return CaptureBadgeSequence::resting(CaptureBadgeSequence::Phase::visible, true);
    // The application's own setting or the desktop's, read at every frame.
    const bool application = m_preferences ? m_preferences->reducedMotion() : m_options.reducedMotion;
    // Either setting is enough. A change during the animation takes effect at the next frame, with
    // the start time unchanged.
    const bool reduced = application || kit::DesktopAppearance::shared().reduceMotion();
    return CaptureBadgeSequence::at(m_clock.now() - m_start, reduced);
}

void CaptureBadgePanelContent::paintEvent(QPaintEvent *)
{
    const CaptureBadgeSequence::Presentation look = presentation();
    if (look.opacity <= 0)
        return;
    const kit::KitColors kitColours = kit::kitColors(this);
    const QColor label = kitColours.label;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF cardAt(horizontalMargin, verticalMargin);
    const CaptureBadgeSequence::Presentation still =
        CaptureBadgeSequence::resting(CaptureBadgeSequence::Phase::visible, true);
    // Small tolerances end the animated path once the difference cannot be seen: an opacity off by
    // 0.0005 counts as at rest, one off by 0.01 does not. Painting directly then keeps the text
    // crisp and saves the layer.
    const bool atRest = std::abs(look.opacity - still.opacity) < 1e-3 && look.blurRadius < 0.25
                        && std::abs(look.scale - still.scale) < 1e-3 && std::abs(look.offsetY) < 0.25;
    if (atRest) {
        // Without a compositor the window is cut to the card: no shadow.
        m_card.paint(painter, cardAt, kit::regularMaterial(kitColours), label, m_options.translucent);
        return;
    }
    // Drawn once into an image, then blurred, faded, scaled and moved.
    const qreal ratio = devicePixelRatioF();
    QImage layer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        m_card.paint(layerPainter, cardAt, kit::regularMaterial(kitColours), label);
    }
    // The radius is in logical pixels and the layer in device pixels, hence the ratio.
    layer = softened(layer, look.blurRadius * ratio);
    layer.setDevicePixelRatio(ratio);
    const QPointF centre = QRectF(cardAt, m_card.size()).center();
    // Applied to the finished layer, so the overlapping material, tint and text fade as one
    // picture.
    painter.setOpacity(look.opacity);
    painter.translate(0, look.offsetY);
    // Moving the centre to the origin and back makes the card scale about its own middle;
    // otherwise it would drift towards the window's corner.
    painter.translate(centre);
    painter.scale(look.scale, look.scale);
    painter.translate(-centre);
    painter.drawImage(QPointF(0, 0), layer);
}

} // namespace capture
