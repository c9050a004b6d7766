/*
 * Draws an animated keyboard shortcut: a row of keycaps that go down and up, and a capture badge
 * that moves, fades and blurs with them. A timer only asks for repaints; each paint works out its
 * pose from the clock through motion() and hands it to paintScene. Blurred and text-heavy parts
 * are kept as images made for the exact device scale, so a frame is mostly plain image copies.
 * paintScene records the scale it used, and prepareCaches then spends a little time after each
 * animated frame making images that later frames will need. Showing, hiding, a new chord and
 * reduced motion all go through updateAnimation, which decides whether the timer runs.
 */
#include "app/onboarding/ui/OnboardingShortcutIllustration.h"

#include "app/capture/ui/CaptureSavedBadge.h"
#include "app/images/ImagePipeline.h"
#include "app/onboarding/OnboardingArtworkBlur.h"
#include "app/onboarding/OnboardingResource.h"
#include "app/onboarding/ui/OnboardingCard.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/CompatibleAppearance.h"
#include "app/ui-kit/ui/KitAccessibility.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QSet>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QUrl>

#include <array>
#include <cmath>

namespace onboarding::ui {
namespace {

namespace SL = OnboardingShortcutLayout;

// Room around a keycap for its drop shadow, in stage points.
constexpr double keycapMargin = 12;
// Room around the badge for its shadow and its widest blur, in stage points.
constexpr double shortcutBadgeMargin = 64;
// The blur radii (stage points) the badge is kept at; between two of them the
// badge is drawn as both, cross-faded.
constexpr std::array<double, 5> shortcutBadgeBlurLevels{0, 5, 12, 24, 40};
// Keycap faces are kept per press state in this many steps of shade and shadow.
constexpr double keycapPressSteps = 16;
// On reaching this count the face cache is emptied as a whole before the next face is added, which
// bounds its memory while the widget is resized and scales keep changing.
constexpr int keycapFaceLimit = 512;

// A text style's font: the desktop font stands for 13 pt.
QFont shortcutArtFont(double points, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    // Scales with the user's font setting: at a 10 pt desktop font, 28 becomes 10 * 28 / 13, about
    // 21.5 pt.
    font.setPointSizeF(font.pointSizeF() * points / 13);
    font.setWeight(weight);
    return font;
}

QFont shortcutTitleFont(QFont::Weight weight = QFont::Normal)
{
    return shortcutArtFont(28, weight);
}

QFont shortcutLargeTitleFont()
{
    return shortcutArtFont(34);
}

// `font` shrunk, down to `minimumScale`, until `text` fits `width`.
QFont shortcutFittedFont(QFont font, const QString &text, double width, double minimumScale)
{
    const double natural = QFontMetricsF(font).horizontalAdvance(text);
    // Text that is 100 wide for a width of 80 is scaled by 0.8. For a width of 50 and a minimum of
    // 0.65 it stops at 0.65 and still overhangs, so callers must choose whether to clip. The test
    // for a natural width above zero keeps the division valid.
    if (natural > width && natural > 0)
        font.setPointSizeF(font.pointSizeF() * std::max(minimumScale, width / natural));
    return font;
}

// The scene is always drawn in the light scheme.
kit::KitColors shortcutLightColours(const QPalette &palette)
{
    // Three roles of the Active group are replaced; all other roles keep the user's values.
    QPalette light = palette;
    light.setColor(QPalette::Active, QPalette::Window, QColor(236, 236, 236));
    light.setColor(QPalette::Active, QPalette::WindowText, QColor(0, 0, 0, 217));
    light.setColor(QPalette::Active, QPalette::Button, QColor(255, 255, 255));
    return kit::KitColors::fromPalette(light);
}

QPainterPath keycapShape(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, SL::keyCornerRadius, SL::keyCornerRadius);
    return path;
}

// An image of `logical` stage points at `deviceScale` device pixels per point, cleared.
QImage shortcutStageImage(QSizeF logical, double deviceScale)
{
    // Rounded up so that a fractional size loses no edge. The image can therefore be slightly
    // larger than asked for, which is why callers draw it at its pixel size divided by the scale
    // and not at the logical size.
    QImage image(QSize(int(std::ceil(logical.width() * deviceScale)), int(std::ceil(logical.height() * deviceScale))),
                 QImage::Format_ARGB32_Premultiplied);
    // QImage allocates its pixels uninitialised, so this must come before any painting.
    image.fill(Qt::transparent);
    return image;
}

// The blur of a radius in stage points, on an image at `deviceScale`.
QImage shortcutBlurred(const QImage &image, double radius, double deviceScale)
{
    if (radius <= 0)
        return image;
    // Sigma is half the radius, in device pixels. A radius of 40 at scale 2 gives 40 and is
    // blurred at a quarter of the size with sigma 10; a radius of 3 at scale 1 gives 1.5 and stays
    // at full size.
    const double sigma = radius * deviceScale / 2;
    // A wide blur keeps no detail a smaller image would lose: blurred at a
    // half or a quarter of the size and brought back, it costs a fraction.
    const int reduction = sigma >= 12 ? 4 : sigma >= 3 ? 2 : 1;
    if (reduction == 1)
        return artwork::gaussianBlur(image, sigma);
    const QImage small = image.scaled(image.size() / reduction, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Sigma shrinks with the image, so the blur is equally wide once scaled back. Scaling to the
    // exact source size keeps the margins around the artwork valid even when that size does not
    // divide evenly.
    return artwork::gaussianBlur(small, sigma / reduction)
        .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The drop shadow of a key, with the key's margin around it, at a press
// state (0 up, 1 down); the same for every key, kept per scale.
const QImage &keycapShadow(double shadow, double deviceScale)
{
    // Shared by all illustrations and kept until the program ends. The press state arrives already
    // rounded to sixteenths by keycapFace, so a scale adds at most 17 entries. The hash has no
    // lock, so it must be used from one thread, and a returned reference should be used before the
    // next insert, which may move the values.
    static QHash<QString, QImage> shadows;
    const QString key = QStringLiteral("%1/%2").arg(shadow).arg(deviceScale);
    if (auto found = shadows.constFind(key); found != shadows.constEnd())
        return *found;
    const QRectF body(0, 0, SL::keySide, SL::keySide);
    QImage image = shortcutStageImage(QSizeF(SL::keySide + 2 * keycapMargin, SL::keySide + 2 * keycapMargin), deviceScale);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(deviceScale, deviceScale);
        // From up to down the shadow's offset goes from 4 points to 1, its opacity from 0.12 to
        // 0.06 and its blur from 3 to 1. Halfway these are 2.5, 0.09 and 2.
        painter.translate(keycapMargin, keycapMargin + 4 - 3 * shadow);
        painter.fillPath(keycapShape(body), QColor::fromRgbF(0, 0, 0, float(0.12 - 0.06 * shadow)));
    }
    return *shadows.insert(key, shortcutBlurred(image, 3 - 2 * shadow, deviceScale));
}

// The white glow inside a key's edges: everything around the key, blurred,
// kept inside it. Kept per scale.
const QImage &keycapGlow(double deviceScale)
{
    static QHash<QString, QImage> glows;
    const QString key = QString::number(deviceScale);
    if (auto found = glows.constFind(key); found != glows.constEnd())
        return *found;
    constexpr double radius = 10;
    // The blur's sigma is half the radius, 5 points, so 15 points is three sigma: at the key's
    // edge almost all of the blur's weight still falls on the painted surround.
    constexpr double margin = radius * 1.5;
    const QRectF body(margin, margin, SL::keySide, SL::keySide);
    QImage around = shortcutStageImage(QSizeF(SL::keySide + 2 * margin, SL::keySide + 2 * margin), deviceScale);
    {
        QPainter painter(&around);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(deviceScale, deviceScale);
        painter.fillRect(QRectF(0, 0, SL::keySide + 2 * margin, SL::keySide + 2 * margin), QColor::fromRgbF(1, 1, 1, 0.5f));
        // Cuts the key's shape out of the white, so that the blur below can only bring white in
        // from the edges and the middle of the key stays clear.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillPath(keycapShape(body), Qt::transparent);
    }
    around = shortcutBlurred(around, radius, deviceScale);
    QImage glow = shortcutStageImage(QSizeF(SL::keySide, SL::keySide), deviceScale);
    {
        QPainter painter(&glow);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(deviceScale, deviceScale);
        // The black is only a mask. With SourceIn the blurred surround replaces it wherever the
        // mask is opaque, so no black remains and nothing shows outside the rounded corners.
        painter.fillPath(keycapShape(QRectF(0, 0, SL::keySide, SL::keySide)), Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // Shifted back by the margin, so that the hole in the surround lies exactly on the key.
        painter.drawImage(QRectF(-margin, -margin, around.width() / deviceScale, around.height() / deviceScale),
                          around);
    }
    return *glows.insert(key, glow);
}

// Draws a cached image, made at the painter's device scale, pixel for pixel
// with its top left on the device pixel nearest `stagePoint`: a plain blit.
// The image carries the device pixel ratio of the painter's device.
void drawShortcutImageOnDevicePixels(QPainter &painter, QPointF stagePoint, const QImage &image)
{
    const double ratio = image.devicePixelRatio();
    const QPointF logical = painter.worldTransform().map(stagePoint);
    // Rounding happens in device pixels: a mapped position of 10.3 at ratio 2 is 20.6, becomes 21
    // and is drawn at 10.5. Without it the image would be resampled between pixels and the key
    // text would go soft.
    const QPointF device(std::round(logical.x() * ratio), std::round(logical.y() * ratio));
    painter.save();
    // Drops the stage's scale, which the image already contains. The painter's opacity and clip
    // stay in force, and the badge's fade relies on that.
    painter.resetTransform();
    painter.drawImage(device / ratio, image);
    painter.restore();
}

// Paints one key from back to front with its top left at the origin. The travel in `motion` is not
// applied here; paintScene moves the finished image instead, so one face serves every height of
// the key.
void paintKeycap(QPainter &painter, const OnboardingShortcutKey &key, const OnboardingShortcutMotion::Key &motion,
                 double deviceScale)
{
    const QRectF body(0, 0, SL::keySide, SL::keySide);
    const QPainterPath shape = keycapShape(body);

    // The drop shadow flattens as the key goes down.
    const QImage &shadow = keycapShadow(motion.shadow, deviceScale);
    painter.drawImage(QRectF(-keycapMargin, -keycapMargin, shadow.width() / deviceScale, shadow.height() / deviceScale),
                      shadow);

    QLinearGradient gradient(body.topLeft(), body.bottomLeft());
    gradient.setColorAt(0, QColor::fromRgbF(0.95f, 0.95f, 0.95f));
    gradient.setColorAt(1, Qt::white);
    painter.fillPath(shape, gradient);
    const QImage &glow = keycapGlow(deviceScale);
    painter.drawImage(QRectF(0, 0, glow.width() / deviceScale, glow.height() / deviceScale), glow);

    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, float(motion.shade * 0.035)));
    // Inset by half a point so that the one point line lies wholly inside the key and the grey
    // outline can be drawn on the edge itself.
    painter.strokePath(keycapShape(body.adjusted(0.5, 0.5, -0.5, -0.5)),
                       QPen(QColor::fromRgbF(1, 1, 1, 0.7f), 1));
    QPen outline(QColor::fromRgbF(0.82f, 0.82f, 0.82f), 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    outline.setMiterLimit(10);
    painter.strokePath(shape, outline);

    const QColor ink = QColor::fromRgbF(0, 0, 0, 0.5f);
    painter.setPen(ink);
    // A key that is not a modifier shows one centred symbol, shrunk to no less than half size.
    // Modifiers go on to a symbol at the top and a caption at the bottom.
    if (!key.isModifier()) {
        const QRectF area = body.adjusted(8, 8, -8, -8);
        painter.setFont(shortcutFittedFont(shortcutLargeTitleFont(), key.symbol, area.width(), 0.5));
        painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, key.symbol);
        return;
    }
    const QRectF column = body.adjusted(14, 14, -14, -14);
    const QRectF glyphBox(column.left(), column.top(), column.width(), 22);
    // A null glyph, whether for another key or because the artwork could not be loaded, falls
    // through to the symbol as text.
    const QImage glyph = key.id == QLatin1String("control") ? OnboardingShortcutIllustration::controlGlyph() : QImage();
    if (!glyph.isNull()) {
        // Black artwork, in the ink's opacity.
        painter.save();
        painter.setOpacity(ink.alphaF());
        painter.drawImage(QRectF(glyphBox.topLeft(), SL::controlGlyph), glyph);
        painter.restore();
    } else if (key.symbol != key.caption) {
        // A key the desktop's keyboards print by name alone shows its caption only.
        painter.setFont(shortcutTitleFont());
        painter.drawText(glyphBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, key.symbol);
    }
    const QFont captionFont = shortcutFittedFont(shortcutTitleFont(), key.caption, column.width(), 0.65);
    // Measured after fitting, so that a shrunken caption still stands on the bottom of the column.
    const double captionHeight = QFontMetricsF(captionFont).height();
    painter.setFont(captionFont);
    painter.drawText(QRectF(column.left(), column.bottom() - captionHeight, column.width(), captionHeight),
                     Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine | Qt::TextDontClip, key.caption);
}

// The click symbol shown when no chord is bound: an arrow pointer with rays.
void paintShortcutClickSymbol(QPainter &painter, const QRectF &frame)
{
    painter.save();
    painter.translate(frame.center());
    // The coordinates below are for a box of 96 by 96 centred on the origin, and the pen widths
    // scale with them.
    painter.scale(frame.width() / 96, frame.height() / 96);
    const QColor grey(142, 142, 147);
    QPainterPath arrow;
    arrow.moveTo(-8, -14);
    arrow.lineTo(-8, 26);
    arrow.lineTo(2, 16);
    arrow.lineTo(9, 31);
    arrow.lineTo(15, 28);
    arrow.lineTo(8, 13);
    arrow.lineTo(22, 13);
    arrow.closeSubpath();
    painter.setPen(QPen(grey, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arrow);
    // The y axis points down, so 270 degrees is straight up. That ray starts 10 units from the
    // arrow's tip at (-8, -14) and runs from (-8, -24) to (-8, -34).
    for (const double angle : {200.0, 235.0, 270.0, 305.0}) {
        const double radians = angle * M_PI / 180;
        const QPointF direction(std::cos(radians), std::sin(radians));
        painter.drawLine(QPointF(-8, -14) + direction * 10, QPointF(-8, -14) + direction * 20);
    }
    painter.restore();
}

} // namespace

// The badge's images for one scale and one thumbnail. badgeLayers replaces the whole set when the
// scale or ratio changes, and setThumbnail drops it.
struct OnboardingShortcutIllustration::BadgeLayers
{
    double deviceScale = 0;
    double ratio = 0; // the device pixel ratio the images carry
    QSizeF badgeSize;
    // The badge with its margin, sharp, and at each of shortcutBadgeBlurLevels
    // once made (null until then).
    QImage sharp;
    // Must hold one slot per blur level before level() is called, since the index is not checked.
    std::vector<QImage> levels;

