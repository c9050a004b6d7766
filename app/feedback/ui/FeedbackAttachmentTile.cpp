/*
 * Paints the cells of the attachment grid and makes their thumbnails. A tile starts a pool job in
 * its constructor; the watcher brings the image back to the tile's own thread, where it is stored,
 * painted and announced with thumbnailFinished. The tile never removes itself: its corner button
 * only makes it emit removeRequested with the attachment's id. The attach button is a separate
 * widget that shares the tile's height and corner radius and swaps its paperclip for a spinner
 * while files are read.
 */
#include "app/feedback/ui/FeedbackAttachmentTile.h"

#include "app/feedback/ui/FeedbackActivityIndicator.h"
#include "app/feedback/ui/FeedbackMediaThumbnail.h"
#include "app/feedback/ui/FeedbackSymbols.h"
#include "app/images/CacheStorageSummary.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/KitPainting.h"
#include "app/ui-kit/ui/PlainText.h"
#include "platform/PoolJob.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QtConcurrent>

namespace feedback::ui {

namespace {

constexpr qreal tileRadius = 10;
constexpr int removeSide = 20;
constexpr int removePadding = 4;
constexpr int appearMs = 220;

QColor primaryAt(const QWidget *widget, qreal opacity)
{
    return kit::withOpacity(widget->palette().color(QPalette::WindowText), opacity);
}

} // namespace

FeedbackRemoveButton::FeedbackRemoveButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

QSize FeedbackRemoveButton::sizeHint() const
{
    // The padding widens the click target beyond the painted circle: 20 + 2 * 4 gives a 28-pixel
    // square.
    return {removeSide + 2 * removePadding, removeSide + 2 * removePadding};
}

void FeedbackRemoveButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(removePadding, removePadding, removeSide, removeSide);
    painter.setOpacity(isEnabled() ? 1 : 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(255 * (isDown() ? 0.85 : 0.7))));
    painter.drawEllipse(circle);
    // A 9 pt bold glyph.
    const qreal glyph = 9.0 * logicalDpiY() / 72.0;
    const QRectF mark(circle.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph));
    paintFeedbackSymbol(painter, QStringLiteral("xmark"), mark, Qt::white, 2.2);
}

FeedbackAttachmentTile::FeedbackAttachmentTile(FeedbackAttachment attachment, bool appear, QWidget *parent)
    : QWidget(parent), m_attachment(std::move(attachment)), m_remove(new FeedbackRemoveButton(this))
{
    // The attachment parameter has been moved from by now, so the body reads m_attachment.
    setFixedHeight(height);
    setAccessibleName(m_attachment.filename);
    setToolTip(kit::plainToolTip(helpText(m_attachment)));
    m_remove->setAccessibleName(QStringLiteral("Remove ") + m_attachment.filename);
    m_remove->setToolTip(kit::plainToolTip(QStringLiteral("Remove ") + m_attachment.filename));
    connect(m_remove, &QAbstractButton::clicked, this, [this] { Q_EMIT removeRequested(m_attachment.id); });

    if (appear) {
        // m_appeared is 1 by default, which paints a tile at full size and opacity. It drops to 0
        // before the first paint so the finished tile doesn't flash ahead of the transition.
        m_appeared = 0;
        m_appearance = new QVariantAnimation(this);
        m_appearance->setStartValue(0.0);
        m_appearance->setEndValue(1.0);
        m_appearance->setDuration(appearMs);
        m_appearance->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_appearance, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_appeared = value.toReal();
            update();
        });
        m_appearance->start();
    }
    startThumbnail();
}

// The destructor asks the job to stop but doesn't wait for it. The job holds its own copies of the
// attachment and the token, so it may still be running once the tile is gone.
FeedbackAttachmentTile::~FeedbackAttachmentTile()
{
    // A result that arrives after this is dropped with the watcher.
    m_stop.request_stop();
}

