#pragma once

#include "app/window/WindowSession.h"

#include <QObject>
#include <QString>

#include <functional>

namespace library {
class LibrarySession;
}
namespace platform {
class UndoManager;
}

namespace window {

class LibraryWindowState;

// The texts of the delete confirmation for the frames about to be deleted.
struct DeleteWording
{
    std::function<QString(const FrameList &)> title;
    std::function<QString(const FrameList &)> message;
    std::function<QString(const FrameList &)> confirmTitle;
};

// The window's modal presentations that state asks for — the folder picker,
// the notice alert, the delete confirmation, the copies sheet, the move sheet
// and the share picker — and what each answer does. The widgets show what
// requested() names and report the user's answer here.
class LibraryPresentations : public QObject
{
    Q_OBJECT

public:
    enum class Presentation { folderPicker, notice, deleteConfirmation, copies, moveSheet, share };

    LibraryPresentations(library::LibrarySession &library, WindowSession &session, LibraryWindowState &state,
                         DeleteWording wording, std::function<platform::UndoManager *()> undoManager = {},
                         QObject *parent = nullptr);

    // What state asks to present now, in the order the window attaches them.
    QList<Presentation> requested() const;

    // Folder picker outcomes; each also closes the picker.
    void folderChosen(const QString &path);
    void folderPickerCancelled();
    void folderPickerFailed(const QString &description, bool cancelledByUser);

    // The notice alert: titled "Quillmote", the notice verbatim, one "OK".
    static QString noticeTitle() { return QStringLiteral("Quillmote"); }
    QString noticeMessage() const;
    void dismissNotice();

    // The delete confirmation as it reads now. The confirm button follows
    // the frame action policy while the alert is open (changed() says when to
    // look again); confirming checks it once more.
    struct DeleteConfirmation
    {
        QString title;
        QString message;
        QString confirmTitle;
        bool confirmEnabled = false;
    };
    DeleteConfirmation deleteConfirmation();
    // The wording of the confirmation, from the frame action policy.
    void setDeleteWording(DeleteWording wording) { m_wording = std::move(wording); }
    // The frames of the library awaiting the confirmation, in library order.
    FrameList deletingFrames() const;
    void cancelDelete();
    // False, and nothing deleted, when the frames can not go to the Trash now.
    bool confirmDelete();

    // The copies sheet was closed.
    void copiesDismissed();
    // The move sheet's Move: moves the pending frames and closes the sheet.
    void moveChosen(const QString &folderID);

Q_SIGNALS:
    // Something a presentation shows or enables may have changed.
    void changed();

private:
    library::LibrarySession &m_library;
    WindowSession &m_session;
    LibraryWindowState &m_state;
    DeleteWording m_wording;
    std::function<platform::UndoManager *()> m_undoManager;
};

} // namespace window
