#pragma once

#include "app/model/ModelTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>

namespace images {

// Decoded thumbnails as PNG files in "Thumbnails" under the cache root, held
// within an allowance shared with the local index, least recently used out
// first. A file's modification date is its last use, so recency survives
// restarts. Not thread-safe: its owner serializes every call.
class ThumbnailDiskCache
{
public:
    struct Entry
    {
        std::int64_t bytes = 0;
        model::Date lastUse;
        friend bool operator==(const Entry &, const Entry &) = default;
    };
    using Inventory = std::map<QString, Entry>;
    using Now = std::function<model::Date()>;

    static constexpr std::int64_t defaultAllowance = 3'000'000'000;
    // Reads closer together than this do not rewrite a file's date.
    static constexpr double touchInterval = 30.0;
    // Files whose date cannot be read count as used this long ago.
    static constexpr model::Date distantPast{-63'113'904'000.0};

    explicit ThumbnailDiskCache(QString root, Now now = {});

    // Writes the PNG bytes under the key's name and trims; failures write nothing.
    void store(const QByteArray &png, const QString &key);
    // The stored file's path, noting its use; nothing when there is no file.
    std::optional<QString> lookup(const QString &key);
    // Deletes least recently used files until the thumbnails fit the budget.
    void trim();
    // Deletes the whole folder and forgets every entry.
    std::error_code clear();
    // The files of <root>/Thumbnails, hidden names skipped.
    static Inventory inventory(const QString &root);
    // Adopts files it did not know (except those trimmed meanwhile), then trims.
    void mergeInventory(const Inventory &inventory, std::int64_t indexBytes);

    // <digest of the key>.png
    static QString fileName(const QString &key);
    QString folder() const;

    const std::map<QString, Entry> &entries() const { return m_entries; }
    const std::set<QString> &removed() const { return m_removed; }
    std::int64_t bytes() const { return m_bytes; }
    std::int64_t indexBytes() const { return m_indexBytes; }
    std::int64_t allowance() const { return m_allowance; }
    void setAllowance(std::int64_t allowance) { m_allowance = allowance; }

private:
    void forget(const QString &name);

    QString m_root;
    Now m_now;
    std::map<QString, Entry> m_entries;
    std::int64_t m_indexBytes = 0;
    std::set<QString> m_removed;
    std::int64_t m_bytes = 0;
    std::int64_t m_allowance = defaultAllowance;
};

} // namespace images