    const QImage &level(std::size_t index)
    {
        if (levels[index].isNull()) {
            // At radius 0 this is a shared copy of `sharp`. Setting the ratio detaches it, so
            // `sharp` stays a plain pixel image from which the other levels are blurred.
            levels[index] = shortcutBlurred(sharp, shortcutBadgeBlurLevels[index], deviceScale);
            levels[index].setDevicePixelRatio(ratio);
        }
        return levels[index];
    }
};

// Only sets the timer up. It starts in updateAnimation once the widget is visible, so a hidden
// illustration draws no frames. Passing no clock selects the system clock.
OnboardingShortcutIllustration::OnboardingShortcutIllustration(std::optional<preferences::ShortcutChord> chord,
                                                               bool reduceMotion, platform::Clock *clock,
                                                               QWidget *parent)
    : QWidget(parent)
    , m_chord(chord)
    , m_reduceMotion(reduceMotion)
    , m_clock(clock ? *clock : platform::Clock::system())
    , m_started(m_clock.now())
    , m_keys(OnboardingShortcutKey::keys(chord))
{
    setObjectName(QStringLiteral("onboarding.shortcutIllustration"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Tells Qt not to clear the widget first. This holds only because paintScene fills the whole
    // target before drawing anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(frameInterval);
    // A tick carries no time of its own. The pose comes from the clock, so a late tick skips part
    // of the movement but does not slow the loop.
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    updateAccessibleName();
}

// loadThumbnail shares this flag and reads it after its wait, when the widget may no longer exist.
OnboardingShortcutIllustration::~OnboardingShortcutIllustration()
{
    *m_alive = false;
}

void OnboardingShortcutIllustration::setChord(const std::optional<preferences::ShortcutChord> &chord)
{
    // Setting the same chord again must not throw the running animation back to its start.
    if (chord == m_chord)
        return;
    m_chord = chord;
    m_keys = OnboardingShortcutKey::keys(chord);
    updateAccessibleName();
    restart();
}

void OnboardingShortcutIllustration::setReduceMotion(bool reduceMotion)
{
    if (reduceMotion == m_reduceMotion)
        return;
    m_reduceMotion = reduceMotion;
    restart();
}

// Rebuilds the symbols and captions for the same chord without restarting the loop. Cached faces
// need no clearing, because their keys contain the symbol and caption.
void OnboardingShortcutIllustration::refreshKeys()
{
    m_keys = OnboardingShortcutKey::keys(m_chord);
    updateAccessibleName();
    update();
}

void OnboardingShortcutIllustration::restart()
{
    m_started = m_clock.now();
    updateAnimation();
    // Needed besides the timer: with reduced motion or no chord there are no ticks, and the still
    // scene would otherwise not be redrawn.
    update();
}

OnboardingShortcutMotion OnboardingShortcutIllustration::motion() const
{
    // The default pose serves as the still picture, both for reduced motion and when no chord is
    // bound.
    if (m_reduceMotion || !m_chord)
        return OnboardingShortcutMotion();
    const std::chrono::duration<double> elapsed = m_clock.now() - m_started;
    return OnboardingShortcutMotion(elapsed.count(), false);
}

void OnboardingShortcutIllustration::updateAnimation()
{
    const bool animate = isVisible() && !m_reduceMotion && m_chord;
    // Starting a running QTimer begins its interval anew, so repeated calls would put off the next
    // frame.
    if (animate && !m_timer.isActive())
        m_timer.start();
    else if (!animate)
        m_timer.stop();
}

void OnboardingShortcutIllustration::updateAccessibleName()
{
    setAccessibleName(onboardingShortcutAccessibleName(m_chord));
}

void OnboardingShortcutIllustration::setThumbnail(const QImage &thumbnail)
{
    m_thumbnail = thumbnail;
    // The thumbnail is painted into the kept badge images, so they are dropped and made again at
    // the next paint.
    m_badge.reset();
    update();
}

// The result is kept for the life of the program, a failure included: if the artwork is missing or
// invalid, the null image is returned from then on and paintKeycap uses the text symbol.
QImage OnboardingShortcutIllustration::controlGlyph()
{
    // Rendered once, large enough for any scale the keycap is drawn at.
    static const QImage glyph = [] {
        const std::optional<QString> path = bundlePath(OnboardingResource::controlGlyph);
        if (!path)
            return QImage();
        QSvgRenderer renderer(*path);
        if (!renderer.isValid())
            return QImage();
        constexpr double oversampling = 8;
        QImage image(QSize(int(std::ceil(SL::controlGlyph.width() * oversampling)),
                           int(std::ceil(SL::controlGlyph.height() * oversampling))),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), image.size()));
        return image;
    }();
    return glyph;
}

QSize OnboardingShortcutIllustration::sizeHint() const
{
    return QSize(int(SL::frame.width()), int(std::ceil(SL::frame.height())));
}

QSize OnboardingShortcutIllustration::minimumSizeHint() const
{
    // Lets a layout shrink the widget freely, since paintScene fits the stage to whatever size it
    // gets.
    return QSize(0, 0);
}

void OnboardingShortcutIllustration::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateAnimation();
    // A load that failed leaves the thumbnail null and the flag false, so the next show tries
    // again. A load still under way is not started twice.
    if (m_thumbnail.isNull() && !m_loadingThumbnail)
        loadThumbnail();
}

