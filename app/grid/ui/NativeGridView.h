#pragma once

#include "app/grid/GridCoordinator.h"
#include "app/grid/GridItemContent.h"
#include "app/grid/GridThumbnailBinding.h"
#include "app/grid/ui/NativeGridHeader.h"
#include "app/grid/ui/NativeGridTile.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace grid::ui {

// The library grid on screen: a scroll area over the grid's document in
// double coordinates. No widget is document-sized; tiles and headers are
// painted from a recycled pool, created only for the visible band and a
// prefetch band around it.
class NativeGridView : public QAbstractScrollArea, public GridViewHost
{
    Q_OBJECT

public:
    static constexpr double prefetchFraction = 0.5; // of the viewport height, above and below
    static constexpr int groupAnimationMilliseconds = 240;

    NativeGridView(platform::Clock &clock, GridImageSource &images, std::shared_ptr<GridThumbnailStore> thumbnails,
                   HeaderIconSource &icons, QWidget *parent = nullptr);
    ~NativeGridView() override;

    GridCoordinator &coordinator() { return m_coordinator; }
    void setInput(const GridInput &input);
    double displayScale() const;
    // Tiles alive in the pool (visible and prefetched).
    std::size_t tileCount() const { return m_tiles.size(); }
    // The tile and header painted for a position or section, when one is alive.
    const NativeGridTile *tileAt(qsizetype position) const;
    const NativeGridHeader *headerAt(qsizetype section) const;
    // The frame and the group sections under a point of the viewport.
    std::optional<qsizetype> headerSectionAt(QPointF viewportPoint) const;

    // Collapses or expands a group; set by the grid's owner.
    std::function<void(const QString &groupID)> toggleGroup;
    // Whether headers and tiles take clicks now; set by the grid's owner.
    std::function<bool()> acceptsInteraction = [] { return true; };

    // GridViewHost
    double contentWidth() const override;
    QRectF unobscuredViewport() const override;
    void scrollTo(double y) override;
    QSizeF documentSize() const override { return m_document; }
    void setDocumentSize(QSizeF size) override;
    void setGridHidden(bool hidden) override;
    void layoutChanged() override;
    void startGroupAnimation(std::function<void(double)> tick) override;
    void stopGroupAnimation() override;

protected:
    bool viewportEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Tile
    {
        std::unique_ptr<GridThumbnailBinding> binding;
        NativeGridTile tile;
        qsizetype position = -1;
    };

    void updateScrollRange();
    void bindVisibleTiles();
    Tile &tileFor(qsizetype position);
    void configureTile(Tile &tile, const model::FrameItem &frame, const QRectF &rect);
    void bindVisibleHeaders(const QRectF &band);
    NativeGridHeader &headerFor(qsizetype section);
    void configureHeader(NativeGridHeader &header, const model::SourceGroup &group);

    GridCoordinator m_coordinator;
    GridImageSource &m_images;
    HeaderIconSource &m_icons;
    std::shared_ptr<GridThumbnailStore> m_thumbnails;
    std::optional<GridInput> m_input;
    double m_top = 0;
    QSizeF m_document;
    bool m_programmaticScroll = false;
    bool m_hidden = false;
    std::unordered_map<qsizetype, std::unique_ptr<Tile>> m_tiles;
    std::vector<std::unique_ptr<Tile>> m_spare;
    std::unordered_map<qsizetype, std::unique_ptr<NativeGridHeader>> m_headers;
    std::vector<std::unique_ptr<NativeGridHeader>> m_spareHeaders;
    QTimer m_groupTimer;
    QElapsedTimer m_groupClock;
    std::function<void(double)> m_groupTick;
};

} // namespace grid::ui
