#pragma once

#include "app/model/LibraryRecords.h"

#include <QWidget>

#include <functional>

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

    QSize sizeHint() const override { return QSize(idealWidth, 400); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildFolders();
    void refreshCounts();
    void refreshSelection();
    void choose(const model::Destination &destination);
    SidebarRow *addRow(SidebarRow *row);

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
};

} // namespace window::ui
