#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace storage {

// The journal record of one pending capture save or move. Paths are absolute
// local paths; in the journal file they are written as file URLs.
struct PortableFileIntent
{
    std::int64_t version = 2;
    QString id;
    QString kind;
    QString root;
    std::optional<QString> folderID;
    QString relativePath;
    QString stageName;
    QString digest;
    std::optional<QByteArray> stagedIdentity;
    std::optional<QString> sourceRoot;
    std::optional<QString> sourceFolderID;
    std::optional<QString> sourceRelativePath;
    std::optional<QString> sourceDigest;
    std::optional<QByteArray> sourceIdentity;
    std::optional<QString> requestedName;
    std::optional<QString> occurrenceID;
    std::optional<QString> captureID;

    // One compact JSON object; absent fields are left out.
    QByteArray encoded() const;
    // Throws platform::json::DecodingError.
    static PortableFileIntent decode(const QByteArray &bytes);

    friend bool operator==(const PortableFileIntent &, const PortableFileIntent &) = default;
};

} // namespace storage
