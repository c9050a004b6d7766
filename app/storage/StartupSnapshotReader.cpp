#include "app/storage/JsonEvents.h"
#include "app/storage/StartupFolderSnapshot.h"

#include "platform/Json.h"

#include <string_view>
#include <vector>

namespace storage {
namespace {

using Json = platform::json::Json;
using jsonevents::ProvenanceFields;
using jsonevents::Value;

// Builds the frames of a snapshot straight from the parser's events, a frame
// at a time, with no tree of the file. It accepts exactly what
// StartupFolderSnapshot::fromJson() accepts of a parsed object, but for
// replaced duplicates (see JsonEvents.h); a URL and a frame's provenance are
// judged on their member's final value.
class SnapshotReader
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    std::optional<StartupFolderSnapshot> result()
    {
        if (!m_finished || !m_version || !m_framesPresent)
            return std::nullopt;
        return StartupFolderSnapshot{*m_version, std::move(m_frames)};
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
        case Level::frames:
            m_frame = {};
            m_stack.push_back(Level::frame);
            return true;
        case Level::frame:
            if (m_key == Key::provenance) {
                m_provenance.reset();
                m_frame.provenancePresent = true;
                m_stack.push_back(Level::provenance);
                return true;
            }
            break;
        case Level::top:
        case Level::provenance:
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
        if (m_stack.empty() || m_stack.back() == Level::frames)
            return false; // the file is no object, or a frame is no object
        if (m_stack.back() == Level::top && m_key == Key::frames) {
            m_frames.clear();
            m_framesPresent = true;
            m_stack.push_back(Level::frames);
            return true;
        }
        return startSkipping();
    }

    bool end_array()
    {
        --m_depth;
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return true;
        }
        m_stack.pop_back(); // the frames
        return true;
    }

