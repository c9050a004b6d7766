/*
 * Loads a saved frame's thumbnail and paints its celebration from cached layers. Showing the
 * widget starts a cancellable coroutine, which hands its result to loaded(); that builds the
 * blurred glow, starts the celebration's clock the first time and lets the redraw timer run. Each
 * repaint asks pose() where the motion stands, then draws the glow, the card pixmap and the badge
 * under one transform. The request ID ties a result to the current frame, so a picture of an
 * earlier frame is not painted. Changes to the frame or its picture must clear m_cardValid, or the
 * old card stays on screen.
 */
#include "app/onboarding/ui/OnboardingSavedFrameIllustration.h"

#include "app/images/ImagePipeline.h"
#include "app/onboarding/OnboardingArtworkBlur.h"
#include "app/onboarding/ui/OnboardingCard.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/window/ui/TimecodePill.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace onboarding::ui {

namespace {

namespace SavedFrameLayout = OnboardingSavedFrameLayout;
namespace SavedFrameTimeline = OnboardingSavedFrameTimeline;

// The stage is drawn in the light colour scheme whatever the desktop's.
const QColor savedFrameLabel(0, 0, 0, 217);
// Alpha runs to 255, so the three shades are black at about 85, 50 and 26 percent.
const QColor savedFrameSecondaryLabel(0, 0, 0, 128);
const QColor savedFrameTertiaryLabel(0, 0, 0, 66);

// The glow is blurred at a quarter of the point size: it is soft enough that
// nothing of the detail lost shows.
constexpr double savedFrameGlowResolution = 0.25;
constexpr double savedFrameGlowOpacity = 0.5;

// Sizes are given against a 13-point base and follow the application's font: asking for 26 gives
// twice the application's size, and asking for 12 under a 10-point font gives about 9.2.
QFont savedFrameFont(double points, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * points / 13);
    font.setWeight(weight);
    return font;
}

// The frame's title on one line, cut at the tail.
class OnboardingSavedFrameTitle : public QWidget
{
public:
    explicit OnboardingSavedFrameTitle(QWidget *parent) : QWidget(parent)
    {
        setFont(savedFrameFont(12));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // The size hint depends on the text, so the layout has to be told as well as the painting.
    void setText(const QString &text)
    {
        m_text = text;
        updateGeometry();
        update();
    }
    const QString &text() const { return m_text; }

    // Both sides are rounded up before toSize(), so a fraction of a point cannot make a title that
    // has its full width lose its tail.
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        return QSizeF(std::ceil(metrics.horizontalAdvance(m_text)), std::ceil(metrics.height())).toSize();
    }
    // A minimum width of zero lets the caption row squeeze a long title, which paintEvent then
    // elides.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(savedFrameLabel);
        // Cut at paint time from the full text, so a wider widget shows more of the title again.
        const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    QString m_text;
};

QPainterPath savedFrameRoundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The "photo" symbol: a landscape in a rounded frame, sized to `side`.
void paintSavedFramePhotoSymbol(QPainter &painter, QPointF centre, double side, const QColor &colour)
{
    painter.save();
    const double width = side;
    const double height = side * 0.78;
    const QRectF frame(centre.x() - width / 2, centre.y() - height / 2, width, height);
    // The line is a fourteenth of the side but at least 1.5, which takes over for sides below 21.
    const double stroke = std::max(1.5, side / 14);
    QPen pen(colour, stroke);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so insetting by half the stroke keeps the outline's outer
    // edge on the frame.
    painter.drawRoundedRect(frame.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), side * 0.14,
                            side * 0.14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(frame.left() + width * 0.3, frame.top() + height * 0.32), side * 0.08, side * 0.08);
    // Two peaks with a dip between them; drawPolygon closes the shape along the base, which stays
    // clear of the frame's outline.
    QPolygonF hills;
    hills << QPointF(frame.left() + width * 0.12, frame.bottom() - height * 0.16)
          << QPointF(frame.left() + width * 0.42, frame.top() + height * 0.5)
          << QPointF(frame.left() + width * 0.58, frame.top() + height * 0.66)
          << QPointF(frame.left() + width * 0.7, frame.top() + height * 0.52)
          << QPointF(frame.right() - width * 0.12, frame.bottom() - height * 0.16);
    painter.drawPolygon(hills);
    painter.restore();
}

