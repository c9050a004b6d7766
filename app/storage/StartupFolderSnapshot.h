#pragma once

#include "app/model/LibraryRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace storage {

// The frames of a folder's last complete scan, kept so that the library can
// show them at launch before the folder's new scan delivers. Disposable:
// anything doubtful reads as no frames at all.
struct StartupFolderSnapshot
{
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    QList<model::FrameItem> frames;

    // <cache root>/Startup/<digest of the folder id>.json
    static QString fileURL(const QString &folderID, const QString &cacheRoot);

    // The stored frames, or none (never fails).
    static QList<model::FrameItem> read(const QString &folderID, const QString &cacheRoot);
    // Writes the snapshot atomically; failures are ignored.
    static void save(const QList<model::FrameItem> &frames, const QString &folderID, const QString &cacheRoot);
    // The same for frames that come in parts, saved in order as one list.
    static void saveParts(const QList<QList<model::FrameItem>> &parts, const QString &folderID, const QString &cacheRoot);

    // The file's bytes: the compact text of toJson(), written straight out
    // without building a tree.
    static QByteArray encoded(const QList<model::FrameItem> &frames);

    // The snapshot in a file's text, decoded a frame at a time without a tree
    // of the whole text: nothing when fromJson() of the parsed text would fail.
    static std::optional<StartupFolderSnapshot> decoded(std::string_view text);

    // JSON form {"version", "frames"}; decoding throws platform::json::DecodingError.
    platform::json::Json toJson() const;
    static StartupFolderSnapshot fromJson(const platform::json::Json &object);
};

} // namespace storage
