#pragma once

#include "app/storage/FavoriteRecords.h"

#include "platform/cloud/CloudRecord.h"

#include <QByteArray>

#include <optional>

namespace storage {

// The cloud record of one favorite: type "CaptureFavoriteV1", named by the
// capture key, in zone "QuillmoteFavorites-v1" of the current user.
namespace FavoriteCloudRecord {

inline const QString recordType = QStringLiteral("CaptureFavoriteV1");

const platform::cloud::ZoneID &zoneID();

// A record to save, built on the saved system fields when there are some.
// Throws platform::cloud::ArchiveError for bytes that are no archive, and
// PersonalStateError when the archive holds another record.
platform::cloud::CloudRecord encode(const FavoriteRecord &record, const std::optional<QByteArray> &systemFields);

// The favorite a fetched record holds; anything that does not match the
// format exactly throws PersonalStateError.
FavoriteRecord decode(const platform::cloud::CloudRecord &record);

} // namespace FavoriteCloudRecord
} // namespace storage
