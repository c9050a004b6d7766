#pragma once

#include "platform/Json.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace storage {

// Text order of keys and devices: Unicode scalar values after canonical
// composition, so every device orders the same texts alike.
int compareText(const QString &a, const QString &b);
struct TextLess
{
    bool operator()(const QString &a, const QString &b) const { return compareText(a, b) < 0; }
};

// A capture key: a UUID in canonical text form, in either letter case.
bool isCaptureKey(const QString &key);
// A key that an edit may write: a lower-case canonical UUID, or "local:" and
// at least one more character; at most 4,102 UTF-8 bytes, no NUL.
bool isValidFavoriteKey(const QString &key);

// The logical version of one stored flag.
struct FavoriteVersion
{
    bool isExplicit = false;
    std::int64_t counter = 0;
    QString device;

    friend bool operator==(const FavoriteVersion &, const FavoriteVersion &) = default;
    // Ordered by explicit (false first), counter, then device in text order.
    friend bool operator<(const FavoriteVersion &a, const FavoriteVersion &b);
    bool isNewerThan(const FavoriteVersion &other) const { return other < *this; }
};

// One stored favorite flag.
struct FavoriteRecord
{
    QString key;
    bool value = false;
    FavoriteVersion version;

    bool isCapture() const { return isCaptureKey(key); }

    friend bool operator==(const FavoriteRecord &, const FavoriteRecord &) = default;
};

// What one edit changed: enough to revert it.
struct FavoriteUndo
{
    QString scope;
    QMap<QString, bool> previous;
    QMap<QString, FavoriteVersion> applied;

    friend bool operator==(const FavoriteUndo &, const FavoriteUndo &) = default;
};

// The result of one edit.
struct FavoriteMutation
{
    QList<FavoriteRecord> records;
    FavoriteUndo undo;
    // Keys left alone because their stored version no longer matched.
    int skipped = 0;

    friend bool operator==(const FavoriteMutation &, const FavoriteMutation &) = default;
};

// The payload of the local-favorites notification.
struct LocalFavoriteChange
{
    QUuid storeID;
    QString scope;

    friend bool operator==(const LocalFavoriteChange &, const LocalFavoriteChange &) = default;
};

// JSON forms: {"explicit","counter","device"} and {"key","value","version"}.
platform::json::Json toJson(const FavoriteVersion &version);
platform::json::Json toJson(const FavoriteRecord &record);
FavoriteVersion favoriteVersionFromJson(const platform::json::Json &object);
FavoriteRecord favoriteRecordFromJson(const platform::json::Json &object);

} // namespace storage

Q_DECLARE_METATYPE(storage::LocalFavoriteChange)
