#pragma once

#include "app/grid/GridController.h"
#include "app/grid/GridCoordinator.h"
#include "app/grid/GridHighlightFade.h"
#include "app/grid/GridItemContent.h"
#include "app/grid/GridThumbnailBinding.h"
#include "app/grid/ui/LoggedGridActions.h"
#include "app/grid/ui/GridPaneSplit.h"
#include "app/grid/ui/NativeGridHeader.h"
#include "app/grid/ui/NativeGridTile.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace grid::ui {

// Where a drag out of the grid and its context menu go; for absent ones the
// view only logs them (LoggedGridActions.h).
struct GridActions
{
    GridFileDrag *drag = nullptr;
    GridContextMenu *menu = nullptr;
};

// The library grid on screen: a scroll area over the grid's document in
// double coordinates. No widget is document-sized; tiles and headers are
// painted from a recycled pool, created only for the visible band and a
// prefetch band around it. Pointer, keys and pinch go through the grid's
// controller; selection, focus, hover and the marquee are drawn from it.
class NativeGridView : public QAbstractScrollArea, public GridViewHost, public GridInteractionHost
{
    Q_OBJECT

public:
    static constexpr double prefetchFraction = 0.5; // of the viewport height, above and below
    static constexpr int groupAnimationMilliseconds = 240;
    static constexpr double fadeSeconds = 0.3;

    NativeGridView(platform::Clock &clock, GridImageSource &images, std::shared_ptr<GridThumbnailStore> thumbnails,
                   HeaderIconSource &icons, GridActions actions = {}, QWidget *parent = nullptr);
    ~NativeGridView() override;

    GridCoordinator &coordinator() { return m_coordinator; }
    const GridCoordinator &coordinator() const { return m_coordinator; }
    GridController &controller() { return *m_controller; }
    void setInput(const GridInput &input);
    // What input acts on: the library session and the window's callbacks; none takes no input.
    void setInteractionInput(std::optional<GridInteractionInput> input);
    double displayScale() const;
    // Tiles alive in the pool (visible and prefetched).
    std::size_t tileCount() const { return m_tiles.size(); }
    // Tile images composed on worker threads so far.
    int compositions() const { return m_compositions; }
    // The tile and header painted for a position or section, when one is alive.
    const NativeGridTile *tileAt(qsizetype position) const;
    const NativeGridHeader *headerAt(qsizetype section) const;
    // The whole grid's drawn opacity: 0 hidden, 1 shown, between while it fades.
    double gridOpacity() const { return m_gridOpacity; }
    // The group highlight's drawn opacity: it fades in and out over 0.12 s.
    double highlightOpacity() const { return m_highlight.opacity(); }
    // The frame and the group sections under a point of the viewport.
    std::optional<qsizetype> headerSectionAt(QPointF viewportPoint) const;

    // A tile or a header as assistive technology sees it.
    struct AccessibleElement
    {
        enum class Kind { tile, header };
        Kind kind = Kind::tile;
        // The frame's or the group's id.
        QString id;
        QString label;
        QString value;
        // Where it is drawn, in the viewport.
        QRectF rect;
        bool selected = false;
        bool focused = false;
        bool enabled = true;
        bool onScreen = false;
        // Headers: the group is collapsed.
        bool collapsed = false;
    };
    // The pooled tiles and headers in reading order.
    std::vector<AccessibleElement> accessibleElements() const;
    std::optional<AccessibleElement> accessibleElement(AccessibleElement::Kind kind, const QString &id) const;
    // A tile opens like a click, a header collapses or expands its group;
    // false when the element takes no press now.
    bool pressAccessible(AccessibleElement::Kind kind, const QString &id);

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
    std::optional<double> gridLayoutWidth() const override;
    bool gridResizeAnimationAllowed() const override;
    bool dividerDragging() const override;

    void setPaneSplit(GridPaneSplit split) { m_paneSplit = std::move(split); }
    // The user began dragging the inspector's divider.
    void inspectorDirectResizeBegan();

    std::vector<GridVisibleItem> movingItems() const override;
    std::vector<GridVisibleHeader> movingHeaders() const override;