void OnboardingShortcutIllustration::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateAnimation();
}

QCoro::Task<void> OnboardingShortcutIllustration::loadThumbnail()
{
    const std::optional<QString> path = bundlePath(OnboardingResource::badgeThumbnail);
    if (!path)
        co_return;
    // Copied into the coroutine before the wait, because m_alive itself cannot be read once the
    // widget is gone.
    const std::shared_ptr<bool> alive = m_alive;
    m_loadingThumbnail = true;
    const std::optional<QImage> image =
        co_await images::ImagePipeline::shared().image(QUrl::fromLocalFile(*path), SL::thumbnailPixels);
    // Must come before any member is touched after the wait.
    if (!*alive)
        co_return;
    m_loadingThumbnail = false;
    if (image && !image->isNull())
        setThumbnail(*image);
}

const QImage &OnboardingShortcutIllustration::keycapFace(const OnboardingShortcutKey &key,
                                                         const OnboardingShortcutMotion::Key &motion,
                                                         double deviceScale, double ratio) const
{
    // Rounding to sixteenths lets nearby poses share a face: a shade of 0.53 gives 8.48, becomes
    // step 8 and is drawn as 0.5.
    const int shadeStep = int(std::lround(std::clamp(motion.shade, 0.0, 1.0) * keycapPressSteps));
    const int shadowStep = int(std::lround(std::clamp(motion.shadow, 0.0, 1.0) * keycapPressSteps));
    // Newlines keep the parts apart, since a symbol may itself be a slash or a digit.
    const QString cacheKey = QStringLiteral("%1\n%2\n%3\n%4\n%5\n%6\n%7")
                                 .arg(key.id, key.symbol, key.caption)
                                 .arg(shadeStep)
                                 .arg(shadowStep)
                                 .arg(deviceScale)
                                 .arg(ratio);
    if (auto found = m_keycapFaces.constFind(cacheKey); found != m_keycapFaces.constEnd())
        return *found;
    // Clearing ends every reference returned earlier, so a caller must draw a face before asking
    // for the next, as paintScene does.
    if (m_keycapFaces.size() >= keycapFaceLimit)
        m_keycapFaces.clear();
    QImage face = shortcutStageImage(QSizeF(SL::keySide + 2 * keycapMargin, SL::keySide + 2 * keycapMargin), deviceScale);
    {
        QPainter painter(&face);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        painter.scale(deviceScale, deviceScale);
        painter.translate(keycapMargin, keycapMargin);
        // keycapPressSteps is a double, so 8 / 16 gives 0.5 and not an integer zero.
        paintKeycap(painter, key, {0, shadeStep / keycapPressSteps, shadowStep / keycapPressSteps}, deviceScale);
    }
    // Set after painting: a QPainter opened on an image that carries a ratio would apply it on top
    // of deviceScale.
    face.setDevicePixelRatio(ratio);
    return *m_keycapFaces.insert(cacheKey, face);
}