// The bold "checkmark" glyph, centred, in a square of `side`.
void paintSavedFrameCheckmark(QPainter &painter, QPointF centre, double side, const QColor &colour)
{
    painter.save();
    QPen pen(colour, side * 0.14);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The tick's points are fractions of 0.8 of the side, which leaves room for the thick
    // round-capped pen. For a side of 20 the pen is 2.8 wide and the tick runs from (-6.72, 0.32)
    // through (-1.92, 5.44) to (7.04, -5.76) around the centre.
    const double h = side * 0.8;
    QPainterPath tick;
    tick.moveTo(centre + QPointF(-0.42 * h, 0.02 * h));
    tick.lineTo(centre + QPointF(-0.12 * h, 0.34 * h));
    tick.lineTo(centre + QPointF(0.44 * h, -0.36 * h));
    painter.drawPath(tick);
    painter.restore();
}

} // namespace

// A design scale that is not finite and positive falls back to the layout's own. A given clock is
// kept by reference and must outlive the widget. The request ID is set here already, so the
// setFrame() call at the end fills in the title, icon and pill without seeing a change of file.
// The caption is created before the icon, whose parent it is.
OnboardingSavedFrameIllustration::OnboardingSavedFrameIllustration(const model::FrameItem &frame, bool reduceMotion,
                                                                   double designScale, QWidget *parent,
                                                                   Services services)
    : QWidget(parent)
    , m_frame(frame)
    , m_reduceMotion(reduceMotion)
    , m_scale(std::isfinite(designScale) && designScale > 0 ? designScale : SavedFrameLayout::designScale)
    , m_clock(services.clock ? *services.clock : platform::Clock::system())
    , m_loader(std::move(services.loader))
    , m_requestID(SavedFrameLayout::requestID(frame))
    , m_frames(new QTimer(this))
    , m_pill(new window::ui::TimecodePill(QString(), this))
    , m_caption(new QWidget(this))
    , m_icon(new window::ui::SourceIcon(m_caption, std::move(services.iconLoader)))
{
    setObjectName(QStringLiteral("onboarding.savedFrame.illustration"));
    if (!m_loader) {
        m_loader = [](QUrl url, std::int64_t pixels, std::stop_token token) {
            return images::ImagePipeline::shared().image(std::move(url), pixels, std::move(token));
        };
    }
    // A coarse timer may drift by some percent of its interval, which would make the motion
    // uneven.
    m_frames->setTimerType(Qt::PreciseTimer);
    m_frames->setInterval(16);
    // Once the motion is over the timer stops itself, but this last tick still asks for a repaint,
    // so the resting pose is what remains on screen.
    connect(m_frames, &QTimer::timeout, this, [this] {
        if (!moving())
            m_frames->stop();
        update();
    });

    // Painted into the card rather than shown: it moves and fades with it.
    m_pill->hide();

    // The caption row: the source's icon and the title, read as one element.
    m_caption->setObjectName(QStringLiteral("onboarding.savedFrame.caption"));
    // The stage stays light under a dark desktop too, so the caption's children inherit dark text
    // colours instead of the desktop's.
    QPalette light = m_caption->palette();
    light.setColor(QPalette::WindowText, savedFrameLabel);
    light.setColor(QPalette::Text, savedFrameLabel);
    light.setColor(QPalette::PlaceholderText, savedFrameSecondaryLabel);
    m_caption->setPalette(light);
    auto *row = new QHBoxLayout(m_caption);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(SavedFrameLayout::captionSpacing));
    auto *title = new OnboardingSavedFrameTitle(m_caption);
    title->setObjectName(QStringLiteral("onboarding.savedFrame.frameTitle"));
    m_title = title;
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    // The stretch goes to the title alone, so the icon keeps its size and the title gives way when
    // the row is narrow.
    row->addWidget(title, 1, Qt::AlignVCenter);
    // setFrame() gives the caption itself the title as its accessible name; leaving the children
    // exposed would have it read twice.
    kit::setAccessibilityHidden(m_icon, true);
    kit::setAccessibilityHidden(title, true);

    setMinimumSize(1, 1);
    setFrame(frame);
}

