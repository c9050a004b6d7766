#pragma once

#include "app/storage/FavoriteRecords.h"

#include "platform/FileValues.h"
#include "platform/Json.h"

#include <QMap>
#include <QString>

#include <optional>

namespace storage {

// One image file of a connected folder as the store knows it.
struct FileOccurrence
{
    QString id;
    QString folderID;
    QString relativePath;
    std::optional<QString> fileIdentity;
    std::optional<QString> captureID;

    // The rule every saved or imported occurrence must pass.
    bool isValid() const;

    // The identity text of a regular file: volume (UUID or "device:" st_dev),
    // file (Base64 resource identifier or "inode:" st_ino), birth seconds and
    // nanoseconds, joined by ":". Absent for anything but a regular file.
    static std::optional<QString> identity(const QString &path,
                                           const std::optional<platform::FileResourceValues> &values = std::nullopt);
    // The same text from an entry already examined.
    static std::optional<QString> identity(const platform::FileValues &file,
                                           const platform::FileResourceValues &resource);

    friend bool operator==(const FileOccurrence &, const FileOccurrence &) = default;
};

// The favorites of the current scope and the occurrences of one folder.
struct PersonalSnapshot
{
    QMap<QString, FavoriteRecord> favorites;
    QMap<QString, FileOccurrence> occurrences; // by relative path

    friend bool operator==(const PersonalSnapshot &, const PersonalSnapshot &) = default;
};

platform::json::Json toJson(const FileOccurrence &occurrence);
FileOccurrence fileOccurrenceFromJson(const platform::json::Json &object);

} // namespace storage