OnboardingShortcutIllustration::BadgeLayers &
OnboardingShortcutIllustration::badgeLayers(double deviceScale, double ratio) const
{
    // One set is kept at a time, so the returned reference lasts until the scale, the ratio or the
    // thumbnail changes.
    if (m_badge && m_badge->deviceScale == deviceScale && m_badge->ratio == ratio)
        return *m_badge;
    auto layers = std::make_unique<BadgeLayers>();
    layers->deviceScale = deviceScale;
    layers->ratio = ratio;
    const capture::CaptureSavedBadge badge(SL::badgeFrameWidth, SL::badgeFrameHeight,
                                           preferences::CaptureBadgeTint::glass, capture::CaptureBadgeKind::frame,
                                           m_thumbnail, SL::badgePresentationScale, QApplication::font());
    layers->badgeSize = badge.size();
    // The widest blur, 40 points, has a sigma of 20, so the margin of 64 leaves a little over
    // three sigma before the image's edge could cut it off.
    QImage sharp = shortcutStageImage(badge.size() + QSizeF(2 * shortcutBadgeMargin, 2 * shortcutBadgeMargin), deviceScale);
    {
        QPainter painter(&sharp);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        painter.scale(deviceScale, deviceScale);
        const kit::KitColors colours = shortcutLightColours(palette());
        badge.paint(painter, QPointF(shortcutBadgeMargin, shortcutBadgeMargin), kit::regularMaterial(colours), colours.label);
    }
    layers->sharp = sharp;
    layers->levels.resize(shortcutBadgeBlurLevels.size());
    m_badge = std::move(layers);
    return *m_badge;
}

