/*
 * Decodes a startup snapshot's text into frames in one pass over the parser's events. decoded()
 * runs a SnapshotReader, whose hooks share the current key and the fields of one half-read frame:
 * knownKey() sets m_key, and the open and value hooks choose by that key and the level. A frame's
 * members gather in m_frame and become a FrameItem only when its object closes, so their order in
 * the file does not matter. A parse that fails gives no snapshot at all, not a shorter list.
 */
#include "app/storage/JsonEvents.h"
#include "app/storage/StartupFolderSnapshot.h"

#include "platform/Json.h"

#include <string_view>
#include <vector>

namespace storage {
namespace {

using jsonevents::Value;

// The places where a value can stand: the file's object, its "frames" array, one frame's object
// and that frame's "provenance" object. openObject() and openArray() decide which step inward is
// allowed.
enum class SnapshotLevel { top, frames, frame, provenance };

// Builds the frames of a snapshot straight from the parser's events, a frame
// at a time, with no tree of the file. It accepts exactly what
// StartupFolderSnapshot::fromJson() accepts of a parsed object, but for
// replaced duplicates (see JsonEvents.h); a URL and a frame's provenance are
// judged on their member's final value.
class SnapshotReader : public jsonevents::EventReader<SnapshotReader, SnapshotLevel>
{
public:
    using Level = SnapshotLevel;
    static constexpr Level topLevel = Level::top;
    static constexpr Level provenanceLevel = Level::provenance;

    // Moves the frames out, so call it once, after parse() has succeeded. An empty "frames" array
    // still gives a snapshot; a missing or null one gives nothing. The version is handed on as
    // read, without comparing it to currentVersion.
    std::optional<StartupFolderSnapshot> result()
    {
        if (!m_version || !m_framesPresent)
            return std::nullopt;
        return StartupFolderSnapshot{*m_version, std::move(m_frames)};
    }

private:
    // Lets the base class template reach the private hooks below.
    friend class jsonevents::EventReader<SnapshotReader, SnapshotLevel>;

    enum class Key {
        unknown,
        // The file.
        version, frames,
        // A frame.
        id, folderID, sourceID, title, url, pixelWidth, pixelHeight, timecode, sourceURL, added, isFavorite,
        isSample, metadataID, imageRevision, faviconURL, provenance, metadataWarning,
    };

    // The members of one frame as read so far.
    struct FrameFields
    {
        // The optionals tell an absent member from an empty or zero one: finishFrame() accepts a
        // title that is set but empty, and refuses a missing one.
        std::optional<QString> id, folderID, sourceID, title, url, timecode, sourceURL, metadataID, imageRevision,
            faviconURL, metadataWarning;
        std::optional<double> pixelWidth, pixelHeight, added;
        std::optional<bool> isFavorite, isSample;
        // Kept beside the value so that finishFrame() can tell a frame without provenance
        // (accepted) from one whose provenance object yielded no value (refused).
        bool provenancePresent = false;
        std::optional<model::FrameProvenance> provenance;
    };

    // Names are looked up by level, so "title" beside "version" is unknown although a frame has
    // such a member. m_key is set even when the answer is false, so a key from an earlier member
    // cannot linger.
    bool knownKey(Level level, std::string_view name)
    {
        using Entry = jsonevents::KeyName<Key>;
        static constexpr Entry top[] = {{"version", Key::version}, {"frames", Key::frames}};
        static constexpr Entry frame[] = {
            {"id", Key::id}, {"folderID", Key::folderID}, {"sourceID", Key::sourceID}, {"title", Key::title},
            {"url", Key::url}, {"pixelWidth", Key::pixelWidth}, {"pixelHeight", Key::pixelHeight},
            {"timecode", Key::timecode}, {"sourceURL", Key::sourceURL}, {"added", Key::added},
            {"isFavorite", Key::isFavorite}, {"isSample", Key::isSample}, {"metadataID", Key::metadataID},
            {"imageRevision", Key::imageRevision}, {"faviconURL", Key::faviconURL},
            {"provenance", Key::provenance}, {"metadataWarning", Key::metadataWarning}};
        m_key = level == Level::top     ? jsonevents::keyIn(top, name)
            : level == Level::frame ? jsonevents::keyIn(frame, name)
                                    : Key::unknown;
        return m_key != Key::unknown;
    }

    // The level an object opens, or nothing where no object may stand. Elements of "frames" have
    // no key of their own, so that case must not look at m_key, which may still hold the last key
    // of the frame before.
    std::optional<Level> openObject(Level parent)
    {
        switch (parent) {
        case Level::frames:
            // finishFrame() moves the strings out but leaves their optionals set. Without this
            // reset a second frame lacking "id" would pass the check for required members with a
            // moved-from string.
            m_frame = {};
            return Level::frame;
        case Level::frame:
            if (m_key != Key::provenance)
                break;
            m_frame.provenancePresent = true;
            return Level::provenance;
        case Level::top:
        case Level::provenance:
            break;
        }
        return std::nullopt;
    }

    std::optional<Level> openArray(Level parent)
    {
        if (parent != Level::top || m_key != Key::frames)
            return std::nullopt;
        // A repeated "frames" member replaces the earlier one: arrays of three and then two frames
        // leave two.
        m_frames.clear();
        m_framesPresent = true;
        return Level::frames;
    }

    bool closeLevel(Level level)
    {
        switch (level) {
        case Level::top:
        case Level::frames:
            return true;
        case Level::frame:
            return finishFrame();
        case Level::provenance:
            // Judged with the frame: a later "provenance" member may replace it.
            m_frame.provenance = m_provenance.finish();
            return true;
        }
        return false;
    }

    // A scalar for the current key; false when its type does not fit.
    bool levelValue(Level level, const Value &v)
    {
        switch (level) {
        case Level::frames:
            return false; // a frame that is no object
        case Level::top:
            switch (m_key) {
            case Key::version:
                return jsonevents::integerField(v, m_version);
            case Key::frames:
                // A null counts as an absent member and also drops the frames of an earlier
                // duplicate, so result() then returns nothing. Other scalars are refused.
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
            break;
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
            // A null undoes a provenance object read earlier in the same frame; other scalars in
            // its place are refused.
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

    // Turns the gathered fields into a FrameItem and appends it, or returns false and appends
    // nothing. Timecode, source URL, metadata ID, favicon URL, provenance and metadata warning may
    // be absent.
    bool finishFrame()
    {
        FrameFields &f = m_frame;
        if (!f.id || !f.folderID || !f.sourceID || !f.title || !f.url || !f.pixelWidth || !f.pixelHeight || !f.added
            || !f.isFavorite || !f.isSample || !f.imageRevision)
            return false;
        model::FrameItem item;
        // url() fills an optional. Since f.url is known to be set here, location holds a value
        // whenever url() returns true for it, which makes the dereference below valid.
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

    // The key of the member being read, written by knownKey() alone; it has meaning only together
    // with the level.
    Key m_key = Key::unknown;

    std::optional<std::int64_t> m_version;
    // Needed apart from the list because an empty array is a valid value.
    bool m_framesPresent = false;
    QList<model::FrameItem> m_frames;

    FrameFields m_frame;
};

} // namespace

std::optional<StartupFolderSnapshot> StartupFolderSnapshot::decoded(std::string_view text)
{
    SnapshotReader reader;
    if (!reader.parse(text))
        return std::nullopt;
    return reader.result();
}

} // namespace storage
