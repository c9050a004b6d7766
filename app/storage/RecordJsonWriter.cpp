/*
 * Appends records as compact JSON to the caller's string. Each record method opens an object,
 * writes its members in a fixed order and closes it, and a record inside another is written by
 * key() followed by the inner record's method. One flag, shared by these methods, decides where
 * commas go. Nothing is sorted here, so the order of the calls is the order of the output.
 */
#include "app/storage/RecordJsonWriter.h"

#include "platform/JsonText.h"

#include <cmath>

namespace storage {

namespace json = platform::json;

// A new member must go at its sorted place, or the text no longer matches the tree form. Unset
// optional members are left out and not written as null.
void RecordJsonWriter::frame(const model::FrameItem &f)
{
    open();
    number("added", f.added.secondsSinceReferenceDate);
    if (f.faviconURL)
        text("faviconURL", f.faviconURL->text());
    text("folderID", f.folderID);
    text("id", f.id);
    text("imageRevision", f.imageRevision);
    boolean("isFavorite", f.isFavorite);
    boolean("isSample", f.isSample);
    if (f.metadataID)
        text("metadataID", *f.metadataID);
    if (f.metadataWarning)
        text("metadataWarning", *f.metadataWarning);
    number("pixelHeight", f.pixelHeight);
    number("pixelWidth", f.pixelWidth);
    if (f.provenance) {
        // key() leaves the value open, and provenance() supplies it as a whole object. Its close()
        // clears the flag, so "sourceID" gets its comma.
        key("provenance");
        provenance(*f.provenance);
    }
    text("sourceID", f.sourceID);
    if (f.sourceURL)
        text("sourceURL", f.sourceURL->text());
    if (f.timecode)
        text("timecode", *f.timecode);
    text("title", f.title);
    text("url", f.url.text());
    close();
}

void RecordJsonWriter::imageInfo(const CachedImageInfo &info)
{
    open();
    if (info.fileIdentity)
        text("fileIdentity", *info.fileIdentity);
    number("height", info.height);
    if (info.occurrenceID)
        text("occurrenceID", *info.occurrenceID);
    if (info.portable) {
        key("portable");
        provenanceRead(*info.portable);
    }
    text("revision", info.revision);
    number("width", info.width);
    close();
}

void RecordJsonWriter::provenance(const model::FrameProvenance &p)
{
    open();
    text("captureID", p.captureID);
    if (p.captureMethod)
        text("captureMethod", *p.captureMethod);
    // Byte order puts capitals first: "captureMethod" precedes "capturedAt" because 'M' is 0x4D
    // and 'd' is 0x64.
    number("capturedAt", p.capturedAt.secondsSinceReferenceDate);
    text("creatorTool", p.creatorTool);
    if (p.descriptionText)
        text("descriptionText", *p.descriptionText);
    integer("schemaVersion", p.schemaVersion);
    text("sourceID", p.sourceID);
    if (p.sourceURL)
        text("sourceURL", p.sourceURL->text());
    if (p.timestampAccuracy)
        text("timestampAccuracy", *p.timestampAccuracy);
    integer("timezoneOffsetSeconds", p.timezoneOffsetSeconds);
    if (p.title)
        text("title", *p.title);
    if (p.videoTimeSeconds)
        number("videoTimeSeconds", *p.videoTimeSeconds);
    close();
}

// The flag is written even when nothing else is set, so the shortest result is
// {"requiresMigration":false} or the same with true.
void RecordJsonWriter::provenanceRead(const model::ProvenanceRead &read)
{
    open();
    if (read.metadata) {
        key("metadata");
        provenance(*read.metadata);
    }
    boolean("requiresMigration", read.requiresMigration);
    if (read.warning)
        text("warning", *read.warning);
    close();
}

// One flag is enough for nested objects. In {"a":{"b":1},"c":2} the inner open() sets it, "b"
// clears it, and the inner close() leaves it clear, so "c" is preceded by a comma.
void RecordJsonWriter::open()
{
    m_out.push_back('{');
    m_first = true;
}

void RecordJsonWriter::close()
{
    m_out.push_back('}');
    m_first = false;
}

// Must be followed by exactly one value.
void RecordJsonWriter::key(std::string_view name)
{
    if (!m_first)
        m_out.push_back(',');
    m_first = false;
    json::appendString(m_out, name);
    m_out.push_back(':');
}

void RecordJsonWriter::text(std::string_view name, const QString &value)
{
    key(name);
    // Most texts are ASCII: their UTF-8 is their code units, copied into a reused buffer.
    const ushort *units = value.utf16();
    const std::size_t length = std::size_t(value.size());
    m_bytes.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The first unit beyond ASCII sends the whole text through the converter. In "café" that
        // is the fourth unit, 0xE9, and the three bytes copied so far are dropped; the output has
        // received only the key by then.
        if (units[i] >= 0x80) {
            const QByteArray utf8 = value.toUtf8();
            json::appendString(m_out, std::string_view(utf8.constData(), std::size_t(utf8.size())));
            return;
        }
        m_bytes[i] = char(units[i]);
    }
    json::appendString(m_out, m_bytes);
}

void RecordJsonWriter::number(std::string_view name, double value)
{
    // Checked before the key is written, as JSON has no form for infinity or NaN. The members
    // already written stay in the output, so after a throw the caller must discard the text.
    if (!std::isfinite(value))
        throw model::JsonEncodingError("The value of \"" + std::string(name) + "\" is not a finite number.");
    key(name);
    json::appendNumber(m_out, value);
}

void RecordJsonWriter::integer(std::string_view name, std::int64_t value)
{
    key(name);
    json::appendInteger(m_out, value);
}

void RecordJsonWriter::boolean(std::string_view name, bool value)
{
    key(name);
    json::appendBoolean(m_out, value);
}

} // namespace storage