// Goes by the MIME prefix alone: "video/mp4" is a video, and whatever lacks the prefix is treated
// as a photo.
bool FeedbackAttachmentTile::isVideo() const
{
    return m_attachment.mimeType.startsWith(QLatin1String("video/"));
}

QString FeedbackAttachmentTile::helpText(const FeedbackAttachment &attachment)
{
    return attachment.filename + QStringLiteral(" · ") + images::byteCountText(attachment.data.size());
}

void FeedbackAttachmentTile::startThumbnail()
{
    // Connected before setFuture, so that a job that finishes at once can't be missed.
    connect(&m_watcher, &QFutureWatcherBase::finished, this, [this] {
        if (m_stop.stop_requested())
            return;
        const QFuture<std::optional<QImage>> future = m_watcher.future();
        // A future that was cancelled or ended by an exception can finish without a result, and
        // result() must not be asked for one then.
        if (future.resultCount() > 0) {
            // Null images are dropped, so a set m_thumbnail has a real size and paintEvent can
            // divide by its width and height. Without an image the symbol stays.
            if (auto image = future.result(); image && !image->isNull()) {
                m_thumbnail = std::move(image);
                update();
            }
        }
        Q_EMIT thumbnailFinished();
    });
    // The job runs on another thread and may outlive the tile, so it captures copies and not
    // `this`.
    m_watcher.setFuture(QtConcurrent::run(&platform::longJobPool(),
                                          [attachment = m_attachment, stop = m_stop.get_token()] {
                                              return FeedbackMediaThumbnail::image(attachment, stop);
                                          }));
}

void FeedbackAttachmentTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSize side = m_remove->sizeHint();
    // Keeps the button flush with the top right corner; its padding then holds the visible circle
    // 4 pixels off both edges.
    m_remove->setGeometry(width() - side.width(), 0, side.width(), side.height());
}

void FeedbackAttachmentTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    if (m_appeared < 1) {
        // Scales about the centre, by moving it to the origin and back: halfway through, the
        // factor is 0.97. The remove button is a child widget that paints itself, so neither the
        // scale nor the opacity reaches it.
        const qreal scale = 0.94 + 0.06 * m_appeared;
        painter.translate(bounds.center());
        painter.scale(scale, scale);
        painter.translate(-bounds.center());
        painter.setOpacity(m_appeared);
    }
    const kit::KitShape shape = kit::KitShape::roundedRectangle(tileRadius);
    const QPainterPath outline = shape.path(bounds);
    // The saved state limits the rounded clip to the background and the picture. The transition's
    // transform and opacity were set earlier, so they still apply to the badge painted after
    // restore().
    painter.save();
    painter.setClipPath(outline);
    kit::fillShape(painter, shape, bounds, primaryAt(this, 0.045));
    if (m_thumbnail) {
        // Fills the tile, centred and cropped.
        const QSizeF image = m_thumbnail->deviceIndependentSize();
        // The larger ratio makes the image cover both sides. A 400 x 200 image in a 100 x 80 tile
        // has ratios 0.25 and 0.4; 0.4 gives 160 x 80, so 30 pixels are cut off left and right.
        const qreal scale = std::max(bounds.width() / image.width(), bounds.height() / image.height());
        const QSizeF drawn = image * scale;
        const QRectF target(bounds.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
        painter.drawImage(target, *m_thumbnail);
    } else {
        // QFontInfo reports the font really in use, which gives a pixel size although the font is
        // asked for in points.
        const qreal glyph = QFontInfo(feedbackFont(title2Points)).pixelSize() * 1.3;
        const QRectF symbol(bounds.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph));
        paintFeedbackSymbol(painter, isVideo() ? QStringLiteral("film") : QStringLiteral("photo"), symbol,
                            palette().color(QPalette::PlaceholderText));
    }
    painter.restore();
    if (isVideo()) {
        // The play badge, bottom-leading.
        const qreal glyph = 10.0 * logicalDpiY() / 72.0;
        const qreal circle = glyph + 10;
        const QRectF badge(bounds.left() + 5, bounds.bottom() - 5 - circle, circle, circle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, int(255 * 0.6)));
        painter.drawEllipse(badge);
        // Subtracting 8% less than half the glyph moves the triangle slightly right of the badge's
        // centre, about 1 pixel at 96 DPI.
        const QRectF play(badge.center() - QPointF(glyph / 2 - glyph * 0.08, glyph / 2), QSizeF(glyph, glyph));
        paintFeedbackSymbol(painter, QStringLiteral("play.fill"), play, Qt::white);
    }
}

