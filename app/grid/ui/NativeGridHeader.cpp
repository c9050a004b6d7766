/*
 * Holds the content of one group header, loads its icon and paints it. configure() compares the
 * new content with the old and restarts the icon load only if the group or its icon addresses
 * changed. Loads run while the header is on screen and are cancelled when it leaves, is reused or
 * is destroyed. A generation number, raised by each cancellation, lets a late answer recognise
 * that it is no longer wanted. Until an image arrives, a drawn placeholder takes its place.
 */
#include "app/grid/ui/NativeGridHeader.h"

#include "app/images/FaviconStore.h"
#include "app/model/NumberText.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace grid::ui {

namespace {

void drawChevron(QPainter &painter, const QRectF &frame, bool collapsed, const QColor &colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = frame.center();
    // The middle point sets the direction: 2 to the right of the centre when collapsed, 2 below it
    // when expanded.
    if (collapsed)
        painter.drawPolyline(QPolygonF({c + QPointF(-2, -4), c + QPointF(2, 0), c + QPointF(-2, 4)}));
    else
        painter.drawPolyline(QPolygonF({c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)}));
    painter.restore();
}

void drawPlaceholder(QPainter &painter, const QRectF &frame, NativeGridHeader::Placeholder placeholder,
                     const QColor &colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.3));
    painter.setBrush(Qt::NoBrush);
    // A frame of 16 by 16 leaves a box of 12 by 12. The photo stack then draws two cards of 9 by
    // 8, the outlined one at the top right and the filled one 4 lower at the left, over it.
    // Placeholder::none draws nothing.
    const QRectF box = frame.adjusted(2, 2, -2, -2);
    if (placeholder == NativeGridHeader::Placeholder::globe) {
        painter.drawEllipse(box);
        painter.drawEllipse(QRectF(box.center().x() - box.width() / 4, box.top(), box.width() / 2, box.height()));
        painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
    } else if (placeholder == NativeGridHeader::Placeholder::photoStack) {
        painter.drawRoundedRect(QRectF(box.left() + 3, box.top(), box.width() - 3, box.height() - 4), 2, 2);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(box.left(), box.top() + 4, box.width() - 3, box.height() - 4), 2, 2);
    }
    painter.restore();
}

} // namespace

NativeGridHeader::NativeGridHeader(HeaderIconSource &icons, QObject *parent) : QObject(parent), m_icons(icons)
{
    // Rounded up so that the text fits its line and the subtitle starts at a whole coordinate:
    // 16.3 becomes 17, which puts the subtitle at 19.
    m_titleLineHeight = std::ceil(QFontMetricsF(titleFont()).height());
    m_subtitleLineHeight = std::ceil(QFontMetricsF(subtitleFont()).height());
}

NativeGridHeader::~NativeGridHeader()
{
    cancelFavicon();
}

QFont NativeGridHeader::titleFont()
{
    QFont font = QGuiApplication::font();
    font.setWeight(QFont::Medium);
    return font;
}

QFont NativeGridHeader::subtitleFont()
{
    QFont font = QGuiApplication::font();
    // A 13 point font gives 12. The lower bound also covers fonts sized in pixels, for which
    // pointSizeF() returns -1.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() * 12.0 / 13.0));
    return font;
}

void NativeGridHeader::setFrame(const QRectF &frame)
{
    m_frame = frame;
}

QRectF NativeGridHeader::titleFrame() const
{
    // Relative to the header's own corner; paint() moves it into place. A header narrower than the
    // inset gets width 0, not a negative one.
    return {textInset, 0, std::max(m_frame.width() - textInset, 0.0), m_titleLineHeight};
}

QRectF NativeGridHeader::subtitleFrame() const
{
    return {textInset, m_titleLineHeight + 2, std::max(m_frame.width() - textInset, 0.0), m_subtitleLineHeight};
}

QString NativeGridHeader::subtitleText() const
{
    return m_contentKey ? model::countedNoun(m_contentKey->count, QStringLiteral("frame"), QStringLiteral("frames"))
                        : QString();
}

void NativeGridHeader::configure(const model::SourceGroup &group, const model::FrameItem *firstFrame, bool collapsed,
                                 bool subtitles, bool reducedMotion, std::function<void()> action)
{
    // Replaced before the early return below, since a new action must take effect even when the
    // content is the same. An empty one becomes a function that does nothing, because calling an
    // empty std::function throws.
    m_pressAction = action ? std::move(action) : std::function<void()>([] {});
    ContentKey key;
    key.id = group.id;
    key.title = group.title;
    key.count = group.frames.size();
    if (firstFrame) {
        if (firstFrame->faviconURL)
            key.favicon = firstFrame->faviconURL->toQUrl();
        if (firstFrame->sourceURL)
            key.source = firstFrame->sourceURL->toQUrl();
    }
    key.collapsed = collapsed;
    key.subtitles = subtitles;
    key.reducedMotion = reducedMotion;
    if (m_contentKey && *m_contentKey == key)
        return;
    // The key is copied, not moved, as it is still read below; the old one shows which parts
    // changed.
    const std::optional<ContentKey> previous = std::exchange(m_contentKey, key);
    m_accessibilityLabel = key.title + QStringLiteral(", ")
        + model::countedNoun(key.count, QStringLiteral("frame"), QStringLiteral("frames")) + QStringLiteral(", ")
        + (collapsed ? QStringLiteral("collapsed") : QStringLiteral("expanded"));
    // Collapsing, a new count or a new title leaves the icon and a running load alone.
    if (!(previous && previous->id == key.id && previous->favicon == key.favicon && previous->source == key.source)) {
        // Cancelling and clearing the loaded flag must come before the new load, which returns
        // early while either the task or the flag is set.
        cancelFavicon();
        m_faviconLoaded = false;
        m_icon = QImage();
        m_placeholder = key.id.startsWith(QLatin1String("imported")) ? Placeholder::photoStack : Placeholder::globe;
        loadFaviconIfNeeded();
    }
    if (!previous || previous->collapsed != key.collapsed)
        m_chevronCollapsed = key.collapsed;
}