void OnboardingShortcutIllustration::paintScene(QPainter &painter, const QRectF &target,
                                                const OnboardingShortcutMotion &motion) const
{
    // The smaller ratio shows the whole stage. Space left over on the other axis keeps only the
    // background.
    const double fit = std::min(target.width() / SL::stage.width(), target.height() / SL::stage.height());
    const double ratio = painter.device()->devicePixelRatioF();
    const double deviceScale = fit * ratio;
    m_paintedScale = {deviceScale, ratio};
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.fillRect(target, OnboardingLayout::illustrationBackground());
    painter.translate(target.center());
    painter.scale(fit, fit);
    painter.translate(-SL::stage.width() / 2, -SL::stage.height() / 2);
    painter.setClipRect(QRectF(QPointF(0, 0), SL::stage));

    // The badge, from the two kept blur levels around its blur now.
    if (motion.badgeOpacity > 0) {
        BadgeLayers &badge = badgeLayers(deviceScale, ratio);
        // The image includes its margin, so both coordinates step back by it to put the badge
        // itself in place.
        const QPointF at((SL::stage.width() - badge.badgeSize.width()) / 2 - shortcutBadgeMargin,
                         SL::badgeTop + motion.badgeOffset - shortcutBadgeMargin);
        const double blur = std::clamp(motion.badgeBlur, 0.0, shortcutBadgeBlurLevels.back());
        // Starts at 1 so that there is always a level below. For a blur of 8, `upper` stops at 2
        // and the mix is (8 - 5) / (12 - 5), about 0.43: the level for 5 is drawn at 57 percent of
        // the badge's opacity and the level for 12 at 43.
        std::size_t upper = 1;
        while (upper + 1 < shortcutBadgeBlurLevels.size() && blur > shortcutBadgeBlurLevels[upper])
            ++upper;
        const double mix = (blur - shortcutBadgeBlurLevels[upper - 1]) / (shortcutBadgeBlurLevels[upper] - shortcutBadgeBlurLevels[upper - 1]);
        const auto drawLevel = [&](std::size_t level, double opacity) {
            // Also avoids making a blur level that would not be seen; at blur 0 only the sharp
            // image is used.
            if (opacity <= 0)
                return;
            painter.setOpacity(opacity);
            drawShortcutImageOnDevicePixels(painter, at, badge.level(level));
        };
        drawLevel(upper - 1, motion.badgeOpacity * (1 - mix));
        drawLevel(upper, motion.badgeOpacity * mix);
        // Otherwise the keys would fade along with the badge.
        painter.setOpacity(1);
    }

    // The key row, centred across the stage.
    const QRectF rowBox(0, SL::keyRowTop, SL::stage.width(), SL::keySide);
    if (m_keys.isEmpty()) {
        paintShortcutClickSymbol(painter, QRectF(rowBox.center() - QPointF(SL::keySide / 2, SL::keySide / 2),
                                         QSizeF(SL::keySide, SL::keySide)));
        painter.restore();
        return;
    }
    const QFont plusFont = shortcutTitleFont(QFont::Light);
    const QString plus = QStringLiteral("+");
    const double plusWidth = QFontMetricsF(plusFont).horizontalAdvance(plus);
    const auto count = double(m_keys.size());
    // Each gap is a plus sign with spacing on both sides, and there is one gap fewer than there
    // are keys: three keys have two.
    const double rowWidth = count * SL::keySide + (count - 1) * (plusWidth + 2 * SL::keySpacing);
    double x = (SL::stage.width() - rowWidth) / 2;
    painter.setFont(plusFont);
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        const OnboardingShortcutKey &key = m_keys[i];
        if (i > 0) {
            x += SL::keySpacing;
            painter.setPen(QColor::fromRgbF(0, 0, 0, 0.25f));
            painter.drawText(QRectF(x, rowBox.top(), plusWidth, rowBox.height()), Qt::AlignCenter, plus);
            x += plusWidth + SL::keySpacing;
        }
        // All modifiers share one pose and move together; the remaining key follows its own.
        const OnboardingShortcutMotion::Key &pose = key.isModifier() ? motion.modifier : motion.character;
        drawShortcutImageOnDevicePixels(painter, QPointF(x - keycapMargin, rowBox.top() + pose.travel - keycapMargin),
                           keycapFace(key, pose, deviceScale, ratio));
        x += SL::keySide;
    }
    painter.restore();
}

