#include "app/grid/ui/NativeGridView.h"

#include "app/grid/motion/TimingCurve.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace grid::ui {

NativeGridView::NativeGridView(platform::Clock &clock, GridImageSource &images,
                               std::shared_ptr<GridThumbnailStore> thumbnails, HeaderIconSource &icons,
                               QWidget *parent)
    : QAbstractScrollArea(parent), m_coordinator(clock), m_images(images), m_icons(icons),
      m_thumbnails(std::move(thumbnails))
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

const NativeGridTile *NativeGridView::tileAt(qsizetype position) const
{
    const auto found = m_tiles.find(position);
    return found != m_tiles.end() ? &found->second->tile : nullptr;
}

const NativeGridHeader *NativeGridView::headerAt(qsizetype section) const
{
    const auto found = m_headers.find(section);
    return found != m_headers.end() ? found->second.get() : nullptr;
}

void NativeGridView::bindVisibleTiles()
{
    const NativeJustifiedLayout &layout = m_coordinator.layout();
    if (!layout.geometry() || !m_input || m_hidden) {
        for (auto &[position, tile] : m_tiles)
            m_spare.push_back(std::move(tile));
        m_tiles.clear();
        bindVisibleHeaders(QRectF());
        return;
    }
    const QRectF visible = unobscuredViewport();
    const double band = visible.height() * prefetchFraction;
    const QRectF wantedBand = visible.adjusted(0, -band, 0, band);
    const std::vector<qsizetype> wanted = layout.hits(wantedBand);
    std::unordered_map<qsizetype, std::unique_ptr<Tile>> keep;
    for (qsizetype position : wanted) {
        auto found = m_tiles.find(position);
        if (found != m_tiles.end()) {
            keep.emplace(position, std::move(found->second));
            m_tiles.erase(found);
        }
    }
    for (auto &[position, tile] : m_tiles) {
        tile->tile.prepareForReuse();
        m_spare.push_back(std::move(tile));
    }
    m_tiles = std::move(keep);

    const GridFrames &frames = *layout.geometry()->frames();
    const model::LibrarySnapshot &snapshot = m_input->session->snapshot();
    for (qsizetype position : wanted) {
        const model::FrameItem *frame = snapshot.byID(frames.id(position));
        const std::optional<QRectF> rect = layout.fullRectAt(position);
        if (!frame || !rect)
            continue;
        configureTile(tileFor(position), *frame, *rect);
    }
    bindVisibleHeaders(wantedBand);
}

void NativeGridView::configureTile(Tile &tile, const model::FrameItem &frame, const QRectF &rect)
{
    tile.binding->configure(frame, rect.width(), displayScale(), true, std::nullopt);
    const GridSession &session = *m_input->session;
    const bool selected = session.isSelected(frame.id);
    const GridItemContent content = GridItemContent::of(frame, selected, m_input->settings.showTimecodes);
    NativeGridTile &look = tile.tile;
    look.radius = m_input->settings.cornerRadius;
    look.contentSize = rect.size();
    look.selected = selected;
    look.focused = session.focusedID() == frame.id;
    look.interactionEnabled = m_input->interactionEnabled;
    const QString symbol = GridItemContent::symbolName(content.badge);
    look.badge = symbol.isEmpty() ? std::nullopt : std::optional<QString>(symbol);
    look.setTimecode(content.timecode);
}

NativeGridHeader &NativeGridView::headerFor(qsizetype section)
{
    auto found = m_headers.find(section);
    if (found != m_headers.end())
        return *found->second;
    std::unique_ptr<NativeGridHeader> header;
    if (!m_spareHeaders.empty()) {
        header = std::move(m_spareHeaders.back());
        m_spareHeaders.pop_back();
    } else {
        header = std::make_unique<NativeGridHeader>(m_icons);
        connect(header.get(), &NativeGridHeader::changed, viewport(), [this] { viewport()->update(); });
    }
    return *m_headers.emplace(section, std::move(header)).first->second;
}

