/*
 * Checks the fields of a file occurrence, derives an identity text for a regular file on disk and
 * converts occurrences to and from JSON. The path form of identity() gathers the file's values and
 * hands them to the other overload, so both build the same text. fileOccurrenceFromJson() does not
 * call isValid(), so a caller that needs those rules applies them itself.
 */
#include "app/storage/FileOccurrence.h"

#include "platform/Uuid.h"

namespace storage {

bool FileOccurrence::isValid() const
{
    const QChar zero(0);
    if (id.isEmpty() || id.contains(zero) || id.toUtf8().size() > 4096)
        return false;
    if (folderID.isEmpty() || folderID.contains(zero))
        return false;
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')) || relativePath.contains(zero))
        return false;
    // Whole components are compared: "a/../b" is refused, while "a/..b" passes.
    for (const QStringView component : QStringView(relativePath).split(QLatin1Char('/')))
        if (component == QLatin1String(".."))
            return false;
    if (captureID) {
        const auto uuid = platform::parseUuid(*captureID);
        // An absent capture ID is fine, but one that is present must be the lower-case canonical
        // text.
        if (!uuid || platform::lowercaseUuidString(*uuid) != *captureID)
            return false;
    }
    return true;
}

std::optional<QString> FileOccurrence::identity(const QString &path,
                                                const std::optional<platform::FileResourceValues> &values)
{
    const std::optional<platform::FileValues> file = platform::fileValues(path);
    if (!file || !file->isRegularFile())
        return std::nullopt;
    // Values handed in by the caller spare a second query of the file.
    return identity(*file, values ? *values : platform::fileResourceValues(path));
}

std::optional<QString> FileOccurrence::identity(const platform::FileValues &file,
                                                const platform::FileResourceValues &resource)
{
    if (!file.isRegularFile())
        return std::nullopt;
    // The "device:" and "inode:" prefixes keep the fallback numbers apart from real identifiers.
    // The signed 32-bit cast is part of the text: without it, large device numbers would give
    // other identities.
    const QString volume = resource.volumeUUID
        ? *resource.volumeUUID
        : QStringLiteral("device:") + QString::number(static_cast<std::int32_t>(file.device()));
    const QString filePart = resource.fileResourceIdentifier
        ? QString::fromLatin1(resource.fileResourceIdentifier->toBase64())
        : QStringLiteral("inode:") + QString::number(file.inode);
    // The creation time tells a file from a later one that reuses its inode number. With both
    // fallbacks, device 5, inode 42 and a birth time of 100 s and 7 ns give
    // "device:5:inode:42:100:7".
    return volume + QLatin1Char(':') + filePart + QLatin1Char(':') + QString::number(file.birthSeconds)
        + QLatin1Char(':') + QString::number(file.birthNanoseconds);
}

platform::json::Json toJson(const FileOccurrence &occurrence)
{
    platform::json::Json object{{"id", occurrence.id.toStdString()},
                                {"folderID", occurrence.folderID.toStdString()},
                                {"relativePath", occurrence.relativePath.toStdString()}};
    // Absent optional values are left out of the object instead of being written as null.
    if (occurrence.fileIdentity)
        object["fileIdentity"] = occurrence.fileIdentity->toStdString();
    if (occurrence.captureID)
        object["captureID"] = occurrence.captureID->toStdString();
    return object;
}

FileOccurrence fileOccurrenceFromJson(const platform::json::Json &object)
{
    namespace json = platform::json;
    if (!object.is_object())
        json::throwTypeMismatch("", "an object");
    // Values go to the members by position, so this order must match the declaration.
    return {json::required<QString>(object, "id"), json::required<QString>(object, "folderID"),
            json::required<QString>(object, "relativePath"), json::optional<QString>(object, "fileIdentity"),
            json::optional<QString>(object, "captureID")};
}

} // namespace storage
