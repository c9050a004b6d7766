#pragma once

#include "app/model/LibraryRecords.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>


namespace library {
class LibrarySession;
}
namespace platform {
class UndoManager;
}
namespace window {
struct DeleteWording;
class LibraryPresentations;
class LibraryWindowState;
class WindowSession;
}

namespace window::ui {

// The window-modal dialogs that the session's state asks for: the folder
// picker (add or reconnect a folder), the notice alert, the delete
// confirmation, and the rename-folder sheet. Each answer goes back through
// the window's presentation logic.
class WindowPresentations : public QObject
{
    Q_OBJECT

public:
    WindowPresentations(library::LibrarySession &library, window::WindowSession &session,
                        window::LibraryWindowState &state, QWidget *window);
    ~WindowPresentations() override;

    std::function<platform::UndoManager *()> undoManager = [] { return nullptr; };
    std::function<bool()> captureBusy = [] { return false; };

    QFileDialog *folderPicker() const { return m_picker; }
    QMessageBox *noticeAlert() const { return m_notice; }
    QMessageBox *deleteAlert() const { return m_delete; }
    QDialog *renameSheet() const { return m_rename; }
    QDialog *moveSheet() const { return m_move; }

    // Connects a newly chosen folder and moves the frames into it (the move
    // sheet's "Add Folder…"); calls back with true once a chosen folder was handled.
    std::function<void(const QSet<QString> &, std::function<void(bool)>)> moveToNewFolder =
        [](const QSet<QString> &, std::function<void(bool)> done) { done(false); };

    // The delete confirmation's wording; until set, a plain default.
    void setDeleteWording(window::DeleteWording wording);

    // Opens the rename sheet for a folder.
    void rename(const model::LibraryFolder &folder);

    void refresh();

private:
    void showPicker();
    void showNotice();
    void showDelete();
    void updateDelete();
    void showMove();
    void updateMove();

    library::LibrarySession &m_library;
    QWidget *m_window;
    std::unique_ptr<window::LibraryPresentations> m_logic;
    QPointer<QFileDialog> m_picker;
    QPointer<QMessageBox> m_notice;
    QPointer<QMessageBox> m_delete;
    QPointer<QDialog> m_rename;
    QPointer<QDialog> m_move;
    window::WindowSession &m_session;
    window::LibraryWindowState &m_state;
    bool m_addingFolder = false;
    bool m_refreshQueued = false;
};

} // namespace window::ui
