/*
 * Turns a file's modification time, size and identity into the text that names its current
 * revision, and derives cache paths from the SHA-256 digest of an id. Both resourceValues()
 * overloads fill the same three values, one from a path and one from an entry already examined.
 * imageRevision() then joins them with colons, so a change in any one of them changes the text.
 * Nothing is stored between calls: the path overloads examine the file again each time.
 */
#include "app/storage/LocalCache.h"

#include "platform/FileValues.h"
#include "platform/LittleEndian.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <charconv>

namespace storage::LocalCache {
namespace {

using platform::appendLittleEndian;

// 2001-01-01 00:00:00 UTC as a Unix time. Unix second 978307201 with 500000000 nanoseconds becomes
// 1.5.
constexpr std::int64_t referenceDateUnixSeconds = 978307200;

// The time since 2001, rounded once from the exact nanosecond count.
double secondsSinceReferenceDate(std::int64_t unixSeconds, std::uint32_t nanoseconds)
{
    // The subtraction is done on integers and the fraction is added in long double, leaving the
    // conversion to double as the last step.
    const long double whole = static_cast<long double>(unixSeconds - referenceDateUnixSeconds);
    return static_cast<double>(whole + static_cast<long double>(nanoseconds) / 1e9L);
}

} // namespace

QString cacheRoot()
{
    return platform::Paths::cachesDirectory() + QStringLiteral("/Quillmote");
}

QString digest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<FileResourceValues> resourceValues(const QString &path)
{
    const std::optional<platform::FileValues> file = platform::fileValues(path, platform::SymbolicLinks::followed);
    if (!file)
        return std::nullopt;
    FileResourceValues values;
    values.contentModificationDate = secondsSinceReferenceDate(file->modificationSeconds, file->modificationNanoseconds);
    values.fileSize = std::int64_t(file->size);
    if (file->hasBirthTime) {
        values.fileResourceIdentifier = file->resourceIdentifier();
    } else {
        // Without a birth time the identity is the inode alone, 8 bytes in little-endian order.
        QByteArray inode;
        appendLittleEndian(inode, file->inode, 8);
        values.fileResourceIdentifier = inode;
    }
    return values;
}

FileResourceValues resourceValues(const platform::FileValues &file)
{
    FileResourceValues values;
    values.contentModificationDate = secondsSinceReferenceDate(file.modificationSeconds, file.modificationNanoseconds);
    values.fileSize = std::int64_t(file.size);
    // The byte layout is fixed because it ends up in the revision text: 8 bytes of inode, then 8
    // of birth seconds and 4 of nanoseconds, so 20 bytes with a birth time and 8 without.
    QByteArray identifier;
    appendLittleEndian(identifier, file.inode, 8);
    if (file.hasBirthTime) {
        appendLittleEndian(identifier, std::uint64_t(file.birthSeconds), 8);
        appendLittleEndian(identifier, file.birthNanoseconds, 4);
    }
    values.fileResourceIdentifier = identifier;
    return values;
}

QString revisionDateText(double seconds)
{
    // Fixed notation of a double can run past 300 characters, which 512 still holds.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (result.ec != std::errc())
        return QStringLiteral("0.0");
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // to_chars writes a whole number without a point, so 5 comes out as "5" and is made "5.0"
    // here.
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

QString imageRevision(const FileResourceValues &values)
{
    // Missing values keep their place: a date of 1.5, a size of 10 and no identifier give
    // "1.5:10:".
    QString text = revisionDateText(values.contentModificationDate.value_or(0.0));
    text += u':';
    text += QString::number(values.fileSize.value_or(0));
    text += u':';
    if (values.fileResourceIdentifier)
        text += QString::fromLatin1(values.fileResourceIdentifier->toBase64());
    return text;
}

std::optional<QString> imageRevision(const QString &path)
{
    const auto values = resourceValues(path);
    if (!values)
        return std::nullopt;
    return imageRevision(*values);
}

QString indexURL(const QString &root, const QString &folderID)
{
    return root + u'/' + QLatin1String(indexesFolder) + u'/' + digest(folderID) + QStringLiteral(".json");
}

} // namespace storage::LocalCache
