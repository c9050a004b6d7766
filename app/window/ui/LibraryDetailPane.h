#pragma once

#include "app/grid/ui/NativeLibraryGrid.h"

#include <QWidget>

#include <functional>

namespace library {
class LibrarySession;
}
namespace preferences {
class Preferences;
}
namespace window {
class ViewerPresenter;
}

namespace window::ui {

class ContentUnavailableView;
class LibraryGridHost;

// The detail column: the grid and, when the folder the window shows cannot
// be reached, a full-size notice with a recovery button over it.
class LibraryDetailPane : public QWidget
{
    Q_OBJECT

public:
    static constexpr int compactWidth = 650;

    LibraryDetailPane(library::LibrarySession &session, preferences::Preferences *preferences,
                      grid::ui::GridServices services = {}, QWidget *parent = nullptr);

    LibraryGridHost *gridHost() const { return m_gridHost; }
    // The notice over the grid, or none.
    ContentUnavailableView *notice() const;
    ContentUnavailableView *unavailableNotice() const { return m_unavailable; }
    ContentUnavailableView *unreadableNotice() const { return m_unreadable; }
    // The current folder is failed or unavailable.
    bool folderBlocked() const;
    // Places the viewer's stage over the grid (under the folder notices) and
    // lets the grid hand its thumbnails to the presenter.
    void setViewer(QWidget *stage, window::ViewerPresenter *presenter);
    QWidget *viewerStage() const { return m_stage; }
    // The viewer's dock, a child of the pane named "viewerDock", or none.
    QWidget *bottomControls() const;
    // The bottom controls are shown in their compact form (pane narrower than 650).
    bool compactBottomControls() const { return m_compact; }

    // Escape in the grid closes the info column first; true when it did.
    std::function<bool()> onCloseInfo = [] { return false; };
    std::function<void(bool)> onGridKeyboardFocus = [](bool) {};

Q_SIGNALS:
    void compactBottomControlsChanged(bool compact);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    library::LibrarySession &m_session;
    LibraryGridHost *m_gridHost;
    ContentUnavailableView *m_unavailable;
    ContentUnavailableView *m_unreadable;
    QWidget *m_stage = nullptr;
    QString m_noticeFolderID;
    bool m_compact = false;
    bool m_measured = false;
};

} // namespace window::ui
