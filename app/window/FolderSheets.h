#pragma once

#include "app/window/WindowSession.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace window {

// The move-to-folder sheet: the connected folders into which the frames can
// move now, and the checks before Move and before connecting a new folder.
class MoveDestinationModel
{
public:
    MoveDestinationModel(WindowSession &session, IdSet ids) : m_session(session), m_ids(std::move(ids)) {}

    static QString title() { return QStringLiteral("Move to Folder"); }
    // "Choose a destination for 3 frames." ("frame" for one).
    QString explanation() const;
    static QString emptyNote() { return QStringLiteral("No available destination folders."); }

    struct Row
    {
        QString id;
        QString name;
        bool enabled = false;
        bool operator==(const Row &) const = default;
    };
    // One row per folder of the library, enabled when the frames can move there.
    QList<Row> rows() const;
    // Nothing while the library writes; else the folders that accept the frames.
    FolderList eligible() const;
    bool moveEnabled(const std::optional<QString> &selection) const;
    // Calls `move` with the selected folder once the folder is confirmed again.
    bool pressMove(const std::optional<QString> &selection, const std::function<void(const QString &)> &move) const;

    bool addFolderEnabled(bool adding) const;
    // Before the folder chooser opens: the frames must all be there, readable,
    // not samples and on disk, and nothing may be writing. A refusal is said
    // through the library's notice.
    bool mayAddFolder() const;
    static QString unavailableNotice();
    static QString busyNotice();

private:
    WindowSession &m_session;
    IdSet m_ids;
};

// The rename-folder sheet: which names it accepts and when Rename is enabled.
namespace RenameFolderRules {

// The name trimmed of white space and line breaks, or the refusal's sentence.
struct Validated
{
    std::optional<QString> name;
    QString error;
};
Validated validated(const QString &proposed);
// Disabled while renaming, for a refused name, for the folder's current
// name, and while a capture runs.
bool renameEnabled(const QString &proposed, const QString &currentName, bool renaming, bool captureBusy);

// The sentence the sheet shows for a failed rename to `typed`: the cause,
// and what to do where the system's own text does not say it.
QString failureMessage(const std::exception_ptr &failure, const QString &typed);

// Awaits a rename: nothing once it succeeded, else its failure's sentence.
QCoro::Task<std::optional<QString>> outcome(QCoro::Task<void> rename, QString typed);

} // namespace RenameFolderRules

} // namespace window