OnboardingSavedFrameIllustration::~OnboardingSavedFrameIllustration()
{
    // A load still waiting holds its own reference to the stop source, so it sees the request
    // after the widget is gone and returns without touching it.
    cancelLoading();
}

QSize OnboardingSavedFrameIllustration::sizeHint() const
{
    return QSize(OnboardingLayout::cardSide, int(std::ceil(OnboardingLayout::headerHeight)));
}

// Replacing the request ID makes thumbnail() reject the old picture at once, so the placeholder
// shows until the new one arrives. With the same ID a running or finished load is kept and only
// the texts and the card are renewed. A hidden widget does not load here; showEvent() does it
// later.
void OnboardingSavedFrameIllustration::setFrame(const model::FrameItem &frame)
{
    m_frame = frame;
    const QString id = SavedFrameLayout::requestID(frame);
    // Compared before m_requestID is overwritten, or no change would ever be seen.
    const bool changed = id != m_requestID;
    m_requestID = id;
    auto *title = static_cast<OnboardingSavedFrameTitle *>(m_title);
    title->setText(frame.title);
    m_caption->setAccessibleName(frame.title);
    m_icon->setFrame(frame.sourceID, frame);
    updatePill();
    // The pill is part of the card pixmap, so the card is redrawn even when the picture is the
    // same.
    m_cardValid = false;
    layoutCaption();
    if (changed) {
        cancelLoading();
        if (isVisible())
            startLoading();
    }
    update();
}

// Turning it on settles the illustration even before a picture has arrived. That counts as having
// celebrated, so a later load does not start the motion if reduced motion is turned off again.
void OnboardingSavedFrameIllustration::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    if (reduce)
        settle();
    updateTimer();
    update();
}

std::optional<QImage> OnboardingSavedFrameIllustration::thumbnail() const
{
    // m_loaded may still hold the result of an earlier frame; the ID decides whether it counts.
    if (m_loaded && m_loaded->requestID == m_requestID)
        return m_loaded->image;
    return std::nullopt;
}

bool OnboardingSavedFrameIllustration::animating() const
{
    return m_frames->isActive();
}

// Reduced motion and a settled state win over the clock. Before the first load has finished there
// is no start time, and the card stays hidden.
OnboardingSavedFramePose OnboardingSavedFrameIllustration::pose() const
{
    if (m_reduceMotion || m_settled)
        return SavedFrameTimeline::rest();
    if (!m_celebrationStart)
        return SavedFrameTimeline::hidden();
    return SavedFrameTimeline::at(std::chrono::duration<double>(m_clock.now() - *m_celebrationStart).count());
}

// Must agree with pose(): it is true only while pose() still depends on the clock, and false from
// the exact end of the timeline.
bool OnboardingSavedFrameIllustration::moving() const
{
    if (m_reduceMotion || m_settled || !m_celebrationStart)
        return false;
    return std::chrono::duration<double>(m_clock.now() - *m_celebrationStart).count() < SavedFrameTimeline::duration();
}

// Once loaded, the picture's own proportions replace those in the frame's record, so the card can
// change shape when the load finishes.
QSizeF OnboardingSavedFrameIllustration::imageSize() const
{
    if (const std::optional<QImage> image = thumbnail())
        return SavedFrameLayout::imageSize(image->width(), image->height(), m_scale);
    return SavedFrameLayout::imageSize(m_frame.pixelWidth, m_frame.pixelHeight, m_scale);
}

OnboardingSavedFrameLayout::Geometry OnboardingSavedFrameIllustration::geometry() const
{
    return SavedFrameLayout::geometry(QSizeF(size()), imageSize(), m_scale);
}

std::optional<QRectF> OnboardingSavedFrameIllustration::pillRect() const
{
    if (!pillText())
        return std::nullopt;
    return SavedFrameLayout::pillRect(geometry().picture, QSizeF(m_pill->sizeHint()));
}

// The pill is hidden and in no layout, so nothing else resizes it; cardPixmap() renders it at the
// size set here.
void OnboardingSavedFrameIllustration::updatePill()
{
    const std::optional<QString> text = pillText();
    m_pill->setTime(text.value_or(QString()));
    m_pill->resize(m_pill->sizeHint());
}

