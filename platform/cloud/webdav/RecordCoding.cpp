/*
 * Turns cloud records into the JSON files stored on the server and back, and decides which names
 * may serve as path segments. Each field is wrapped in an object whose single key names its type,
 * so decoding restores the same variant alternative: int64 1 and double 1.0 stay apart. Encoding
 * and decoding must therefore change together, key by key. The revision written into a file also
 * goes into the change tag, beside the ETag, and parseChangeTag splits the two again.
 */
#include "platform/cloud/webdav/RecordCoding.h"

#include "platform/Json.h"
#include "platform/Uuid.h"
#include "platform/cloud/CloudError.h"

#include <QUrl>

#include <cmath>
#include <string>

namespace platform::cloud::webdav {
namespace {

// Counted in UTF-8 bytes, not characters: 100 times "é" makes 200 bytes and passes, 101 times is
// refused.
constexpr qsizetype maximumNameBytes = 200;
// decodeRecordFile compares this and the version exactly, so changing either makes files already
// stored unreadable.
const char *const recordFileFormat = "QuillmoteRecord";
constexpr std::int64_t recordFileVersion = 1;

bool isSafeSegmentName(const QString &name)
{
    // The leading-dot test also refuses "." and "..", which a path would resolve to a folder and
    // its parent.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.toUtf8().size() > maximumNameBytes)
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // Unpaired surrogates would not survive UTF-8.
    return QString::fromUtf8(name.toUtf8()) == name;
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

bool isSafeZoneName(const QString &name)
{
    return isSafeSegmentName(name);
}

bool isSafeRecordName(const QString &name)
{
    return isSafeSegmentName(name) && name.compare(QLatin1String("zone"), Qt::CaseInsensitive) != 0;
}

QString pathSegment(const QString &name)
{
    // Percent-encoding leaves pure ASCII, so fromLatin1 loses nothing: "a b" becomes "a%20b". The
    // name is not checked here.
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QByteArray encodeRecordFile(const CloudRecord &record, const QString &revision)
{
    // Starts as an object, not null, so that a record without fields still writes the "fields"
    // object that decodeRecordFile insists on.
    json::OrderedJson fields = json::OrderedJson::object();
    for (const QString &key : record.allKeys()) {
        const FieldValue value = *record.field(key);
        json::OrderedJson typed;
        if (const auto *text = std::get_if<QString>(&value)) {
            typed = {{"string", utf8(*text)}};
        } else if (const auto *integer = std::get_if<std::int64_t>(&value)) {
            typed = {{"int64", *integer}};
        } else if (const auto *number = std::get_if<double>(&value)) {
            if (!std::isfinite(*number))
                throw CloudError(ErrorCode::invalidArguments,
                                 QStringLiteral("A record field holds a number the sync server cannot store."));
            typed = {{"double", *number}};
        } else {
            // Takes for granted that QByteArray is the one alternative left; with another type in
            // FieldValue, std::get would throw here. Base64 because a JSON string cannot hold
            // arbitrary bytes.
            typed = {{"bytes", std::get<QByteArray>(value).toBase64().toStdString()}};
        }
        fields[utf8(key)] = std::move(typed);
    }
    const json::OrderedJson file{{"format", recordFileFormat},
                                 {"version", recordFileVersion},
                                 {"type", utf8(record.recordType())},
                                 {"revision", utf8(revision)},
                                 {"fields", std::move(fields)}};
    return QByteArray::fromStdString(json::encode(file));
}

// The file does not hold the record's ID, so the caller supplies it. One bad field refuses the
// whole file; no partly filled record is returned.
std::optional<RecordFile> decodeRecordFile(const QByteArray &bytes, const RecordID &recordID)
{
    try {
        const json::Json file = json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        if (json::required<std::string>(file, "format") != recordFileFormat
            || json::required<std::int64_t>(file, "version") != recordFileVersion)
            return std::nullopt;
        const QString type = json::required<QString>(file, "type");
        const QString revision = json::required<QString>(file, "revision");
        if (type.isEmpty() || revision.isEmpty())
            return std::nullopt;
        RecordFile result{CloudRecord(type, recordID), revision};
        const json::Json *fields = json::optionalObject(file, "fields");
        if (!fields)
            return std::nullopt;
        for (auto field = fields->begin(); field != fields->end(); ++field) {
            const json::Json &typed = field.value();
            // Exactly one type key, so that {"int64": 1, "double": 1.5} is refused instead of the
            // order of the tests below picking a value.
            if (!typed.is_object() || typed.size() != 1)
                return std::nullopt;
            const QString key = QString::fromStdString(field.key());
            if (json::has(typed, "string")) {
                result.record.setField(key, FieldValue(json::required<QString>(typed, "string")));
            } else if (json::has(typed, "int64")) {
                result.record.setField(key, FieldValue(json::required<std::int64_t>(typed, "int64")));
            } else if (json::has(typed, "double")) {
                result.record.setField(key, FieldValue(json::required<double>(typed, "double")));
            } else if (json::has(typed, "bytes")) {
                // Without the abort option Qt skips invalid characters and would return different
                // bytes as if they were the field's value.
                const auto decoded = QByteArray::fromBase64Encoding(
                    QByteArray::fromStdString(json::required<std::string>(typed, "bytes")),
                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    return std::nullopt;
                result.record.setField(key, FieldValue(*decoded));
            } else {
                return std::nullopt;
            }
        }
        return result;
    } catch (const json::DecodingError &) {
        return std::nullopt;
    }
}

QString makeChangeTag(const QString &revision, const QByteArray &etag)
{
    return revision + QLatin1Char(' ') + QString::fromLatin1(etag);
}

std::optional<ChangeTagParts> parseChangeTag(const QString &tag)
{
    // Splits at the first space: a UUID has none, so an ETag with spaces stays whole. Latin-1 maps
    // each byte to one character, which brings the ETag back byte for byte.
    const qsizetype space = tag.indexOf(QLatin1Char(' '));
    // -1 means no space, 0 an empty revision.
    if (space <= 0)
        return std::nullopt;
    ChangeTagParts parts{tag.left(space), tag.mid(space + 1).toLatin1()};
    if (!parseUuid(parts.revision) || parts.etag.isEmpty())
        return std::nullopt;
    return parts;
}

} // namespace platform::cloud::webdav
