#include "app/storage/FolderIndexRecords.h"
#include "app/storage/JsonEvents.h"

#include "platform/Json.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace storage {
namespace {

using Json = platform::json::Json;
using jsonevents::ProvenanceFields;
using jsonevents::Value;

// Builds the records of an index file straight from the parser's events, an
// entry at a time, with no tree of the whole file. It accepts exactly what
// cachedFolderIndexFromJson() accepts of a parsed tree: null counts as
// absent, a later duplicate key wins, unknown keys (of any shape) are
// skipped, integer fields take integer tokens only, and a value of the wrong
// type anywhere refuses the whole file. Returning false ends the parse.
class IndexRecordsReader
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    std::optional<std::map<QString, CachedImageInfo>> result()
    {
        if (!m_finished || !m_version || !m_frameCount || !m_lastSync || !m_imagesPresent
            || *m_version != CachedFolderIndex::currentVersion)
            return std::nullopt;
        return std::move(m_images);
    }

    bool null() { return value(Value::null()); }
    bool boolean(bool flag) { return value(Value::boolean(flag)); }
    bool number_integer(number_integer_t number) { return value(Value::integer(number)); }
    bool number_unsigned(number_unsigned_t number) { return value(Value::unsignedInteger(number)); }
    bool number_float(number_float_t number, const string_t &) { return value(Value::real(number)); }
    bool string(string_t &text) { return value(Value::text(text)); }
    bool binary(binary_t &) { return false; }

    bool start_object(std::size_t)
    {
        if (!enter())
            return false;
        if (m_skipDepth > 0) {
            ++m_skipDepth;
            return true;
        }
        if (m_stack.empty()) {
            m_stack.push_back(Level::top);
            return true;
        }
        switch (m_stack.back()) {
        case Level::top:
            if (m_key == Key::images) {
                m_images.clear();
                m_imagesPresent = true;
                m_stack.push_back(Level::images);
                return true;
            }
            break;
        case Level::images:
            m_entry = {};
            m_entryRevision.reset();
            m_entryWidth.reset();
            m_entryHeight.reset();
            m_entryPortable = false;
            m_stack.push_back(Level::entry);
            return true;
        case Level::entry:
            if (m_key == Key::portable) {
                m_portable = {};
                m_requiresMigration.reset();
                m_metadataPresent = false;
                m_entryPortable = true;
                m_stack.push_back(Level::portable);
                return true;
            }
            break;
        case Level::portable:
            if (m_key == Key::metadata) {
                m_provenance.reset();
                m_metadataPresent = true;
                m_stack.push_back(Level::metadata);
                return true;
            }
            break;
        case Level::metadata:
            break;
        }
        return startSkipping();
    }

    bool start_array(std::size_t)
    {
        if (!enter())
            return false;
        if (m_skipDepth > 0) {
            ++m_skipDepth;
            return true;
        }
        // No field of the format is an array, and the file is an object.
        if (m_stack.empty() || m_stack.back() == Level::images)
            return false;
        return startSkipping();
    }

    bool end_array()
    {
        --m_depth;
        --m_skipDepth;
        return true;
    }

    bool key(string_t &name)
    {
        if (m_skipDepth > 0)
            return true;
        if (m_stack.back() == Level::images) {
            m_path = QString::fromStdString(name);
            return true;
        }
        if (m_stack.back() == Level::metadata) {
            m_provenanceKey = ProvenanceFields::keyOf(name);
            m_key = m_provenanceKey == ProvenanceFields::Key::unknown ? Key::unknown : Key::provenanceField;
            return true;
        }
        m_key = keyOf(m_stack.back(), name);
        return true;
    }

    bool end_object()
    {
        --m_depth;
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return true;
        }
        const Level level = m_stack.back();
        m_stack.pop_back();
        switch (level) {
        case Level::top:
            m_finished = true;
            return true;
        case Level::images:
            return true;
        case Level::entry:
            return finishEntry();
        case Level::portable:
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

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    enum class Level { top, images, entry, portable, metadata };
    enum class Key {
        unknown,
        // The file.
        version, frameCount, lastSync, images,
        // An entry.
        revision, width, height, portable, occurrenceID, fileIdentity,
        // Its provenance read.
        metadata, warning, requiresMigration,
        // A known member of the provenance (the key is in m_provenanceKey).
        provenanceField,
    };

    static Key keyOf(Level level, std::string_view name)
    {
        struct Entry
        {
            std::string_view name;
            Key key;
        };
        static constexpr Entry top[] = {
            {"version", Key::version}, {"frameCount", Key::frameCount}, {"lastSync", Key::lastSync},
            {"images", Key::images}};
        static constexpr Entry entry[] = {
            {"revision", Key::revision}, {"width", Key::width}, {"height", Key::height},
            {"portable", Key::portable}, {"occurrenceID", Key::occurrenceID}, {"fileIdentity", Key::fileIdentity}};
        static constexpr Entry portable[] = {
            {"metadata", Key::metadata}, {"warning", Key::warning}, {"requiresMigration", Key::requiresMigration}};
        const auto find = [&](const auto &table) {
            for (const Entry &candidate : table)
                if (candidate.name == name)
                    return candidate.key;
            return Key::unknown;
        };
        switch (level) {
        case Level::top:
            return find(top);
        case Level::entry:
            return find(entry);
        case Level::portable:
            return find(portable);
        case Level::metadata:
        case Level::images:
            break;
        }
        return Key::unknown;
    }

    bool enter() { return ++m_depth <= platform::json::maximumNestingDepth; }

    bool startSkipping()
    {
        // Only an unknown key may hold an object or array; a known one of
        // another type refuses the file.
        if (m_stack.back() == Level::images || m_key != Key::unknown)
            return false;
        m_skipDepth = 1;
        return true;
    }

    // A scalar for the current key; false when its type does not fit.
    bool value(const Value &v)
    {
        if (m_skipDepth > 0)
            return true;
        if (m_stack.empty())
            return false; // the file is no object
        switch (m_stack.back()) {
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
            return m_provenance.value(m_provenanceKey, v);
        }
        return false;
    }

    bool finishEntry()
    {
        if (!m_entryRevision || !m_entryWidth || !m_entryHeight)
            return false;
        m_entry.revision = std::move(*m_entryRevision);
        m_entry.width = *m_entryWidth;
        m_entry.height = *m_entryHeight;
        if (m_entryPortable) {
            if (m_metadataPresent)
                m_portable.metadata = std::move(m_metadata);
            m_entry.portable = std::move(m_portable);
        }
        // Files are written in path order: the end is almost always the place.
        m_images.insert_or_assign(m_images.end(), std::move(m_path), std::move(m_entry));
        return true;
    }

    std::vector<Level> m_stack;
    int m_depth = 0;
    int m_skipDepth = 0;
    Key m_key = Key::unknown;
    bool m_finished = false;

    std::optional<std::int64_t> m_version;
    std::optional<std::int64_t> m_frameCount;
    std::optional<double> m_lastSync;
    bool m_imagesPresent = false;
    std::map<QString, CachedImageInfo> m_images;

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
    ProvenanceFields m_provenance;
    ProvenanceFields::Key m_provenanceKey = ProvenanceFields::Key::unknown;
};

} // namespace

std::optional<std::map<QString, CachedImageInfo>> decodeFolderIndexRecords(std::string_view bytes)
{
    IndexRecordsReader reader;
    try {
        if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json, true,
                             false))
            return std::nullopt;
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
    return reader.result();
}

} // namespace storage