void OnboardingSavedFrameIllustration::startLoading()
{
    // A finished load counts even when it brought no image, so showing the widget again does not
    // retry it for the same frame.
    if (m_task || (m_loaded && m_loaded->requestID == m_requestID))
        return;
    // Stored before load() is called, because the coroutine runs at once up to its first wait. If
    // it finishes there it clears m_task, and assigning afterwards would leave loading() true for
    // good.
    m_task = std::make_shared<std::stop_source>();
    load(m_frame.url.toQUrl(), SavedFrameLayout::thumbnailPixelSize(m_scale, devicePixelRatioF()), m_requestID, m_task);
}

// Dropping the pointer lets a new load start straight away, while the old one still reads the stop
// request through its own copy.
void OnboardingSavedFrameIllustration::cancelLoading()
{
    if (m_task) {
        m_task->request_stop();
        m_task.reset();
    }
}

// The arguments are taken by value because the coroutine outlives the call that started it. The
// widget may be deleted or move on to another frame during the wait, so members are reached only
// through `self` after it.
QCoro::Task<void> OnboardingSavedFrameIllustration::load(QUrl url, std::int64_t pixels, QString requestID,
                                                         std::shared_ptr<std::stop_source> stop)
{
    QPointer<OnboardingSavedFrameIllustration> self(this);
    QCoro::Task<std::optional<QImage>> loading = m_loader(std::move(url), pixels, stop->get_token());
    std::optional<QImage> image = co_await std::move(loading);
    // A stopped load must leave m_task alone, as it may already belong to the load that replaced
    // it.
    if (stop->stop_requested() || !self)
        co_return;
    self->m_task.reset();
    self->loaded(requestID, std::move(image));
}

// Takes the result of a load that was not cancelled. A null image is treated as no image: the glow
// is cleared, the placeholder stays on the card, and the celebration starts all the same.
void OnboardingSavedFrameIllustration::loaded(const QString &requestID, std::optional<QImage> image)
{
    if (image && image->isNull())
        image.reset();
    m_glow = QImage();
    m_glowPixmap = QPixmap();
    if (image) {
        // The glow: the picture drawn small with room around it, blurred once.
        const double radius = 50 * m_scale;
        const QSizeF picture = SavedFrameLayout::imageSize(image->width(), image->height(), m_scale);
        // Three blur radii of room on each side keep the blur from being cut off at the image's
        // edge. At scale 1 the margin is ceil(3 * 50 * 0.25) = 38 pixels, so a picture laid out at
        // 400 by 240 becomes 100 by 60 inside an image of 176 by 136.
        const int margin = int(std::ceil(3 * radius * savedFrameGlowResolution));
        const QSize inner = (picture * savedFrameGlowResolution).toSize().expandedTo(QSize(1, 1));
        QImage padded(inner + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
        padded.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the blur reads the image.
            QPainter painter(&padded);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(QPoint(margin, margin), inner), *image);
        }
        m_glow = artwork::gaussianBlur(padded, radius * savedFrameGlowResolution);
    }
    m_loaded = Loaded{requestID, std::move(image)};
    // The card was drawn with the placeholder, and its size may change with the picture's
    // proportions.
    m_cardValid = false;
    // Only the first finished load sets the start time; later ones find the celebration started
    // and just swap the picture.
    if (m_reduceMotion)
        settle();
    else if (!celebrationStarted())
        m_celebrationStart = m_clock.now();
    updateTimer();
    update();
}

void OnboardingSavedFrameIllustration::settle()
{
    m_settled = true;
    m_frames->stop();
}

// The timer runs only when a repaint would be seen and would differ from the last one.
void OnboardingSavedFrameIllustration::updateTimer()
{
    if (isVisible() && moving()) {
        if (!m_frames->isActive())
            m_frames->start();
    } else {
        m_frames->stop();
    }
}

// The clock is not paused while hidden, so a celebration shown again continues at the time that
// has passed, or stands at rest if it is over.
void OnboardingSavedFrameIllustration::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    startLoading();
    updateTimer();
}

