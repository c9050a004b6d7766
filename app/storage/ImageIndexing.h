#pragma once

#include "app/storage/FavoriteRecords.h"
#include "app/storage/FileOccurrence.h"
#include "app/storage/FolderIndexRecords.h"

#include "app/model/FrameProvenance.h"
#include "app/model/LibraryRecords.h"

#include "platform/FileValues.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMimeDatabase>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace storage {

// Reads a file's embedded provenance; throws when the file cannot be read.
using ReadPortable = std::function<model::ProvenanceRead(const QString &path)>;
// Whether a file's content is not on this computer.
using NonresidentCheck = std::function<bool(const QString &path, const platform::FileValues &values)>;
// The pixel size of an image file of a format the catalog does not read
// itself, from its header (orientations 5 to 8 swap the sides); nothing when
// the file cannot be measured.
using HeaderSizeReader = std::function<std::optional<std::pair<double, double>>(const QString &path)>;

// The working values of one scan, filled file by file.
struct FolderScanState
{
    std::map<QString, CachedImageInfo> newIndex;
    QList<FileOccurrence> pendingOccurrences;
    QSet<QString> usedIDs;
    QSet<QString> preservedIDs;
    int skipped = 0;
    bool incomplete = false;
    int warningCount = 0;
    // The relative paths of the skipped files that could not be read as
    // images (damaged, empty or not images at all), in walk order.
    QStringList unreadableImages;
};

// What every file of one scan is indexed against.
struct ImageScanContext
{
    QString root; // resolved, without a trailing "/"
    QString folderID;
    bool legacyManifest = false;
    QMap<QString, FavoriteRecord> favorites;
    QMap<QString, FileOccurrence> occurrences; // by relative path
    const std::map<QString, CachedImageInfo> *cachedIndex = nullptr;
    model::Date scanStart;
    ReadPortable readPortable; // empty: readFile() gives size and provenance at once
    NonresidentCheck nonresident;
    HeaderSizeReader otherSizes; // may be empty: such files are skipped
};

// The warning of a frame without provenance in a folder with old metadata.
inline constexpr const char *legacyMetadataWarning =
    "This folder contains old Quillmote metadata. Use the Corvel tool first, then the Lanternfold.";

// Turns one entry of a folder's walk into a frame, or skips it. Works only
// from the statx values of the entry when its index entry is current; opens
// the file only to measure it or read its provenance.
class ImageIndexer
{
public:
    explicit ImageIndexer(const ImageScanContext &context) : m_context(context) {}

    std::optional<model::FrameItem> index(const QString &path, FolderScanState &state);
    // The same with the entry's statx values, as the walk read them (nothing
    // when it could not).
    std::optional<model::FrameItem> index(const QString &path, const std::optional<platform::FileValues> &values,
                                          FolderScanState &state);

    // Whether the name's extension names an image type, and which one the
    // catalog measures itself.
    enum class ContentType { none, image, png, jpeg };

    // The pixel size of an image file: PNG from its header chunk, JPEG from its
    // frame header and Exif orientation, every other format (and a file whose
    // name claims JPEG but whose bytes do not) through `otherSizes`.
    static std::optional<std::pair<double, double>> pixelSize(const QString &path, ContentType type,
                                                              const HeaderSizeReader &otherSizes);

    ContentType contentType(const QString &path) const;

    // What one read of a file gives: no size when it cannot be read as an image.
    struct FileRead
    {
        std::optional<std::pair<double, double>> size;
        model::ProvenanceRead provenance;
    };

    // The pixel size (as pixelSize()) and the provenance of a file, through one
    // descriptor. Reads the bytes before the image data and the end of the
    // file; the rest only when these do not show a complete file. A PNG or JPEG
    // whose structure does not hold together has no size. Throws
    // std::system_error when the file cannot be opened or read.
    static FileRead readFile(const QString &path, ContentType type, const HeaderSizeReader &otherSizes);

    // By default nothing is ever off this computer.
    static bool isNonresident(const QString &path, const platform::FileValues &values);

private:
    std::optional<QString> frameID(const QString &relativePath, const std::optional<QString> &identity,
                                   const std::optional<QString> &captureID, const CachedImageInfo *cached,
                                   bool nonresident);
    std::optional<QString> volume(const platform::FileValues &values);
    // The cached entry of any path with this revision; the look-up table is
    // made at the first call.
    const CachedImageInfo *cachedByRevision(const QString &revision);
    // The stored occurrences with this file identity; grouped at the first
    // call, which an unchanged folder never makes.
    const QList<FileOccurrence> *occurrencesWithIdentity(const QString &identity);

    const ImageScanContext &m_context;
    QMimeDatabase m_mimeTypes;
    QHash<QString, ContentType> m_typesBySuffix;
    QHash<std::uint64_t, std::optional<QString>> m_volumes;
    std::optional<QHash<QString, const CachedImageInfo *>> m_byRevision;
    std::optional<QHash<QString, QList<FileOccurrence>>> m_byIdentity;
};

} // namespace storage
