#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform::cloud::webdav {

// A zone's listing as this device last read it (record name to ETag, and the
// record type once a record was read) and the changes against the listing
// before it, which change tokens walk through by offset.
struct ListingSnapshot
{
    struct Entry
    {
        QByteArray etag;
        QString recordType;
    };
    struct Change
    {
        QString recordName;
        bool deleted = false;
        QString recordType;
    };

    QString id;
    QString zoneName;
    QString incarnation;
    QMap<QString, Entry> listing;
    QList<Change> changes;
};

// The changes from `before` to `after` (modified and new records, then
// deleted ones, each by name); `after`'s entries keep the types known before.
QList<ListingSnapshot::Change> diffListings(const QMap<QString, ListingSnapshot::Entry> &before,
                                            QMap<QString, ListingSnapshot::Entry> &after);

// Snapshot files in the state directory, one per id, written atomically.
class ListingSnapshotStore
{
public:
    static constexpr int keptPerZone = 4;

    explicit ListingSnapshotStore(QString directory);

    static QString newID(const QString &zoneName);
    // Nothing when the id is malformed or its file is missing or unreadable.
    std::optional<ListingSnapshot> load(const QString &id) const;
    // Throws CloudError when the file cannot be written.
    void save(const ListingSnapshot &snapshot) const;
    // Removes all but the newest snapshots of the zone and those in `keep`.
    void prune(const QString &zoneName, const QStringList &keep) const;

private:
    QString m_directory;
};

} // namespace platform::cloud::webdav