// A load cut off here left no result, so the next showEvent() starts it afresh.
void OnboardingSavedFrameIllustration::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    cancelLoading();
    m_frames->stop();
}

void OnboardingSavedFrameIllustration::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutCaption();
}

// The caption is in no layout and is placed by hand whenever the title or the widget's size
// changes. It takes its natural width up to the layout's maximum and the widget's width, centred,
// with its lower edge a fixed inset above the bottom.
void OnboardingSavedFrameIllustration::layoutCaption()
{
    const QSize hint = m_caption->sizeHint();
    const int width = std::min({hint.width(), int(SavedFrameLayout::captionMaximumWidth), std::max(0, this->width())});
    const int height = hint.height();
    const int bottom = this->height() - int(SavedFrameLayout::captionBottomInset);
    m_caption->setGeometry((this->width() - width) / 2, bottom - height, width, height);
}

// The pill is a hidden child that gets no tooltip events, so its tooltip is answered here.
// pillRect() gives its resting place, hence nothing is shown while the card still moves.
bool OnboardingSavedFrameIllustration::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const std::optional<QRectF> pill = pillRect();
        if (pill && pose() == SavedFrameTimeline::rest() && pill->contains(help->pos())) {
            QToolTip::showText(help->globalPos(), m_pill->toolTip(), this, pill->toAlignedRect());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

// Draws the card once and reuses it until the frame, the picture or the pixel ratio changes, so an
// animation step only moves a pixmap.
const QPixmap &OnboardingSavedFrameIllustration::cardPixmap(qreal ratio)
{
    if (m_cardValid && m_card.devicePixelRatio() == ratio)
        return m_card;
    m_cardValid = true;
    // Only the sizes and the distances between the parts matter here, so an empty stage will do;
    // the picture is then shifted to put the card's corner at the origin.
    const SavedFrameLayout::Geometry g = SavedFrameLayout::geometry(QSizeF(0, 0), imageSize(), m_scale);
    const QRectF card(QPointF(0, 0), g.card.size());
    const QRectF picture = g.picture.translated(-g.card.topLeft());
    // A card of 200 by 150 points at a ratio of 2 takes 400 by 300 pixels. Setting the ratio
    // afterwards lets the painting below go on in points.
    m_card = QPixmap((card.size() * ratio).toSize().expandedTo(QSize(1, 1)));
    m_card.setDevicePixelRatio(ratio);
    m_card.fill(Qt::transparent);
    QPainter painter(&m_card);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(savedFrameRoundedRect(card, SavedFrameLayout::cardRadius * m_scale));
    if (const std::optional<QImage> image = thumbnail()) {
        painter.save();
        // The clip rounds the picture's corners; restoring lifts it before the pill is drawn.
        painter.setClipPath(savedFrameRoundedRect(picture, SavedFrameLayout::pictureRadius * m_scale));
        painter.drawImage(picture, *image);
        painter.restore();
    } else {
        // The placeholder: the white shape with the symbol in the faint shade.
        painter.drawPath(savedFrameRoundedRect(picture, SavedFrameLayout::pictureRadius * m_scale));
        paintSavedFramePhotoSymbol(painter, picture.center(), QFontMetricsF(savedFrameFont(26)).height(),
                                   savedFrameTertiaryLabel);
    }
    if (pillText()) {
        if (const std::optional<QRectF> pill = SavedFrameLayout::pillRect(picture, QSizeF(m_pill->sizeHint()))) {
            // Rendered at the card's own ratio, so its text stays sharp.
            QImage face(m_pill->size() * ratio, QImage::Format_ARGB32_Premultiplied);
            face.setDevicePixelRatio(ratio);
            face.fill(Qt::transparent);
            // Drawing the children without the window background keeps the area around the pill's
            // shape transparent.
            m_pill->render(&face, QPoint(), QRegion(), QWidget::DrawChildren);
            painter.drawImage(pill->topLeft(), face);
        }
    }
    return m_card;
}

// Painted directly, not cached with the card, because it scales and fades on its own. Everything
// is drawn around the origin after moving to the centre, so the scales grow it in place.
void OnboardingSavedFrameIllustration::paintBadge(QPainter &painter, const OnboardingSavedFramePose &pose,
                                                  QPointF centre) const
{
    if (pose.checkOpacity <= 0)
        return;
    const QColor green = kit::namedColour(preferences::NamedColor::green);
    const double radius = SavedFrameLayout::badgeSide / 2;
    painter.save();
    painter.translate(centre);
    painter.scale(pose.checkScale, pose.checkScale);
    // setOpacity() replaces the current value, so each level multiplies it: a card at 0.8 with a
    // check at 0.5 gives 0.4.
    painter.setOpacity(painter.opacity() * pose.checkOpacity);
    if (!m_reduceMotion && pose.ringOpacity > 0) {
        painter.save();
        // The ring's scale comes on top of the check's, and its line thickens with it. It is drawn
        // first so that the white rim and the green disc lie over it.
        painter.scale(pose.ringScale, pose.ringScale);
        painter.setOpacity(painter.opacity() * pose.ringOpacity);
        QPen ring(kit::withOpacity(green, 0.4), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        ring.setMiterLimit(10);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // Stroked on the badge's outline, half inside and half outside.
        painter.drawEllipse(QPointF(0, 0), radius, radius);
        painter.restore();
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(0, 0), radius + SavedFrameLayout::badgeRim, radius + SavedFrameLayout::badgeRim);
    QLinearGradient fill(QPointF(0, -radius), QPointF(0, radius));
    fill.setColorAt(0, green.lighter(115));
    fill.setColorAt(1, green);
    painter.setBrush(fill);
    painter.drawEllipse(QPointF(0, 0), radius, radius);
    if (pose.glyphOpacity > 0) {
        painter.setOpacity(painter.opacity() * pose.glyphOpacity);
        paintSavedFrameCheckmark(painter, QPointF(0, 0), QFontMetricsF(savedFrameFont(15, QFont::Bold)).height(),
                                 Qt::white);
    }
    painter.restore();
}

void OnboardingSavedFrameIllustration::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), OnboardingLayout::illustrationBackground());

    const OnboardingSavedFramePose look = pose();
    // Before the celebration begins only the background is painted.
    if (look.frameOpacity <= 0)
        return;
    const SavedFrameLayout::Geometry g = geometry();
    painter.save();
    painter.setOpacity(look.frameOpacity);
    // Moving to the centre, scaling and moving back makes the card grow about its own middle. The
    // vertical offset is applied before the scale, so it stays in plain points.
    painter.translate(g.card.center() + QPointF(0, look.frameOffsetY));
    painter.scale(look.frameScale, look.frameScale);
    painter.translate(-g.card.center());
    const qreal ratio = painter.device()->devicePixelRatioF();
    // After a change of frame m_glow still belongs to the old picture until the next load ends;
    // thumbnail() keeps it from being drawn.
    if (!m_glow.isNull() && thumbnail()) {
        // Must match the margin in loaded(), rounding included, or the glow would not line up with
        // the picture. At scale 1 its 38 small pixels become 38 / 0.25 = 152 points.
        const double margin = std::ceil(3 * 50 * m_scale * savedFrameGlowResolution) / savedFrameGlowResolution;
        const QRectF glow = g.picture.adjusted(-margin, -margin, margin, margin).translated(0, 16 * m_scale);
        // Scaled up once per pixel ratio; each frame only moves and fades it.
        const QSize pixels = (glow.size() * ratio).toSize();
        if (m_glowPixmap.size() != pixels || m_glowPixmap.devicePixelRatio() != ratio) {
            m_glowPixmap = QPixmap::fromImage(m_glow.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            m_glowPixmap.setDevicePixelRatio(ratio);
        }
        painter.save();
        painter.setOpacity(painter.opacity() * savedFrameGlowOpacity);
        // Soft already: filtering it again while it moves would show nothing.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawPixmap(glow.topLeft(), m_glowPixmap);
        painter.restore();
    }
    // The device's ratio: a grab or a render into an image of another ratio stays sharp.
    painter.drawPixmap(g.card.topLeft(), cardPixmap(ratio));
    paintBadge(painter, look, g.badgeCentre);
    painter.restore();
}

} // namespace onboarding::ui
