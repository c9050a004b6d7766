#include "platform/cloud/ChangeToken.h"

#include "platform/Json.h"
#include "platform/cloud/ArchiveObject.h"
#include "platform/cloud/CloudRecord.h"

#include <string>

namespace platform::cloud {
namespace {

const char *const tokenFormat = "QuillmoteChangeToken";
constexpr qsizetype maximumTokenSize = 4096;

} // namespace

QByteArray ServerChangeToken::archive() const
{
    json::OrderedJson object{{"format", tokenFormat},
                             {"version", version},
                             {"incarnation", incarnation.toStdString()},
                             {"snapshot", snapshot.toStdString()},
                             {"offset", offset}};
    return QByteArray::fromStdString(json::encode(object));
}

std::optional<ServerChangeToken> ServerChangeToken::unarchive(const QByteArray &bytes)
{
    const json::Json object = openArchiveObject(bytes, maximumTokenSize, tokenFormat);

    const auto member = [&](const char *key) {
        const auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    };
    const auto *tokenVersion = member("version");
    const auto *incarnation = member("incarnation");
    const auto *snapshot = member("snapshot");
    const auto *offset = member("offset");
    if (!tokenVersion || !tokenVersion->is_number_integer() || !incarnation || !incarnation->is_string() || !snapshot
        || !snapshot->is_string() || !offset || !offset->is_number_integer())
        return std::nullopt;
    ServerChangeToken token;
    token.version = tokenVersion->get<std::int64_t>();
    token.incarnation = QString::fromStdString(incarnation->get<std::string>());
    token.snapshot = QString::fromStdString(snapshot->get<std::string>());
    token.offset = offset->get<std::int64_t>();
    if (token.version != currentVersion || token.offset < 0 || token.incarnation.isEmpty() || token.snapshot.isEmpty())
        return std::nullopt;
    return token;
}

} // namespace platform::cloud
