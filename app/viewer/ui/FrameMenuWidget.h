#pragma once

#include "app/grid/GridPointerInput.h"
#include "app/viewer/FrameContextMenu.h"
#include "app/viewer/FrameMoveFolderPicker.h"

#include <QPointer>
#include <QPoint>

#include <functional>
#include <memory>

#include <QMenu>
class QWidget;

namespace platform {
class Clock;
class UndoManager;
}

namespace viewer::ui {

// Menu widgets from frame menu rows: an item runs its row's action when
// chosen (which re-checks the library and does nothing while disabled); a
// submenu with a populate function is refilled each time it is about to open.
namespace FrameMenuWidget {

void fill(QMenu *menu, const QList<FrameMenuEntry> &rows);
// A new menu, deleted when it closes.
QMenu *build(const QList<FrameMenuEntry> &rows, QWidget *parent);

} // namespace FrameMenuWidget

// The folder chooser of "Add Folder…" on the move surfaces: a window-modal
// directory dialog with its message line above the files, in which new
// folders can be made, that answers once, with the folder or with none.
FrameMoveFolderPicker::FolderChooser moveFolderChooser(QPointer<QWidget> parent);

// The frame context menu of the grid and the viewer: built afresh for each
// request from the library's state, shown at the pointer (or over the anchor
// when the pointer is elsewhere, as after the Menu key), thrown away when it
// closes.
class FrameMenuPresenter final : public grid::GridContextMenu
{
public:
    explicit FrameMenuPresenter(library::LibrarySession &session);
    ~FrameMenuPresenter() override;

    std::function<const shortcuts::ShortcutStore *()> shortcuts = [] { return nullptr; };
    std::function<platform::UndoManager *()> undoManager = [] { return nullptr; };
    // Shows the files in the file manager; absent: the file manager's D-Bus
    // service, or the folder opened.
    std::function<void(const QStringList &)> reveal;
    // Asks for the folder of "Add Folder…"; absent: a folder dialog over the anchor.
    viewer::FrameMoveFolderPicker::FolderChooser chooseFolder;
    platform::Clock *clock = nullptr;
    QPointer<QWidget> anchor;

    // The menu of a frame, or none when no menu is to be shown.
    QMenu *build(const QString &frameID, const library::IdSet &ids, std::function<void()> open);
    void show(const QString &frameID, const library::IdSet &ids, std::function<void()> open) override;
    // The viewer's menu for the frame it shows: that frame alone, no Open
    // row; the caller runs and deletes it.
    QMenu *viewerMenu(const QString &frameID, QWidget *parent);
    // The menu shown last, while it is open.
    QMenu *shownMenu() const { return m_shown; }

    FrameMenuServices services();

private:
    QPoint popupPoint() const;

    library::LibrarySession &m_session;
    std::unique_ptr<DesktopApplications> m_applications;
    QPointer<QMenu> m_shown;
};

} // namespace viewer::ui