    // GridInteractionHost
    std::vector<GridTileState> visibleTiles() const override;
    std::vector<GridHeaderState> visibleHeaders() const override;
    QRectF documentToWindow(const QRectF &rect) const override;
    QRectF documentToPreview(const QRectF &rect) const override;
    void setHandoffHidden(const QString &frameID, bool hidden, double alpha) override;
    void focusGrid() override;

public Q_SLOTS:
    // The window's Select All command, sent to the focused widget.
    void selectAll();

protected:
    bool viewportEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Tile
    {
        std::unique_ptr<GridThumbnailBinding> binding;
        NativeGridTile tile;
        // Where the tile's content is drawn while it moves.
        std::shared_ptr<GridTileMotion> motion;
        qsizetype position = -1;
        // The composition asked of a worker and not yet back.
        std::optional<NativeGridTile::ComposeKey> requested;
        QString accessibilityLabel;
        QString accessibilityValue;
    };
    struct Header
    {
        explicit Header(HeaderIconSource &icons, motion::MotionEngine &engine)
            : view(icons), motion(std::make_shared<GridHeaderMotion>(engine))
        {
        }
        NativeGridHeader view;
        std::shared_ptr<GridHeaderMotion> motion;
    };

    void updateScrollRange();
    void bindVisibleTiles();
    Tile &tileFor(qsizetype position, std::unique_ptr<Tile> kept);
    GridVisibleItem visibleItem(const Tile &tile) const;
    // The pooled tiles in drawing order: by elevation, then by position.
    std::vector<Tile *> drawingOrder();
    void configureTile(Tile &tile, const model::FrameItem &frame, const QRectF &rect);
    // Lays a tile out for its current place and asks for its composed image.
    void prepareTile(Tile &tile);
    void tileImageChanged(Tile &tile);
    void requestCompose(Tile &tile);
    void composed(const NativeGridTile::ComposeKey &key, const QImage &image);
    void bindVisibleHeaders(const QRectF &band);
    Header &headerFor(qsizetype section);
    void configureHeader(NativeGridHeader &header, const model::SourceGroup &group);
    std::optional<GridPointerEvent> pointerEvent(const QMouseEvent &event) const;
    void paintHighlight(QPainter &painter, const QPalette &colours) const;
    void paintMarquee(QPainter &painter, const QPalette &colours) const;
    void paintTile(QPainter &painter, Tile &tile, const QString &id, const QPalette &colours, double scale);
    void paintRemovals(QPainter &painter) const;
    void motionFrame();
    void announceFocus();
    void highlightChanged();
    void fadeStep();

    platform::Clock &m_clock;
    GridCoordinator m_coordinator;
    int m_clickCount = 1;
    bool m_headerPress = false;
    // Tiles the viewer grows out of: their drawn opacity until the hand-back.
    QHash<QString, double> m_handoff;
    int m_compositions = 0;
    // Where compositions finished on workers are posted; emptied when the view goes.
    struct ComposeInbox
    {
        std::mutex mutex;
        NativeGridView *view = nullptr;
    };
    std::shared_ptr<ComposeInbox> m_composeInbox = std::make_shared<ComposeInbox>();
    GridImageSource &m_images;
    HeaderIconSource &m_icons;
    std::shared_ptr<GridThumbnailStore> m_thumbnails;
    std::optional<GridInput> m_input;
    double m_top = 0;
    QSizeF m_document;
    bool m_programmaticScroll = false;
    bool m_hidden = false;
    bool m_visibilitySet = false;
    double m_gridOpacity = 1;
    struct Fade
    {
        double from = 0;
        double to = 1;
        std::chrono::steady_clock::time_point start;
    };
    std::optional<Fade> m_fade;
    QTimer m_fadeTimer;
    std::unordered_map<qsizetype, std::unique_ptr<Tile>> m_tiles;
    std::vector<std::unique_ptr<Tile>> m_spare;
    std::unordered_map<qsizetype, std::unique_ptr<Header>> m_headers;
    std::vector<std::unique_ptr<Header>> m_spareHeaders;
    // The group highlight: its frame and its fading opacity.
    GridHighlightFade m_highlight{m_coordinator.motion().engine()};
    std::optional<QString> m_announcedFocus;
    QTimer m_groupTimer;
    QElapsedTimer m_groupClock;
    std::function<void(double)> m_groupTick;
    LoggedFileDrag m_loggedDrag;
    LoggedContextMenu m_loggedMenu;
    std::unique_ptr<GridController> m_controller;
    GridClickCounter m_clicks;
    GridPaneSplit m_paneSplit;
};

} // namespace grid::ui
