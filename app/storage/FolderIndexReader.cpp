/*
 * Decodes a folder's index file into records by path, without building a JSON tree. The event
 * reader calls the hooks here as the parser goes: knownKey() remembers the key, openObject()
 * clears the state of the level it enters, levelValue() stores scalars, and closeLevel() checks
 * that the object was complete. A finished entry moves into the map, and result() gives the map
 * out only if the file as a whole was complete and of the current version.
 */
#include "app/storage/FolderIndexRecords.h"
#include "app/storage/JsonEvents.h"

#include "platform/Json.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace storage {
namespace {

using jsonevents::Value;

// The nesting of the file from the outside in: the file object holds `images`, which holds entries
// by path; an entry may hold `portable`, and that may hold `metadata`.
enum class IndexLevel { top, images, entry, portable, metadata };

// Builds the records of an index file straight from the parser's events, an
// entry at a time, with no tree of the whole file. It accepts exactly what
// cachedFolderIndexFromJson() accepts of a parsed tree: null counts as
// absent, a later duplicate key wins, unknown keys (of any shape) are
// skipped, integer fields take integer tokens only, and a value of the wrong
// type anywhere refuses the whole file.
class IndexRecordsReader : public jsonevents::EventReader<IndexRecordsReader, IndexLevel>
{
public:
    using Level = IndexLevel;
    static constexpr Level topLevel = Level::top;
    static constexpr Level provenanceLevel = Level::metadata;

    // Call it once, after a successful parse, because it moves the map out. The frame count and
    // sync time must be present, but their values are not compared with anything.
    std::optional<std::map<QString, CachedImageInfo>> result()
    {
        if (!m_version || !m_frameCount || !m_lastSync || !m_imagesPresent
            || *m_version != CachedFolderIndex::currentVersion)
            return std::nullopt;
        return std::move(m_images);
    }

private:
    // The base class calls the private hooks below on this class.
    friend class jsonevents::EventReader<IndexRecordsReader, IndexLevel>;

    enum class Key {
        unknown,
        // The file.
        version, frameCount, lastSync, images,
        // An entry.
        revision, width, height, portable, occurrenceID, fileIdentity,
        // Its provenance read.
        metadata, warning, requiresMigration,
    };

    // Leaves the key in m_key for the value that follows, where openObject() and levelValue() pick
    // it up. False means that this level has no such field.
    bool knownKey(Level level, std::string_view name)
    {
        using Entry = jsonevents::KeyName<Key>;
        static constexpr Entry top[] = {
            {"version", Key::version}, {"frameCount", Key::frameCount}, {"lastSync", Key::lastSync},
            {"images", Key::images}};
        static constexpr Entry entry[] = {
            {"revision", Key::revision}, {"width", Key::width}, {"height", Key::height},
            {"portable", Key::portable}, {"occurrenceID", Key::occurrenceID}, {"fileIdentity", Key::fileIdentity}};
        static constexpr Entry portable[] = {
            {"metadata", Key::metadata}, {"warning", Key::warning}, {"requiresMigration", Key::requiresMigration}};
        switch (level) {
        case Level::top:
            m_key = jsonevents::keyIn(top, name);
            break;
        case Level::entry:
            m_key = jsonevents::keyIn(entry, name);
            break;
        case Level::portable:
            m_key = jsonevents::keyIn(portable, name);
            break;
        case Level::images:
            // Every member is an entry, keyed by its path.
            m_path = QString::fromUtf8(name.data(), qsizetype(name.size()));
            return true;
        case Level::metadata:
            // The shared provenance fields read this level.
            m_key = Key::unknown;
            break;
        }
        return m_key != Key::unknown;
    }

    // Nothing when the current key does not take an object, such as `width`. Each level starts
    // from cleared fields, so values of the previous entry cannot show up in this one.
    std::optional<Level> openObject(Level parent)
    {
        switch (parent) {
        case Level::top:
            if (m_key != Key::images)
                break;
            // A second `images` object replaces the first as a whole; the two are not merged.
            m_images.clear();
            m_imagesPresent = true;
            return Level::images;
        case Level::images:
            m_entry = {};
            m_entryRevision.reset();
            m_entryWidth.reset();
            m_entryHeight.reset();
            m_entryPortable = false;
            return Level::entry;
        case Level::entry:
            if (m_key != Key::portable)
                break;
            m_portable = {};
            m_requiresMigration.reset();
            // m_metadata itself is not cleared; this flag decides whether finishEntry() uses it.
            m_metadataPresent = false;
            m_entryPortable = true;
            return Level::portable;
        case Level::portable:
            if (m_key != Key::metadata)
                break;
            m_metadataPresent = true;
            return Level::metadata;
        case Level::metadata:
            break;
        }
        return std::nullopt;
    }

