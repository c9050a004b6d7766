#pragma once

#include "app/window/ui/SidebarRow.h"

#include <QSet>

#include <functional>

class QMenu;
class QMimeData;

namespace library {
class LibrarySession;
}
namespace platform {
class UndoManager;
}

namespace window::ui {

// The drag format of frame references: a JSON array of objects with a string
// "id". Accepted only from drags that started in this process.
inline constexpr char frameReferenceFormat[] = "application/x-quillmote-frame-reference";
// The drag format of a folder row moved within the sidebar: the folder's id.
inline constexpr char folderRowFormat[] = "application/x-quillmote-folder-row";
// The ids in a frame-reference payload, or nothing when it is not exactly an
// array of objects with a string "id" (too large payloads and too many entries
// count as malformed).
std::optional<QSet<QString>> parseFrameReferences(const QByteArray &payload);
QByteArray encodeFrameReferences(const QStringList &ids);

// The sidebar row of one library folder: its name, its count or its state,
// frames dropped on it move into it, and its context menu offers the folder's
// commands.
class FolderRow : public SidebarRow
{
    Q_OBJECT

public:
    FolderRow(const model::LibraryFolder &folder, qint64 count, library::LibrarySession &session,
              model::Destination destination, QWidget *parent = nullptr);

    const model::LibraryFolder &folder() const { return m_folder; }
    void setFolder(const model::LibraryFolder &folder, qint64 count);
    bool isTargeted() const { return m_targeted; }
    // The trailing accessory shown now: "count", "progress", "warning" or "unavailable".
    QString accessory() const;
    QWidget *statusIcon() const { return m_statusIcon; }

    // The context menu as it would open now.
    QMenu *buildMenu(QWidget *parent);

    std::function<platform::UndoManager *()> undoManager = [] { return nullptr; };
    std::function<bool()> captureBusy = [] { return false; };
    // Asks for the rename sheet.
    std::function<void(const model::LibraryFolder &)> onRename = [](const model::LibraryFolder &) {};
    // Starts dragging the row to another place in the list; rows without it
    // (the Unsorted row) cannot be dragged.
    std::function<void(FolderRow *)> onReorderDrag;

protected:
    void paintBackground(QPainter &painter) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void refreshAccessory(qint64 count);
    void setTargeted(bool targeted);

    model::LibraryFolder m_folder;
    library::LibrarySession &m_session;
    QWidget *m_statusIcon;
    QWidget *m_progress;
    bool m_targeted = false;
    std::optional<QPoint> m_pressedAt;
};

} // namespace window::ui