void NativeGridView::bindVisibleHeaders(const QRectF &band)
{
    const NativeJustifiedLayout &layout = m_coordinator.layout();
    std::vector<GridHeaderAttributes> wanted;
    if (!band.isEmpty() && layout.geometry())
        wanted = layout.elements(band).headers;
    std::unordered_map<qsizetype, std::unique_ptr<NativeGridHeader>> keep;
    for (const GridHeaderAttributes &attributes : wanted) {
        auto found = m_headers.find(attributes.section);
        if (found != m_headers.end()) {
            keep.emplace(attributes.section, std::move(found->second));
            m_headers.erase(found);
        }
    }
    for (auto &[section, header] : m_headers) {
        header->setOnScreen(false);
        header->prepareForReuse();
        m_spareHeaders.push_back(std::move(header));
    }
    m_headers = std::move(keep);
    const QList<model::SourceGroup> &groups = m_coordinator.groups();
    for (const GridHeaderAttributes &attributes : wanted) {
        if (attributes.section < 0 || attributes.section >= groups.size())
            continue;
        NativeGridHeader &header = headerFor(attributes.section);
        header.setFrame(attributes.frame);
        configureHeader(header, groups.at(attributes.section));
        header.setOnScreen(true);
    }
}

void NativeGridView::configureHeader(NativeGridHeader &header, const model::SourceGroup &group)
{
    header.enabled = m_input && m_input->interactionEnabled && acceptsInteraction();
    const bool collapsed = m_input && m_input->session->collapsed().contains(group.id);
    const bool subtitles = m_input && m_input->settings.showSubtitles;
    const bool reducedMotion = m_input && (m_input->settings.reducedMotion || m_input->reducedMotion);
    const model::FrameItem *first = group.frames.isEmpty() ? nullptr : &group.frames.first();
    QPointer<NativeGridView> self(this);
    header.configure(group, first, collapsed, subtitles, reducedMotion, [self, id = group.id] {
        if (!self || !self->m_input || !self->m_input->interactionEnabled || !self->acceptsInteraction())
            return;
        if (self->toggleGroup)
            self->toggleGroup(id);
    });
}

std::optional<qsizetype> NativeGridView::headerSectionAt(QPointF viewportPoint) const
{
    const QPointF document = viewportPoint + QPointF(0, m_top);
    for (const auto &[section, header] : m_headers)
        if (header->frame().contains(document))
            return section;
    return std::nullopt;
}

void NativeGridView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (const std::optional<qsizetype> section = headerSectionAt(event->position())) {
            m_headers.at(*section)->activate();
            event->accept();
            return;
        }
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

bool NativeGridView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QPointF document = QPointF(help->pos()) + QPointF(0, m_top);
        const NativeJustifiedLayout &layout = m_coordinator.layout();
        if (layout.geometry()) {
            for (const qsizetype position : layout.hits(QRectF(document, QSizeF(1, 1)))) {
                const auto tile = m_tiles.find(position);
                const std::optional<GridItemAttributes> item = layout.attributes(position);
                if (tile == m_tiles.end() || !item)
                    continue;
                const NativeTimecodeBadge &badge = tile->second->tile.timeBadge();
                if (!badge.isHidden() && badge.frame().translated(item->frame.topLeft()).contains(document)) {
                    // Plain text, never guessed as rich text.
                    QToolTip::showText(help->globalPos(), badge.toolTip().toHtmlEscaped(), viewport());
                    return true;
                }
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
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
    const QPalette colours = palette();
    const double scale = displayScale();
    for (const GridItemAttributes &item : elements.items) {
        const auto found = m_tiles.find(item.position);
        if (found == m_tiles.end())
            continue;
        NativeGridTile &tile = found->second->tile;
        tile.image = found->second->binding->image();
        tile.contentSize = item.contentSize;
        tile.layout(item.frame.size(), colours, scale);
        painter.setOpacity(item.alpha);
        tile.paint(painter, item.frame.topLeft() - QPointF(0, m_top));
    }
    painter.setOpacity(1);
    for (const GridHeaderAttributes &attributes : elements.headers) {
        const auto found = m_headers.find(attributes.section);
        if (found == m_headers.end())
            continue;
        found->second->setFrame(attributes.frame);
        found->second->paint(painter, QPointF(0, -m_top), colours);
    }
}

} // namespace grid::ui
