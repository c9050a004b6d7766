#include "app/grid/ui/NativeGridView.h"

#include "app/grid/motion/TimingCurve.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace grid::ui {

namespace {

constexpr double headerTitleHeight = 20;

} // namespace

NativeGridView::NativeGridView(platform::Clock &clock, GridImageSource &images,
                               std::shared_ptr<GridThumbnailStore> thumbnails, QWidget *parent)
    : QAbstractScrollArea(parent), m_coordinator(clock), m_images(images), m_thumbnails(std::move(thumbnails))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(40);
    m_coordinator.install(this);
    connect(&m_coordinator, &GridCoordinator::visibleItemsChanged, viewport(), [this] {
        bindVisibleTiles();
        viewport()->update();
    });
    m_groupTimer.setInterval(16);
    connect(&m_groupTimer, &QTimer::timeout, this, [this] {
        const double linear = std::min(double(m_groupClock.elapsed()) / groupAnimationMilliseconds, 1.0);
        const double eased =
            linear >= 1 ? 1 : motion::TimingCurve::named(motion::TimingCurve::Name::easeInEaseOut).value(linear);
        std::function<void(double)> tick = m_groupTick;
        if (linear >= 1)
            stopGroupAnimation();
        if (tick)
            tick(eased);
    });
}

NativeGridView::~NativeGridView()
{
    m_coordinator.stop();
}

void NativeGridView::setInput(const GridInput &input)
{
    m_input = input;
    m_coordinator.update(input);
}

double NativeGridView::displayScale() const
{
    return devicePixelRatioF() > 0 ? devicePixelRatioF() : 2;
}

double NativeGridView::contentWidth() const
{
    return viewport()->width();
}

QRectF NativeGridView::unobscuredViewport() const
{
    return QRectF(0, m_top, viewport()->width(), viewport()->height());
}

void NativeGridView::updateScrollRange()
{
    const double range = std::max(0.0, m_document.height() - viewport()->height());
    m_programmaticScroll = true;
    verticalScrollBar()->setRange(0, int(std::ceil(std::min(range, 2e9))));
    verticalScrollBar()->setPageStep(std::max(1, viewport()->height()));
    verticalScrollBar()->setValue(int(std::lround(std::min(m_top, 2e9))));
    m_programmaticScroll = false;
}

void NativeGridView::scrollTo(double y)
{
    m_top = std::max(0.0, y);
    updateScrollRange();
    bindVisibleTiles();
    viewport()->update();
    m_coordinator.boundsChanged();
}

void NativeGridView::setDocumentSize(QSizeF size)
{
    m_document = size;
    updateScrollRange();
}

void NativeGridView::setGridHidden(bool hidden)
{
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    viewport()->update();
}

void NativeGridView::layoutChanged()
{
    bindVisibleTiles();
    viewport()->update();
}

void NativeGridView::startGroupAnimation(std::function<void(double)> tick)
{
    m_groupTick = std::move(tick);
    m_groupClock.start();
    m_groupTimer.start();
}

void NativeGridView::stopGroupAnimation()
{
    m_groupTimer.stop();
    m_groupTick = nullptr;
}

void NativeGridView::scrollContentsBy(int, int)
{
    if (m_programmaticScroll)
        return;
    m_top = verticalScrollBar()->value();
    m_coordinator.userScrolled();
    bindVisibleTiles();
    viewport()->update();
    m_coordinator.boundsChanged();
}

void NativeGridView::resizeEvent(QResizeEvent *event)
{
    m_coordinator.beginViewportResize();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    m_coordinator.scheduleUpdate();
}

NativeGridView::Tile &NativeGridView::tileFor(qsizetype position)
{
    auto found = m_tiles.find(position);
    if (found != m_tiles.end())
        return *found->second;
    std::unique_ptr<Tile> tile;
    if (!m_spare.empty()) {
        tile = std::move(m_spare.back());
        m_spare.pop_back();
        tile->binding->prepareForReuse();
    } else {
        tile = std::make_unique<Tile>();
        tile->binding = std::make_unique<GridThumbnailBinding>(m_images, m_thumbnails);
        GridThumbnailBinding *binding = tile->binding.get();
        connect(binding, &GridThumbnailBinding::imageChanged, viewport(), [this] { viewport()->update(); });
    }
    tile->position = position;
    return *m_tiles.emplace(position, std::move(tile)).first->second;
}

