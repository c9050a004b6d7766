/*
 * Keeps the list of connected folders as one JSON value in the user defaults, and prepares the
 * inbox directory. load() and save() both rely on decode(), which takes a list whole or not at
 * all: load() answers with an empty list when it throws, and save() uses it to see whether the
 * value about to be replaced must be set aside first. The directory code is independent of the
 * list.
 */
#include "app/storage/FolderConnections.h"

#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace storage {
namespace {

namespace json = platform::json;

const QLoggingCategory &logCategory()
{
    return platform::log::category("folders");
}

} // namespace

namespace FolderConnections {

// JSON text cannot hold arbitrary bytes, so the bookmark travels as Base64.
QByteArray encode(const QList<FolderConnection> &connections)
{
    json::OrderedJson list = json::OrderedJson::array();
    for (const FolderConnection &connection : connections)
        list.push_back({{"id", connection.id.toStdString()},
                        {"name", connection.name.toStdString()},
                        {"bookmark", connection.bookmark.toBase64().toStdString()}});
    return QByteArray::fromStdString(json::encode(list));
}

QList<FolderConnection> decode(const QByteArray &bytes)
{
    const json::Json list = json::parse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!list.is_array())
        json::throwTypeMismatch({}, "an array");
    QList<FolderConnection> connections;
    for (const json::Json &entry : list) {
        if (!entry.is_object())
            json::throwTypeMismatch({}, "an object");
        const QByteArray base64 = json::required<QString>(entry, "bookmark").toLatin1();
        // By default Qt skips characters that are not Base64 and would return a damaged bookmark;
        // with this option the entry, and with it the list, is refused.
        const auto bookmark = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!bookmark)
            json::throwInvalid("bookmark", "not Base64");
        connections.append({json::required<QString>(entry, "id"), json::required<QString>(entry, "name"),
                            *bookmark});
    }
    return connections;
}

QList<FolderConnection> load(const platform::UserDefaults &defaults)
{
    const auto stored = defaults.dataValue(QString::fromLatin1(defaultsKey));
    if (!stored)
        return {};
    try {
        return decode(*stored);
    } catch (const json::DecodingError &) {
        return {};
    }
}

void save(const QList<FolderConnection> &connections, platform::UserDefaults &defaults)
{
    const QString key = QString::fromLatin1(defaultsKey);
    if (defaults.hasStoredValue(key)) {
        // Read as a plain variant, so that a value of another type, for which dataValue() may give
        // nothing, is kept too.
        const QVariant previous = defaults.storedValue(key);
        bool readable = false;
        if (const auto bytes = defaults.dataValue(key)) {
            try {
                decode(*bytes);
                readable = true;
            } catch (const json::DecodingError &) {
            }
        }
        if (!readable) {
            defaults.setValue(QString::fromLatin1(unreadableKey), previous);
            qCWarning(logCategory()) << "The stored list of connected folders could not be read; it was kept as"
                                     << unreadableKey;
        }
    }
    QByteArray bytes;
    try {
        bytes = encode(connections);
    } catch (const std::exception &) {
        // The stored list stays as it is when the new one cannot be encoded.
        return;
    }
    defaults.setValue(key, bytes);
}

QList<FolderConnection> reordered(const QList<FolderConnection> &connections, const QStringList &folderIDs)
{
    QHash<QString, qsizetype> positions;
    for (qsizetype i = 0; i < folderIDs.size(); ++i)
        positions.insert(folderIDs[i], i);
    // Unlisted folders share the rank after the last position, and the stable sort keeps their
    // order. For A, B, C, D and the identifiers C, X, A the ranks are 2, 3, 0, 3, which gives C,
    // A, B, D. Of a repeated identifier the last position counts.
    const auto rank = [&](const FolderConnection &connection) {
        return positions.value(connection.id, folderIDs.size());
    };
    QList<FolderConnection> result = connections;
    std::stable_sort(result.begin(), result.end(),
                     [&](const FolderConnection &a, const FolderConnection &b) { return rank(a) < rank(b); });
    return result;
}

} // namespace FolderConnections

namespace UnsortedInbox {

QString defaultLocation()
{
    return platform::Paths::applicationSupportDirectory() + QStringLiteral("/Quillmote/Library/Unsorted");
}

void prepare(const QString &path)
{
    // Each missing component in turn, so that the first failure is the system's own.
    const QByteArray native = QFile::encodeName(path);
    // Starts at 1 so that a leading slash is not taken for a component; the end of the path counts
    // as a slash. "/a/b" gives "/a" and then "/a/b", and an empty path does nothing.
    for (qsizetype slash = 1; slash <= native.size(); ++slash) {
        if (slash < native.size() && native[slash] != '/')
            continue;
        const QByteArray prefix = native.left(slash);
        if (::mkdir(prefix.constData(), 0777) == 0)
            continue;
        // EEXIST does not say what exists. stat() follows links, so a link to a directory passes,
        // while a file in the way ends in ENOTDIR.
        if (errno != EEXIST)
            throw std::system_error(errno, std::generic_category());
        struct stat status {};
        if (::stat(prefix.constData(), &status) != 0)
            throw std::system_error(errno, std::generic_category());
        if (!S_ISDIR(status.st_mode))
            throw std::system_error(ENOTDIR, std::generic_category());
    }
}

} // namespace UnsortedInbox
} // namespace storage