FeedbackAttachButton::FeedbackAttachButton(QWidget *parent)
    : QAbstractButton(parent), m_indicator(new FeedbackActivityIndicator(this))
{
    setObjectName(QStringLiteral("feedback.addFiles"));
    setText(QStringLiteral("Attach"));
    setToolTip(QStringLiteral("Attach images or videos"));
    setAccessibleName(QStringLiteral("Attach images or videos"));
    // Fixed text that doesn't follow maxAttachments or maxAttachmentBytes; a change to those
    // limits has to be repeated here.
    setAccessibleDescription(QStringLiteral("Choose up to five files, 80 megabytes in total."));
    setFixedHeight(FeedbackAttachmentTile::height);
    setCursor(Qt::PointingHandCursor);
    m_indicator->setForegroundRole(QPalette::PlaceholderText);
    // An explicit hide keeps the indicator from appearing, and its timer from starting, when the
    // button itself is shown.
    m_indicator->hide();
}

void FeedbackAttachButton::setReading(bool reading)
{
    if (m_reading == reading)
        return;
    m_reading = reading;
    // Visibility also drives the indicator's timer through its show and hide events. The update()
    // that follows repaints the button with or without the paperclip.
    m_indicator->setVisible(reading);
    update();
}

QSize FeedbackAttachButton::sizeHint() const
{
    return {80, FeedbackAttachmentTile::height};
}

void FeedbackAttachButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const kit::KitShape shape = kit::KitShape::roundedRectangle(tileRadius);
    painter.setOpacity(isEnabled() ? 1 : 0.45);
    kit::fillShape(painter, shape, bounds, primaryAt(this, isDown() ? 0.08 : 0.035));
    QPen dash(primaryAt(this, 0.16), 1);
    // Dash lengths are in units of the pen width, here 1, so dashes are 5 pixels long with gaps of
    // 4.
    dash.setDashPattern({5, 4});
    dash.setMiterLimit(10);
    painter.setPen(dash);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape.insetPath(bounds, 1));

    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QFont caption = feedbackFont(captionPoints);
    const int textHeight = QFontMetrics(caption).height();
    const qreal glyph = 23.0 * logicalDpiY() / 72.0;
    // Centres the symbol, a gap of 5 and the caption as one block. With a 15-pixel caption at 96
    // DPI the block is about 50.7 high, so it starts about 14.7 below the top of an 80-pixel tile.
    const qreal top = bounds.center().y() - (glyph + 5 + textHeight) / 2;
    const QRectF symbol(bounds.center().x() - glyph / 2, top, glyph, glyph);
    if (m_reading) {
        const QSize side = m_indicator->sizeHint();
        // Placed while painting because it is centred on the symbol's rectangle, which is worked
        // out just above. The caption below therefore doesn't move when the two are swapped.
        m_indicator->setGeometry(QRect(QPoint(int(symbol.center().x()) - side.width() / 2,
                                              int(symbol.center().y()) - side.height() / 2),
                                       side));
    } else {
        paintFeedbackSymbol(painter, QStringLiteral("paperclip"), symbol, secondary);
    }
    painter.setFont(caption);
    painter.setPen(secondary);
    painter.drawText(QRectF(bounds.left(), symbol.bottom() + 5, bounds.width(), textHeight),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
}

} // namespace feedback::ui
