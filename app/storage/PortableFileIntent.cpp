/*
 * Turns a pending file intent into JSON bytes and back. encoded() and decode() mirror each other
 * field by field, with paths passing through file URLs and raw identities through Base64, so a new
 * field must be added to both or it is lost on the way. Errors while decoding leave as exceptions
 * that carry the key, and no half-filled intent is returned.
 */
#include "app/storage/PortableFileIntent.h"

#include "platform/Json.h"

#include <QUrl>

namespace storage {
namespace {

using platform::json::Json;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

std::string fileURL(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdString();
}

// The key serves only the error message. A web address fails the local file test, and a file URL
// without a path fails the last one.
QString pathFromURL(const QString &text, std::string_view key)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty())
        platform::json::throwInvalid(key, "not a file URL");
    return url.toLocalFile();
}

QByteArray base64(const QString &text, std::string_view key)
{
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the result again admits just one spelling of each value. "YQ" decodes to "a", but
    // "a" encodes as "YQ==", so the unpadded form is refused. Characters outside Latin-1 become
    // question marks, which the decoder rejects.
    if (!result || text.toLatin1() != result.decoded.toBase64())
        platform::json::throwInvalid(key, "not Base64");
    return result.decoded;
}

} // namespace

QByteArray PortableFileIntent::encoded() const
{
    Json object = Json::object();
    object["version"] = version;
    object["id"] = utf8(id);
    object["kind"] = utf8(kind);
    object["root"] = fileURL(root);
    // An unset field gets no key at all, so decode() can tell it from one that is set but empty.
    if (folderID)
        object["folderID"] = utf8(*folderID);
    object["relativePath"] = utf8(relativePath);
    object["stageName"] = utf8(stageName);
    object["digest"] = utf8(digest);
    // Identities are arbitrary bytes, which a JSON string cannot hold as they are.
    if (stagedIdentity)
        object["stagedIdentity"] = stagedIdentity->toBase64().toStdString();
    if (sourceRoot)
        object["sourceRoot"] = fileURL(*sourceRoot);
    if (sourceFolderID)
        object["sourceFolderID"] = utf8(*sourceFolderID);
    if (sourceRelativePath)
        object["sourceRelativePath"] = utf8(*sourceRelativePath);
    if (sourceDigest)
        object["sourceDigest"] = utf8(*sourceDigest);
    if (sourceIdentity)
        object["sourceIdentity"] = sourceIdentity->toBase64().toStdString();
    if (requestedName)
        object["requestedName"] = utf8(*requestedName);
    if (occurrenceID)
        object["occurrenceID"] = utf8(*occurrenceID);
    if (captureID)
        object["captureID"] = utf8(*captureID);
    return QByteArray::fromStdString(platform::json::encode(object));
}

PortableFileIntent PortableFileIntent::decode(const QByteArray &bytes)
{
    namespace json = platform::json;
    // The view borrows the bytes without a copy; they stay alive through the parse.
    const Json object = json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    PortableFileIntent intent;
    // Any integer is accepted and kept. It is not compared with the default of 2 here, so the
    // caller sees the version that was written.
    intent.version = json::required<std::int64_t>(object, "version");
    intent.id = json::required<QString>(object, "id");
    intent.kind = json::required<QString>(object, "kind");
    intent.root = pathFromURL(json::required<QString>(object, "root"), "root");
    intent.folderID = json::optional<QString>(object, "folderID");
    intent.relativePath = json::required<QString>(object, "relativePath");
    intent.stageName = json::required<QString>(object, "stageName");
    intent.digest = json::required<QString>(object, "digest");
    // An absent key leaves the field unset, while a key with malformed text throws.
    if (auto text = json::optional<QString>(object, "stagedIdentity"))
        intent.stagedIdentity = base64(*text, "stagedIdentity");
    if (auto text = json::optional<QString>(object, "sourceRoot"))
        intent.sourceRoot = pathFromURL(*text, "sourceRoot");
    intent.sourceFolderID = json::optional<QString>(object, "sourceFolderID");
    intent.sourceRelativePath = json::optional<QString>(object, "sourceRelativePath");
    intent.sourceDigest = json::optional<QString>(object, "sourceDigest");
    if (auto text = json::optional<QString>(object, "sourceIdentity"))
        intent.sourceIdentity = base64(*text, "sourceIdentity");
    intent.requestedName = json::optional<QString>(object, "requestedName");
    intent.occurrenceID = json::optional<QString>(object, "occurrenceID");
    intent.captureID = json::optional<QString>(object, "captureID");
    return intent;
}

} // namespace storage
