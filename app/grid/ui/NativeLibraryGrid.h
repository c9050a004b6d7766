#pragma once

#include "app/grid/GridCoordinator.h"
#include "app/grid/GridInteraction.h"
#include "app/grid/GridPointerInput.h"
#include "app/grid/ui/GridPaneSplit.h"
#include "app/grid/ui/NativeGridHeader.h"

#include <QWidget>

#include <memory>

namespace library {
class LibrarySession;
}
namespace images {
class FaviconStore;
class ImagePipeline;
}
namespace platform {
class Clock;
}
namespace preferences {
class Preferences;
}

namespace grid {
class LibrarySessionGrid;
class PipelineImageSource;
}

namespace grid::ui {

class NativeGridView;

// Site icons from the favicon store.
class FaviconIconSource final : public HeaderIconSource
{
public:
    explicit FaviconIconSource(images::FaviconStore &store) : m_store(store) {}
    QCoro::Task<std::optional<QImage>> icon(QList<QUrl> candidates, std::stop_token token) override;

private:
    images::FaviconStore &m_store;
};

// What the grid reads images and time from; an absent one is the shared one.
struct GridServices
{
    images::ImagePipeline *pipeline = nullptr;
    images::FaviconStore *favicons = nullptr;
    platform::Clock *clock = nullptr;
    // The frame actions of drags and the context menu; absent: only logged.
    GridFileDrag *drag = nullptr;
    GridContextMenu *menu = nullptr;
};

// The library's thumbnail grid in a window: feeds a grid view from the library
// session and the preferences, again whenever any of what it shows changes,
// and writes the group collapse back to the session.
class NativeLibraryGrid : public QWidget
{
    Q_OBJECT

public:
    // Without preferences the grid uses its default settings. Absent services are the shared ones.
    NativeLibraryGrid(library::LibrarySession &session, preferences::Preferences *preferences, GridServices services = {},
                      QWidget *parent = nullptr);
    ~NativeLibraryGrid() override;

    NativeGridView &view() const { return *m_view; }
    // The inputs of the next update, as read from the session and the preferences now.
    GridInput input() const;
    // What pointer and keys act on, as read now.
    GridInteractionInput interactionInput() const;

    // The viewer's side of a hand-off, set by the window that places a viewer
    // over the grid.
    struct ViewerHooks
    {
        std::function<bool(const std::optional<QImage> &, const QRectF &)> onOpen;
        std::function<void(const QString &)> onInterruptClose;
        std::function<bool()> canInterruptPreview;
    };
    void setViewerHooks(ViewerHooks hooks);

    // The window's side of pane motion, set once: its motion record, which it
    // stamps with a sidebar or inspector toggle reason and a deadline just
    // before the toggle changes the grid's width (the tiles then glide to their
    // new places in 0.14 s), and the inspector split around the grid.
    void setPaneMotion(model::LibraryMotionContext *context, GridPaneSplit split = {});
    // The user began dragging the inspector's divider.
    void inspectorDirectResizeBegan();

private:
    void refresh();
    void toggleGroup(const QString &id);

    library::LibrarySession &m_session;
    preferences::Preferences *m_preferences;
    std::shared_ptr<LibrarySessionGrid> m_sessionGrid;
    std::unique_ptr<PipelineImageSource> m_images;
    std::unique_ptr<FaviconIconSource> m_icons;
    NativeGridView *m_view = nullptr;
    ViewerHooks m_viewerHooks;
    model::LibraryMotionContext *m_motionContext = nullptr;
    bool m_refreshQueued = false;
};

} // namespace grid::ui