void NativeGridHeader::prepareForReuse()
{
    cancelFavicon();
    m_faviconLoaded = false;
    // Without a key the next configure() treats everything as changed, even for the same group.
    m_contentKey.reset();
    m_pressAction = [] {};
    m_icon = QImage();
    m_placeholder = Placeholder::none;
    m_chevronCollapsed = true;
    m_accessibilityLabel.clear();
}

void NativeGridHeader::setOnScreen(bool onScreen)
{
    if (m_onScreen == onScreen)
        return;
    m_onScreen = onScreen;
    // An icon already loaded is kept while off screen and not fetched again; a load that was cut
    // short starts over.
    if (onScreen)
        loadFaviconIfNeeded();
    else
        cancelFavicon();
}

void NativeGridHeader::activate()
{
    if (enabled)
        m_pressAction();
}

void NativeGridHeader::cancelFavicon()
{
    if (m_faviconTask) {
        m_faviconTask->request_stop();
        m_faviconTask.reset();
    }
    // Raised even when no task is running. A load begun at generation 4 finds 5 when it resumes
    // and drops its result.
    ++m_faviconGeneration;
}

void NativeGridHeader::loadFaviconIfNeeded()
{
    if (!m_onScreen || m_faviconTask || m_faviconLoaded || !m_contentKey)
        return;
    const QList<QUrl> candidates = images::FaviconStore::candidates(m_contentKey->favicon, m_contentKey->source);
    if (candidates.isEmpty()) {
        // Having nothing to try counts as loaded, so that coming back on screen does not repeat
        // the search.
        m_faviconLoaded = true;
        return;
    }
    // Set before the coroutine is called: it starts at once and may finish before returning, and
    // then it clears this member itself.
    m_faviconTask = std::make_shared<std::stop_source>();
    ++m_faviconLoadsStarted;
    loadFavicon(candidates, m_faviconGeneration, m_contentKey->id, m_faviconTask);
}

QCoro::Task<void> NativeGridHeader::loadFavicon(QList<QUrl> candidates, int generation, QString groupID,
                                               std::shared_ptr<std::stop_source> stop)
{
    // The header can be destroyed during the wait, so after it members are reached through this
    // pointer. The arguments are held by value and stay alive with the coroutine.
    QPointer<NativeGridHeader> self(this);
    QCoro::Task<std::optional<QImage>> loading = m_icons.icon(std::move(candidates), stop->get_token());
    const std::optional<QImage> image = co_await std::move(loading);
    // The order matters: self is tested before anything is read through it, and the key before its
    // id.
    if (stop->stop_requested() || !self || self->m_faviconGeneration != generation || !self->m_contentKey
        || self->m_contentKey->id != groupID)
        co_return;
    self->m_faviconTask.reset();
    // A failed load is marked as loaded too. The placeholder stays, and no new attempt is made
    // until the icon's addresses or the group change, or the header is reused.
    self->m_faviconLoaded = true;
    if (image && !image->isNull()) {
        self->m_icon = *image;
        Q_EMIT self->changed();
    }
}

void NativeGridHeader::paint(QPainter &painter, QPointF origin, const QPalette &palette) const
{
    if (!m_contentKey || m_frame.isEmpty())
        return;
    const QPointF at = m_frame.topLeft() + origin;
    painter.save();
    // Intersected with the painter's existing clip, so a header cannot draw outside the area its
    // caller set; restore() at the end brings that clip back.
    painter.setClipRect(QRectF(at, m_frame.size()), Qt::IntersectClip);
    const QColor label = palette.color(QPalette::WindowText);
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    drawChevron(painter, chevronFrame().translated(at), m_chevronCollapsed, label);
    const QRectF iconBox = iconFrame().translated(at);
    if (!m_icon.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image keeps its proportions and is centred: 32 by 16 in a box of 16 by 16 becomes 16
        // by 8, with 4 free above and below.
        const QSizeF fitted = QSizeF(m_icon.size()).scaled(iconBox.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(iconBox.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), m_icon);
    } else {
        drawPlaceholder(painter, iconBox, m_placeholder, secondary);
    }
    // Plain text: titles come from web pages.
    const QRectF title = titleFrame().translated(at);
    painter.setFont(titleFont());
    painter.setPen(label);
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(titleFont()).elidedText(m_contentKey->title, Qt::ElideRight, title.width()));
    if (!subtitleHidden()) {
        const QRectF subtitle = subtitleFrame().translated(at);
        painter.setFont(subtitleFont());
        painter.setPen(secondary);
        painter.drawText(subtitle, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(subtitleFont()).elidedText(subtitleText(), Qt::ElideRight, subtitle.width()));
    }
    painter.restore();
}

} // namespace grid::ui
