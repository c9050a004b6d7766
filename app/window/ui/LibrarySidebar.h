#pragma once

#include "app/model/LibraryRecords.h"

#include <QWidget>

#include <functional>

class QDrag;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace library {
class LibrarySession;
}
namespace platform {
class UndoManager;
}

namespace window::ui {

class FolderRow;
class SidebarRow;

// The sidebar column: Recents, Favorite, the Unsorted inbox and the Folders
// section with All folders and one row per connected folder, then the sample
// caption and the Add folder button. Its selection is the session's destination.
class LibrarySidebar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int minimumWidth = 190;
    static constexpr int idealWidth = 240;
    static constexpr int maximumWidth = 300;

    explicit LibrarySidebar(library::LibrarySession &session, QWidget *parent = nullptr);

    // Rows in their order on screen (collapsed rows included).
    QList<SidebarRow *> rows() const;
    SidebarRow *rowFor(const model::Destination &destination) const;
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QLabel *sampleCaption() const { return m_sampleCaption; }
    QPushButton *addFolderButton() const { return m_addFolder; }

    std::function<platform::UndoManager *()> undoManager = [] { return nullptr; };
    std::function<bool()> captureBusy = [] { return false; };
    std::function<void(const model::LibraryFolder &)> onRename = [](const model::LibraryFolder &) {};

    // Reordering the Folders section by dragging its rows: the gap (0 above
    // the first folder row, the row count below the last) at a point of the
    // folder list, and the line that marks it while a row is dragged over.
    int reorderGap(const QPoint &inFolderList) const;
    QWidget *folderList() const { return m_folderBox; }
    QWidget *dropLine() const { return m_dropLine; }
    // Runs the drag of a folder row and returns once it has ended; the
    // platform's drag unless replaced.
    std::function<Qt::DropAction(QDrag *)> runDrag;

    QSize sizeHint() const override { return QSize(idealWidth, 400); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildFolders();
    void refreshCounts();
    void refreshSelection();
    void choose(const model::Destination &destination);
    SidebarRow *addRow(SidebarRow *row);
    void dragFolderRow(FolderRow *row);
    bool eventFilter(QObject *watched, QEvent *event) override;

    library::LibrarySession &m_session;
    bool m_expanded = true;
    QVBoxLayout *m_list;
    SidebarRow *m_recents;
    SidebarRow *m_favorite;
    SidebarRow *m_unsortedPlain;
    FolderRow *m_unsortedFolder = nullptr;
    QToolButton *m_sectionHeader;
    SidebarRow *m_allFolders;
    QWidget *m_folderBox;
    QVBoxLayout *m_folderList;
    QList<FolderRow *> m_folderRows;
    QLabel *m_sampleCaption;
    QPushButton *m_addFolder;
    QWidget *m_dropLine;
    // While a folder row is dragged: its offset, and the gap it was dropped at.
    std::optional<int> m_reorderFrom;
    std::optional<int> m_reorderTo;
    bool m_rebuildPending = false;
};

} // namespace window::ui
