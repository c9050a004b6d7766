#include "app/viewer/ui/FilmstripView.h"

#include "app/grid/GridItemContent.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace viewer::ui {

FilmstripView::FilmstripView(grid::GridImageSource &source, std::shared_ptr<grid::GridThumbnailStore> store,
                             QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_source(source)
    , m_store(std::move(store))
{
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setFixedHeight(int(FilmstripLayout::height) + horizontalScrollBar()->sizeHint().height());
}

FilmstripView::~FilmstripView()
{
    stop();
}

double FilmstripView::offset() const
{
    return horizontalScrollBar()->value();
}

void FilmstripView::update(const model::LibrarySnapshot &snapshot, const std::optional<QString> &previewID)
{
    bool reveal = false;
    if (!m_revision || *m_revision != snapshot.geometryRevision()) {
        m_revision = snapshot.geometryRevision();
        m_frames = snapshot.navigation();
        std::vector<std::pair<double, double>> sizes;
        sizes.reserve(std::size_t(m_frames.size()));
        for (const model::FrameItem &frame : m_frames)
            sizes.emplace_back(frame.pixelWidth, frame.pixelHeight);
        m_layout.configureFromSizes(sizes);
        stop();
        ++m_reloads;
        updateRange();
        reveal = true;
    } else {
        reveal = m_selectedID != previewID;
    }
    if (reveal) {
        m_selectedID = previewID;
        m_selectionRevealPending = true;
    }
    m_selectedPosition = m_selectedID ? snapshot.navigationPosition(*m_selectedID) : std::nullopt;
    // Painted cells follow this snapshot (favourite marks and the like) without a reload.
    m_snapshot = snapshot;
    revealSelectionIfNeeded();
    viewport()->update();
}

void FilmstripView::stop()
{
    for (auto &[index, cell] : m_cells)
        cell.binding->cancel();
    m_cells.clear();
}

void FilmstripView::updateRange()
{
    QScrollBar *bar = horizontalScrollBar();
    const int width = viewport()->width();
    bar->setRange(0, std::max(0, int(std::ceil(m_layout.width())) - width));
    bar->setPageStep(std::max(width, 1));
    bar->setSingleStep(int(FilmstripLayout::itemHeight));
}

void FilmstripView::revealSelectionIfNeeded()
{
    const double visibleWidth = viewport()->width();
    if (!m_selectionRevealPending || !m_selectedPosition || *m_selectedPosition < 0
        || std::size_t(*m_selectedPosition) >= m_layout.rects().size() || !(visibleWidth > 0))
        return;
    m_selectionRevealPending = false;
    horizontalScrollBar()->setValue(int(std::lround(m_layout.revealOffset(std::size_t(*m_selectedPosition), visibleWidth))));
}

void FilmstripView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
    m_selectionRevealPending = true;
    revealSelectionIfNeeded();
}

void FilmstripView::scrollContentsBy(int, int)
{
    viewport()->update();
}

FilmstripView::Cell &FilmstripView::cell(std::size_t index)
{
    auto it = m_cells.find(index);
    if (it != m_cells.end())
        return it->second;
    Cell &made = m_cells[index];
    const model::FrameItem &frame = m_frames.at(qsizetype(index));
    made.binding = std::make_unique<grid::GridThumbnailBinding>(m_source, m_store);
    made.binding->imageReady = [this] { viewport()->update(); };
    const std::optional<QImage> placeholder = m_store ? m_store->thumbnail(frame.id) : std::nullopt;
    made.binding->configure(frame, m_layout.rects()[index].width(), devicePixelRatioF(),
                            canReadOriginal ? canReadOriginal(frame) : false, placeholder);
    made.tile.press = [this, id = frame.id] {
        if (navigate)
            navigate(id);
    };
    return made;
}

void FilmstripView::dropCellsOutside(std::size_t first, std::size_t last)
{
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (it->first < first || it->first >= last) {
            it->second.binding->cancel();
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
}

void FilmstripView::paintEvent(QPaintEvent *)
{
    const double x = offset();
    const auto [first, last] = m_layout.visibleRange(QRectF(x, 0, viewport()->width(), FilmstripLayout::height));
    dropCellsOutside(first, last);
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = first; i < last; ++i) {
        Cell &item = cell(i);
        const QRectF rect = m_layout.rects()[i];
        const model::FrameItem &listed = m_frames.at(qsizetype(i));
        const model::FrameItem *current = m_snapshot.byID(listed.id);
        const model::FrameItem &frame = current ? *current : listed;
        const bool selected = m_selectedID && frame.id == *m_selectedID;
        const grid::GridItemContent content = grid::GridItemContent::of(frame, selected, showTimecodes);
        const QString symbol = grid::GridItemContent::symbolName(content.badge);
        item.tile.badge = symbol.isEmpty() ? std::nullopt : std::optional<QString>(symbol);
        item.tile.setTimecode(content.timecode);
        item.tile.image = item.binding->image();
        item.tile.selected = selected;
        item.tile.layout(rect.size(), palette(), devicePixelRatioF());
        item.tile.paint(painter, rect.topLeft() - QPointF(x, 0));
    }
}

void FilmstripView::mousePressEvent(QMouseEvent *event)
{
    m_down = event->position() + QPointF(offset(), 0);
    event->accept();
}

void FilmstripView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPointF point = event->position() + QPointF(offset(), 0);
    const std::optional<QPointF> down = std::exchange(m_down, std::nullopt);
    event->accept();
    if (!down || QLineF(*down, point).length() >= clickTolerance)
        return;
    const auto index = m_layout.index(point);
    if (index && qsizetype(*index) < m_frames.size() && navigate)
        navigate(m_frames.at(qsizetype(*index)).id);
}

} // namespace viewer::ui