void OnboardingShortcutIllustration::paintEvent(QPaintEvent *)
{
    {
        QPainter painter(this);
        paintScene(painter, rect(), motion());
    }
    // A still scene repeats a single pose and has nothing to prepare. The painter above is closed
    // first, so the frame is finished before this extra work.
    if (m_timer.isActive())
        prepareCaches(std::chrono::milliseconds(1));
}

void OnboardingShortcutIllustration::prepareCaches(std::chrono::nanoseconds budget) const
{
    // The scale is known only after a first paint, and images for another scale would be of no
    // use.
    if (!m_paintedScale)
        return;
    const auto [deviceScale, ratio] = *m_paintedScale;
    QElapsedTimer timer;
    timer.start();
    // Checked between images and not during one, so a single costly image can overrun the budget.
    const auto spent = [&] { return std::chrono::nanoseconds(timer.nsecsElapsed()) >= budget; };

    // The badge's blur levels first: the loop shows them all.
    if (spent())
        return;
    BadgeLayers &badge = badgeLayers(deviceScale, ratio);
    // Begins at the first level on every call; levels already made return at once, so the work
    // moves on from frame to frame.
    for (std::size_t level = 0; level < badge.levels.size(); ++level) {
        if (spent())
            return;
        badge.level(level);
    }

    // Then the key faces of every press state the loop passes through, in the
    // order it shows them, sampled at the display rate.
    QString plan = QStringLiteral("%1/%2").arg(deviceScale).arg(ratio);
    for (const OnboardingShortcutKey &key : m_keys)
        plan += QLatin1Char('/') + key.id + QLatin1Char('/') + key.symbol;
    // A new scale or new keys discard the old queue. With the same plan, the queue continues where
    // the last frame's budget ran out.
    if (plan != m_preparedPlan) {
        m_preparedPlan = plan;
        m_pendingFaces.clear();
        QSet<QString> seen;
        for (int frame = 0; frame < int(OnboardingShortcutMotion::loopDuration * 60); ++frame) {
            const OnboardingShortcutMotion pose(frame / 60.0, false);
            for (qsizetype index = 0; index < m_keys.size(); ++index) {
                const OnboardingShortcutMotion::Key &key = m_keys[index].isModifier() ? pose.modifier : pose.character;
                // Uses the same rounding as keycapFace, so a pose that would lead to the same
                // image is queued once per key. Frame 90, for example, samples the pose at 1.5
                // seconds.
                const QString step = QStringLiteral("%1/%2/%3")
                                         .arg(index)
                                         .arg(std::lround(key.shade * keycapPressSteps))
                                         .arg(std::lround(key.shadow * keycapPressSteps));
                if (!seen.contains(step)) {
                    seen.insert(step);
                    m_pendingFaces.push_back({index, key});
                }
            }
        }
    }
    while (!m_pendingFaces.empty() && !spent()) {
        const auto [index, motion] = m_pendingFaces.front();
        m_pendingFaces.pop_front();
        // The returned face is ignored, as the call is made to fill the cache. A face that
        // painting has already made costs only a lookup.
        if (index < m_keys.size())
            keycapFace(m_keys[index], motion, deviceScale, ratio);
    }
}

} // namespace onboarding::ui
