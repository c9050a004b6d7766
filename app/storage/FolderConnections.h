#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace platform {
class UserDefaults;
}

namespace storage {

// One connected folder as the library stores it.
struct FolderConnection
{
    QString id;
    QString name;
    QByteArray bookmark;

    friend bool operator==(const FolderConnection &, const FolderConnection &) = default;
};

// The stored list of connected folders: one data value in the user defaults,
// the UTF-8 bytes of a JSON array of {"id", "name", "bookmark" (Base64)}.
namespace FolderConnections {

inline constexpr const char *defaultsKey = "connectedFolders";
// Where an undecodable stored list is kept before a save replaces it.
inline constexpr const char *unreadableKey = "connectedFolders.unreadable";

// The stored list in stored order; empty when there is none or when it does
// not decode as a whole (the stored bytes are left as they are).
QList<FolderConnection> load(const platform::UserDefaults &defaults);
// Replaces the stored list. A stored value that does not decode is first
// copied to "connectedFolders.unreadable", so that no connection is lost.
void save(const QList<FolderConnection> &connections, platform::UserDefaults &defaults);
// The connections in the order of `folderIDs`; unlisted ones follow in their
// old order, unknown identifiers have no effect.
QList<FolderConnection> reordered(const QList<FolderConnection> &connections, const QStringList &folderIDs);

// The JSON bytes of a list, and the list of bytes (throws
// platform::json::DecodingError when they are not a list of complete entries).
QByteArray encode(const QList<FolderConnection> &connections);
QList<FolderConnection> decode(const QByteArray &bytes);

} // namespace FolderConnections

// The library's own inbox folder.
namespace UnsortedInbox {

inline constexpr const char *folderID = "unsorted";

// <application support>/Quillmote/Library/Unsorted
QString defaultLocation();
// Creates the directory with every missing parent; an existing directory is
// success. Throws std::system_error with the system's error otherwise.
void prepare(const QString &path);

} // namespace UnsortedInbox
} // namespace storage
