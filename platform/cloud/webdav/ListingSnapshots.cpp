/*
 * Keeps listings of a zone as JSON files and works out what changed between two of them.
 * diffListings() yields the changes and carries known record types over, newID() makes an id tied
 * to the zone, and save(), load() and prune() work on the files named by such ids. An id starts
 * with a hash of the zone name, which load() checks against the content and prune() uses to find a
 * zone's files. A snapshot that load() rejects comes back as nothing, while a failed save()
 * throws.
 */
#include "platform/cloud/webdav/ListingSnapshots.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Uuid.h"
#include "platform/cloud/CloudError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <string>

namespace platform::cloud::webdav {
namespace {

const char *const snapshotFormat = "QuillmoteListingSnapshot";
// Raising this makes load() treat files of the old version as missing.
constexpr std::int64_t snapshotVersion = 1;
// A listing of 64 MiB of XML makes a file of about a third of that.
constexpr qint64 maximumSnapshotFileSize = 64 * 1024 * 1024;

// The hash gives any zone name the same file-name form, whatever characters it holds. Existing
// files are found by this prefix, so changing it would orphan them.
QString zonePrefix(const QString &zoneName)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(zoneName.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// The form is 16 hex digits, a hyphen and a lowercase UUID, as newID() builds it. The id becomes
// part of a path in load(), so slashes and dots must not get through.
bool isSnapshotID(const QString &id)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{16}-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return form.match(id).hasMatch();
}

} // namespace

// With tags {a:1, b:2, c:3} before and {a:1, b:5, d:9} after, the result is b and d as modified,
// then c as deleted. An empty `before` reports every record as a change.
QList<ListingSnapshot::Change> diffListings(const QMap<QString, ListingSnapshot::Entry> &before,
                                            QMap<QString, ListingSnapshot::Entry> &after)
{
    QList<ListingSnapshot::Change> changes;
    for (auto entry = after.begin(); entry != after.end(); ++entry) {
        const auto previous = before.constFind(entry.key());
        if (previous != before.cend()) {
            // Copied before the tags are compared, so that unchanged records keep their type too,
            // though they yield no change.
            entry->recordType = previous->recordType;
            if (previous->etag == entry->etag)
                continue;
        }
        changes.append({entry.key(), false, entry->recordType});
    }
    for (auto entry = before.cbegin(); entry != before.cend(); ++entry)
        if (!after.contains(entry.key()))
            changes.append({entry.key(), true, entry->recordType});
    return changes;
}

ListingSnapshotStore::ListingSnapshotStore(QString directory)
    : m_directory(std::move(directory))
{
}

QString ListingSnapshotStore::newID(const QString &zoneName)
{
    return zonePrefix(zoneName) + QLatin1Char('-') + lowercaseUuidString(QUuid::createUuid());
}

std::optional<ListingSnapshot> ListingSnapshotStore::load(const QString &id) const
{
    if (!isSnapshotID(id) || m_directory.isEmpty())
        return std::nullopt;
    QFile file(QDir(m_directory).filePath(id + QStringLiteral(".json")));
    // The size is checked before the read, so an oversized file is not pulled into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumSnapshotFileSize)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    try {
        const json::Json object = json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        if (json::required<std::string>(object, "format") != snapshotFormat
            || json::required<std::int64_t>(object, "version") != snapshotVersion)
            return std::nullopt;
        ListingSnapshot snapshot;
        snapshot.id = id;
        snapshot.zoneName = json::required<QString>(object, "zone");
        snapshot.incarnation = json::required<QString>(object, "incarnation");
        const json::Json *listing = json::optionalObject(object, "listing");
        const json::Json *changes = json::optionalArray(object, "changes");
        // The zone stored inside must hash to the id's prefix, so a file renamed to another zone's
        // id is refused.
        if (!listing || !changes || zonePrefix(snapshot.zoneName) != id.left(16))
            return std::nullopt;
        for (auto item = listing->begin(); item != listing->end(); ++item) {
            ListingSnapshot::Entry entry;
            // Latin-1 maps each byte to one character and back, so a tag survives the round trip
            // through save(): byte E9 is stored as U+00E9.
            entry.etag = json::required<QString>(item.value(), "etag").toLatin1();
            entry.recordType = json::optional<QString>(item.value(), "type").value_or(QString());
            snapshot.listing.insert(QString::fromStdString(item.key()), std::move(entry));
        }
        for (const json::Json &item : *changes) {
            ListingSnapshot::Change change;
            change.recordName = json::required<QString>(item, "name");
            change.deleted = json::required<bool>(item, "deleted");
            change.recordType = json::optional<QString>(item, "type").value_or(QString());
            snapshot.changes.append(std::move(change));
        }
        return snapshot;
    } catch (const json::DecodingError &) {
        return std::nullopt;
    }
}

// The id is used as it stands and should come from newID() for the same zone; load() refuses a
// file whose id has another form or prefix.
void ListingSnapshotStore::save(const ListingSnapshot &snapshot) const
{
    // Keyed in a sorted map: an ordered object looks each key up one by one,
    // which is quadratic for a zone of thousands of records.
    json::Json listing = json::Json::object();
    for (auto entry = snapshot.listing.cbegin(); entry != snapshot.listing.cend(); ++entry) {
        json::Json item{{"etag", QString::fromLatin1(entry->etag).toStdString()}};
        // Left out when unknown; load() turns the missing field back into an empty type.
        if (!entry->recordType.isEmpty())
            item["type"] = entry->recordType.toStdString();
        listing.emplace(entry.key().toStdString(), std::move(item));
    }
    json::OrderedJson changes = json::OrderedJson::array();
    for (const auto &change : snapshot.changes) {
        json::OrderedJson item{{"name", change.recordName.toStdString()}, {"deleted", change.deleted}};
        if (!change.recordType.isEmpty())
            item["type"] = change.recordType.toStdString();
        changes.push_back(std::move(item));
    }
    const json::OrderedJson object{{"format", snapshotFormat},
                                   {"version", snapshotVersion},
                                   {"zone", snapshot.zoneName.toStdString()},
                                   {"incarnation", snapshot.incarnation.toStdString()},
                                   {"listing", json::OrderedJson(listing)},
                                   {"changes", std::move(changes)}};
    const bool folderReady = !m_directory.isEmpty() && QDir().mkpath(m_directory);
    // A true result from writeFileAtomically() counts as failure here.
    if (!folderReady
        || writeFileAtomically(QDir(m_directory).filePath(snapshot.id + QStringLiteral(".json")),
                               QByteArray::fromStdString(json::encode(object))))
        throw CloudError(ErrorCode::internalError, QStringLiteral("Quillmote could not keep the sync state on this computer."));
}

void ListingSnapshotStore::prune(const QString &zoneName, const QStringList &keep) const
{
    QDir folder(m_directory);
    QFileInfoList files = folder.entryInfoList({zonePrefix(zoneName) + QStringLiteral("-*.json")}, QDir::Files);
    std::sort(files.begin(), files.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() > b.lastModified(); });
    // The list is sorted newest first, so the first four stay whatever `keep` says. Of six files,
    // the fifth and sixth go unless `keep` names them, which can leave more than four.
    for (qsizetype index = keptPerZone; index < files.size(); ++index) {
        // Ids hold no dots, so the name without .json is the id to look up in `keep`.
        if (!keep.contains(files[index].completeBaseName()))
            QFile::remove(files[index].filePath());
    }
}

} // namespace platform::cloud::webdav