    // No field of the format is an array.
    std::optional<Level> openArray(Level) { return std::nullopt; }

    // Members may come in any order, so required ones can be checked only when their object ends.
    // False refuses the file.
    bool closeLevel(Level level)
    {
        switch (level) {
        case Level::top:
        case Level::images:
            return true;
        case Level::entry:
            return finishEntry();
        case Level::portable:
            // The one required field of `portable`; a missing warning or metadata is accepted.
            if (!m_requiresMigration)
                return false;
            m_portable.requiresMigration = *m_requiresMigration;
            return true;
        case Level::metadata:
            if (const auto provenance = m_provenance.finish()) {
                m_metadata = *provenance;
                return true;
            }
            return false;
        }
        return false;
    }

    // A scalar for the current key; false when its type does not fit.
    bool levelValue(Level level, const Value &v)
    {
        // For the keys that take an object, null is the only scalar accepted, and it also takes
        // back an earlier object under the same key. `images` with entries followed by `images` as
        // null leaves the file without images, and result() returns nothing.
        switch (level) {
        // Null is refused here too, unlike for the named fields.
        case Level::images:
            return false; // an entry that is no object
        case Level::top:
            switch (m_key) {
            case Key::version:
                return jsonevents::integerField(v, m_version);
            case Key::frameCount:
                return jsonevents::integerField(v, m_frameCount);
            case Key::lastSync:
                return jsonevents::numberField(v, m_lastSync);
            case Key::images:
                if (!v.isNull())
                    return false;
                m_imagesPresent = false;
                m_images.clear();
                return true;
            default:
                return true;
            }
        case Level::entry:
            switch (m_key) {
            case Key::revision:
                return jsonevents::textField(v, m_entryRevision);
            case Key::width:
                return jsonevents::numberField(v, m_entryWidth);
            case Key::height:
                return jsonevents::numberField(v, m_entryHeight);
            case Key::portable:
                if (!v.isNull())
                    return false;
                // Whatever an earlier object left in m_portable is then ignored by finishEntry().
                m_entryPortable = false;
                return true;
            case Key::occurrenceID:
                return jsonevents::textField(v, m_entry.occurrenceID);
            case Key::fileIdentity:
                return jsonevents::textField(v, m_entry.fileIdentity);
            default:
                return true;
            }
        case Level::portable:
            switch (m_key) {
            case Key::metadata:
                if (!v.isNull())
                    return false;
                m_metadataPresent = false;
                return true;
            case Key::warning:
                return jsonevents::textField(v, m_portable.warning);
            case Key::requiresMigration:
                return jsonevents::flagField(v, m_requiresMigration);
            default:
                return true;
            }
        case Level::metadata:
            break;
        }
        return false;
    }

    // Stores the entry under its path, replacing an earlier one with the same path. Revision,
    // width and height are required; without one of them the whole file is refused, not just the
    // entry.
    bool finishEntry()
    {
        if (!m_entryRevision || !m_entryWidth || !m_entryHeight)
            return false;
        m_entry.revision = std::move(*m_entryRevision);
        m_entry.width = *m_entryWidth;
        m_entry.height = *m_entryHeight;
        if (m_entryPortable) {
            // The metadata may be left over from an earlier entry, so it is taken only if this
            // entry had its own.
            if (m_metadataPresent)
                m_portable.metadata = std::move(m_metadata);
            m_entry.portable = std::move(m_portable);
        }
        // Files are written in path order: the end is almost always the place.
        m_images.insert_or_assign(m_images.end(), std::move(m_path), std::move(m_entry));
        return true;
    }

    Key m_key = Key::unknown;

    // Optionals tell a missing field from one that is zero: a frame count of 0 is accepted, an
    // absent one is not.
    std::optional<std::int64_t> m_version;
    std::optional<std::int64_t> m_frameCount;
    std::optional<double> m_lastSync;
    bool m_imagesPresent = false;
    std::map<QString, CachedImageInfo> m_images;

    // From here on, the state of the entry being read; its members are reused from entry to entry.
    QString m_path;
    CachedImageInfo m_entry;
    std::optional<QString> m_entryRevision;
    std::optional<double> m_entryWidth;
    std::optional<double> m_entryHeight;
    bool m_entryPortable = false;
    model::ProvenanceRead m_portable;
    std::optional<bool> m_requiresMigration;
    bool m_metadataPresent = false;
    model::FrameProvenance m_metadata;
};

} // namespace

// Broken JSON, a wrong type, a missing field and another version all give the same answer,
// nothing, and no partial map gets out.
std::optional<std::map<QString, CachedImageInfo>> decodeFolderIndexRecords(std::string_view bytes)
{
    IndexRecordsReader reader;
    if (!reader.parse(bytes))
        return std::nullopt;
    return reader.result();
}

} // namespace storage