void NativeGridView::bindVisibleTiles()
{
    const NativeJustifiedLayout &layout = m_coordinator.layout();
    if (!layout.geometry() || !m_input || m_hidden) {
        for (auto &[position, tile] : m_tiles)
            m_spare.push_back(std::move(tile));
        m_tiles.clear();
        return;
    }
    const QRectF visible = unobscuredViewport();
    const double band = visible.height() * prefetchFraction;
    const std::vector<qsizetype> wanted = layout.hits(visible.adjusted(0, -band, 0, band));
    std::unordered_map<qsizetype, std::unique_ptr<Tile>> keep;
    for (qsizetype position : wanted) {
        auto found = m_tiles.find(position);
        if (found != m_tiles.end()) {
            keep.emplace(position, std::move(found->second));
            m_tiles.erase(found);
        }
    }
    for (auto &[position, tile] : m_tiles)
        m_spare.push_back(std::move(tile));
    m_tiles = std::move(keep);

    const GridFrames &frames = *layout.geometry()->frames();
    const model::LibrarySnapshot &snapshot = m_input->session->snapshot();
    const double scale = displayScale();
    for (qsizetype position : wanted) {
        const model::FrameItem *frame = snapshot.byID(frames.id(position));
        const std::optional<QRectF> rect = layout.fullRectAt(position);
        if (!frame || !rect)
            continue;
        tileFor(position).binding->configure(*frame, rect->width(), scale, true, std::nullopt);
    }
}

void NativeGridView::paintTile(QPainter &painter, const GridItemAttributes &item, const QImage &image,
                               const model::FrameItem &frame)
{
    const QRectF full(item.frame.topLeft() - QPointF(0, m_top), item.contentSize);
    const QRectF clip(item.frame.topLeft() - QPointF(0, m_top), item.frame.size());
    const double radius = m_input ? m_input->settings.cornerRadius : GridSettings::defaultCornerRadius;
    painter.save();
    painter.setOpacity(item.alpha);
    QPainterPath rounded;
    rounded.addRoundedRect(full, radius, radius);
    painter.setClipRect(clip);
    painter.setClipPath(rounded, Qt::IntersectClip);
    if (image.isNull())
        painter.fillRect(full, palette().color(QPalette::Midlight));
    else
        painter.drawImage(full, image);
    painter.restore();

    const bool selected = m_input && m_input->session->isSelected(frame.id);
    const GridItemContent content =
        GridItemContent::of(frame, selected, m_input ? m_input->settings.showTimecodes : true);
    if (content.timecode && clip.height() >= full.height()) {
        // The badge: the timecode on a dark pill at the lower right corner.
        QFont font = painter.font();
        font.setPointSizeF(std::max(7.0, font.pointSizeF() - 2));
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const QSizeF text(metrics.horizontalAdvance(*content.timecode), metrics.height());
        const QRectF pill(full.right() - 6 - text.width() - 10, full.bottom() - 6 - text.height() - 2,
                          text.width() + 10, text.height() + 2);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter.setPen(Qt::white);
        painter.drawText(pill, Qt::AlignCenter, *content.timecode);
        painter.restore();
    }
}

void NativeGridView::paintHeader(QPainter &painter, const GridHeaderAttributes &header)
{
    const QList<model::SourceGroup> &groups = m_coordinator.groups();
    if (header.section < 0 || header.section >= groups.size())
        return;
    const model::SourceGroup &group = groups.at(header.section);
    const QRectF frame = header.frame.translated(0, -m_top);
    painter.save();
    QFont title = painter.font();
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(palette().color(QPalette::WindowText));
    // Plain text: titles come from web pages.
    painter.drawText(QRectF(frame.x(), frame.y(), frame.width(), headerTitleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(group.title, Qt::ElideRight, int(frame.width())));
    if (m_input && m_input->settings.showSubtitles) {
        QFont subtitle = painter.font();
        subtitle.setBold(false);
        painter.setFont(subtitle);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(QRectF(frame.x(), frame.y() + headerTitleHeight, frame.width(), frame.height() - headerTitleHeight),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::number(group.frames.size()) + QStringLiteral(" frames"));
    }
    painter.restore();
}

void NativeGridView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    const NativeJustifiedLayout &layout = m_coordinator.layout();
    if (m_hidden || !layout.geometry() || !m_input)
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const NativeJustifiedLayout::Elements elements = layout.elements(unobscuredViewport());
    const GridFrames &frames = *layout.geometry()->frames();
    const model::LibrarySnapshot &snapshot = m_input->session->snapshot();
    for (const GridItemAttributes &item : elements.items) {
        const model::FrameItem *frame = snapshot.byID(frames.id(item.position));
        if (!frame)
            continue;
        const auto tile = m_tiles.find(item.position);
        paintTile(painter, item, tile != m_tiles.end() ? tile->second->binding->image() : QImage(), *frame);
    }
    for (const GridHeaderAttributes &header : elements.headers)
        paintHeader(painter, header);
}

} // namespace grid::ui
