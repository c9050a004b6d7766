#pragma once

#include "app/window/ViewerPresenter.h"

#include <QObject>

#include <functional>
#include <memory>

namespace grid {
class PipelineImageSource;
}
namespace library {
class LibrarySession;
}
namespace preferences {
class Preferences;
}
namespace shortcuts {
class ShortcutStore;
}
namespace viewer {
class ViewerPresentation;
}
namespace viewer::ui {
class InspectionView;
class ViewerDock;
}
namespace window::ui {
class LibraryWindowRoot;
}

namespace shell {

// The library window's frame viewer: the presentation, the inspection view on
// the detail pane's stage and the dock, wired to the window's state and
// commands. It is the window's viewer presenter.
class ViewerStage final : public QObject, public window::ViewerPresenter
{
    Q_OBJECT

public:
    ViewerStage(library::LibrarySession &session, preferences::Preferences &preferences, window::ui::LibraryWindowRoot &root);
    ~ViewerStage() override;

    viewer::ViewerPresentation &presentation() const { return *m_presentation; }
    viewer::ui::InspectionView *view() const { return m_view; }
    viewer::ui::ViewerDock *dock() const { return m_dock; }

    // Menu rows and tooltips name the store's chords; the frame menu is held back while one is recorded.
    void setShortcuts(const shortcuts::ShortcutStore *store);

    // Starts a capture for the dock's Capture button, when the window can run one.
    std::function<void()> capture = [] {};

    bool prepareOpening(const std::optional<QImage> &image, const QRectF &rectInWindow) override;
    void interruptClose(const QString &frameID) override;
    bool closing() const override;
    void focusViewer() override;

private:
    bool reducedMotion() const;
    void applyReducedMotion();

    library::LibrarySession &m_session;
    preferences::Preferences &m_preferences;
    window::ui::LibraryWindowRoot &m_root;
    std::unique_ptr<grid::PipelineImageSource> m_images;
    viewer::ViewerPresentation *m_presentation;
    viewer::ui::InspectionView *m_view;
    viewer::ui::ViewerDock *m_dock;
};

} // namespace shell