    bool key(string_t &name)
    {
        if (m_skipDepth > 0)
            return true;
        if (m_stack.back() == Level::provenance) {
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
        case Level::frame:
            return finishFrame();
        case Level::provenance:
            // Judged with the frame: a later "provenance" member may replace it.
            m_frame.provenance = m_provenance.finish();
            return true;
        case Level::frames:
            break;
        }
        return false;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    enum class Level { top, frames, frame, provenance };
    enum class Key {
        unknown,
        // The file.
        version, frames,
        // A frame.
        id, folderID, sourceID, title, url, pixelWidth, pixelHeight, timecode, sourceURL, added, isFavorite,
        isSample, metadataID, imageRevision, faviconURL, provenance, metadataWarning,
        // A known member of the provenance (the key is in m_provenanceKey).
        provenanceField,
    };

    // The members of one frame as read so far.
    struct FrameFields
    {
        std::optional<QString> id, folderID, sourceID, title, url, timecode, sourceURL, metadataID, imageRevision,
            faviconURL, metadataWarning;
        std::optional<double> pixelWidth, pixelHeight, added;
        std::optional<bool> isFavorite, isSample;
        bool provenancePresent = false;
        std::optional<model::FrameProvenance> provenance;
    };

    static Key keyOf(Level level, std::string_view name)
    {
        struct Entry
        {
            std::string_view name;
            Key key;
        };
        static constexpr Entry top[] = {{"version", Key::version}, {"frames", Key::frames}};
        static constexpr Entry frame[] = {
            {"id", Key::id}, {"folderID", Key::folderID}, {"sourceID", Key::sourceID}, {"title", Key::title},
            {"url", Key::url}, {"pixelWidth", Key::pixelWidth}, {"pixelHeight", Key::pixelHeight},
            {"timecode", Key::timecode}, {"sourceURL", Key::sourceURL}, {"added", Key::added},
            {"isFavorite", Key::isFavorite}, {"isSample", Key::isSample}, {"metadataID", Key::metadataID},
            {"imageRevision", Key::imageRevision}, {"faviconURL", Key::faviconURL},
            {"provenance", Key::provenance}, {"metadataWarning", Key::metadataWarning}};
        const auto find = [&](const auto &table) {
            for (const Entry &candidate : table)
                if (candidate.name == name)
                    return candidate.key;
            return Key::unknown;
        };
        switch (level) {
        case Level::top:
            return find(top);
        case Level::frame:
            return find(frame);
        case Level::frames:
        case Level::provenance:
            break;
        }
        return Key::unknown;
    }

    bool enter() { return ++m_depth <= platform::json::maximumNestingDepth; }

    bool startSkipping()
    {
        // Only an unknown key may hold an object or array; a known one of
        // another type refuses the file.
        if (m_key != Key::unknown)
            return false;
        m_skipDepth = 1;
        return true;
    }

    // A scalar for the current key; false when its type does not fit.
    bool value(const Value &v)
    {
        using namespace jsonevents;
        if (m_skipDepth > 0)
            return true;
        if (m_stack.empty())
            return false; // the file is no object
        switch (m_stack.back()) {
        case Level::frames:
            return false; // a frame that is no object
        case Level::top:
            switch (m_key) {
            case Key::version:
                return integerField(v, m_version);
            case Key::frames:
                if (!v.isNull())
                    return false;
                m_framesPresent = false;
                m_frames.clear();
                return true;
            default:
                return true;
            }
        case Level::frame:
            return frameValue(v);
        case Level::provenance:
            return m_provenance.value(m_provenanceKey, v);
        }
        return false;
    }

    bool frameValue(const Value &v)
    {
        using namespace jsonevents;
        FrameFields &f = m_frame;
        switch (m_key) {
        case Key::id:
            return textField(v, f.id);
        case Key::folderID:
            return textField(v, f.folderID);
        case Key::sourceID:
            return textField(v, f.sourceID);
        case Key::title:
            return textField(v, f.title);
        case Key::url:
            return textField(v, f.url);
        case Key::pixelWidth:
            return numberField(v, f.pixelWidth);
        case Key::pixelHeight:
            return numberField(v, f.pixelHeight);
        case Key::timecode:
            return textField(v, f.timecode);
        case Key::sourceURL:
            return textField(v, f.sourceURL);
        case Key::added:
            return numberField(v, f.added);
        case Key::isFavorite:
            return flagField(v, f.isFavorite);
        case Key::isSample:
            return flagField(v, f.isSample);
        case Key::metadataID:
            return textField(v, f.metadataID);
        case Key::imageRevision:
            return textField(v, f.imageRevision);
        case Key::faviconURL:
            return textField(v, f.faviconURL);
        case Key::provenance:
            if (!v.isNull())
                return false;
            f.provenancePresent = false;
            f.provenance.reset();
            return true;
        case Key::metadataWarning:
            return textField(v, f.metadataWarning);
        default:
            return true;
        }
    }

    // A URL member's final text: absent, or a URL.
    static bool url(const std::optional<QString> &text, std::optional<model::Url> &field)
    {
        if (!text)
            return true;
        field = model::Url::fromString(*text);
        return field.has_value();
    }

    bool finishFrame()
    {
        FrameFields &f = m_frame;
        if (!f.id || !f.folderID || !f.sourceID || !f.title || !f.url || !f.pixelWidth || !f.pixelHeight || !f.added
            || !f.isFavorite || !f.isSample || !f.imageRevision)
            return false;
        model::FrameItem item;
        std::optional<model::Url> location;
        if (!url(f.url, location) || !url(f.sourceURL, item.sourceURL) || !url(f.faviconURL, item.faviconURL))
            return false;
        item.id = std::move(*f.id);
        item.folderID = std::move(*f.folderID);
        item.sourceID = std::move(*f.sourceID);
        item.title = std::move(*f.title);
        item.url = std::move(*location);
        item.pixelWidth = *f.pixelWidth;
        item.pixelHeight = *f.pixelHeight;
        item.timecode = std::move(f.timecode);
        item.added = model::Date{*f.added};
        item.isFavorite = *f.isFavorite;
        item.isSample = *f.isSample;
        item.metadataID = std::move(f.metadataID);
        item.imageRevision = std::move(*f.imageRevision);
        if (f.provenancePresent) {
            if (!f.provenance)
                return false;
            item.provenance = std::move(f.provenance);
        }
        item.metadataWarning = std::move(f.metadataWarning);
        m_frames.append(std::move(item));
        return true;
    }

    std::vector<Level> m_stack;
    int m_depth = 0;
    int m_skipDepth = 0;
    Key m_key = Key::unknown;
    bool m_finished = false;

    std::optional<std::int64_t> m_version;
    bool m_framesPresent = false;
    QList<model::FrameItem> m_frames;

    FrameFields m_frame;
    ProvenanceFields m_provenance;
    ProvenanceFields::Key m_provenanceKey = ProvenanceFields::Key::unknown;
};

} // namespace

std::optional<StartupFolderSnapshot> StartupFolderSnapshot::decoded(std::string_view text)
{
    SnapshotReader reader;
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true, false))
            return std::nullopt;
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
    return reader.result();
}

} // namespace storage
