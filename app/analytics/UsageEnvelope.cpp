/*
 * Gathers a description of the system and the app, and converts event envelopes between struct,
 * JSON tree and compact text. current() fills a context through helpers that replace unusable
 * input by a fixed fallback or an absent value; it does not call valid(), so that check is up to
 * the caller. An envelope has two writers, toJson() and appendEncoded(), which give the same keys
 * in the same order, and one reader, fromJson(), which throws on a missing or mistyped member. A
 * new field has to be added in all three.
 */
#include "app/analytics/UsageEnvelope.h"

#include "platform/Json.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <sys/utsname.h>

#include <cctype>
#include <stdexcept>

namespace analytics {
namespace {

bool matches(const QRegularExpression &pattern, const std::string &text)
{
    return pattern.match(QString::fromStdString(text)).hasMatch();
}

// Compiled on first use and shared from then on. It sets no upper length, so valid() tests the
// size beside it.
const QRegularExpression &tokenPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._+-]+$"));
    return pattern;
}

// True for empty text, as is isAsciiDigits(), so callers test the length themselves. The parameter
// is unsigned because isalpha() is undefined for negative values, and the bound of 0x80 shuts out
// letters that a locale might add.
bool isAsciiAlpha(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c) && c < 0x80; });
}

bool isAsciiDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// An absent tag passes. The pattern is the shape that normalizedLanguage() produces: "es-419" and
// "zh-Hant-TW" pass, "en_US" and "EN" fail.
bool validLanguageTag(const std::optional<std::string> &tag)
{
    static const QRegularExpression languageTag(
        QStringLiteral("^[a-z]{2,3}(-[A-Z][a-z]{3})?(-([A-Z]{2}|[0-9]{3}))?$"));
    return !tag
           || (tag->size() <= 64
               && matches(languageTag, *tag));
}

// Returns a reference into the object, which must outlive its use. A key that is present with a
// null value counts as found; judging the value is left to the caller.
const nlohmann::ordered_json &member(const nlohmann::ordered_json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        throw std::invalid_argument(std::string("missing key ") + key);
    return *found;
}

std::string requiredString(const nlohmann::ordered_json &object, const char *key)
{
    const auto &value = member(object, key);
    if (!value.is_string())
        throw std::invalid_argument(std::string("not a string: ") + key);
    return value.get<std::string>();
}

// The JSON library stores non-negative parsed integers as unsigned, so that form is tested first.
// 9223372036854775808 is refused instead of wrapping to a negative number, and 1.0 is refused
// because it is a floating-point value.
std::int64_t requiredInteger(const nlohmann::ordered_json &object, const char *key)
{
    const auto &value = member(object, key);
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            throw std::invalid_argument(std::string("out of range: ") + key);
        return std::int64_t(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer())
        throw std::invalid_argument(std::string("not an integer: ") + key);
    return value.get<std::int64_t>();
}

} // namespace

std::string UsageContext::osVersionFromOsRelease(const QByteArray &osRelease)
{
    for (QByteArray line : osRelease.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith("VERSION_ID="))
            continue;
        QByteArray value = line.mid(int(sizeof("VERSION_ID=") - 1));
        // Removes one matching pair of quotes. The size test stops a lone quote from counting as
        // its own partner.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        const QList<QByteArray> parts = value.split('.');
        if (value.isEmpty() || parts.size() > 3)
            return "0.0.0";
        std::string result;
        for (int i = 0; i < 3; ++i) {
            std::uint64_t number = 0;
            if (i < parts.size()) {
                const QByteArray &part = parts[i];
                // At most nine digits per part, which keeps the conversion far from overflow. One
                // bad part discards the whole version, not just itself.
                if (part.isEmpty() || part.size() > 9 || !isAsciiDigits(part.toStdString()))
                    return "0.0.0";
                number = part.toULongLong();
            }
            if (i)
                result += '.';
            result += std::to_string(number);
        }
        return result;
    }
    return "0.0.0";
}

// Merges the two spellings of 64-bit ARM. Each result is one of the three names that valid()
// accepts.
std::string UsageContext::architectureFromMachine(std::string_view machine)
{
    if (machine == "aarch64" || machine == "arm64")
        return "arm64";
    if (machine == "x86_64")
        return "x86_64";
    return "unknown";
}

// Reshapes a POSIX locale name or language tag into language, optional script and optional region.
// "zh_hant_tw.UTF-8" gives "zh-Hant-TW" and "sr_RS@latin" gives "sr-RS"; "C" gives nothing,
// because a language needs two or three letters.
std::optional<std::string> UsageContext::normalizedLanguage(const std::optional<std::string> &identifier)
{
    if (!identifier)
        return std::nullopt;
    std::string text = *identifier;
    // Cuts off the encoding and modifier. Without "." or "@" the search gives npos and the text
    // stays whole.
    text = text.substr(0, text.find_first_of(".@"));
    std::vector<std::string> subtags;
    std::size_t start = 0;
    // Pushes at least one piece, even for empty text, so front() below has an element. Doubled
    // separators yield an empty subtag, which ends the tag later: "de__AT" gives "de".
    for (;;) {
        const std::size_t end = text.find_first_of("_-", start);
        subtags.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const std::string &language = subtags.front();
    if (language.size() < 2 || language.size() > 3 || !isAsciiAlpha(language))
        return std::nullopt;
    std::string result;
    for (const char c : language)
        result += char(std::tolower(static_cast<unsigned char>(c)));
    bool haveScript = false;
    for (std::size_t i = 1; i < subtags.size(); ++i) {
        const std::string &subtag = subtags[i];
        // One script is taken, and the loop goes on to look for a region. A second four-letter
        // subtag fails this test and reaches the break.
        if (!haveScript && subtag.size() == 4 && isAsciiAlpha(subtag)) {
            haveScript = true;
            result += '-';
            result += char(std::toupper(static_cast<unsigned char>(subtag[0])));
            for (std::size_t k = 1; k < 4; ++k)
                result += char(std::tolower(static_cast<unsigned char>(subtag[k])));
            continue;
        }
        if (subtag.size() == 2 && isAsciiAlpha(subtag)) {
            result += '-';
            for (const char c : subtag)
                result += char(std::toupper(static_cast<unsigned char>(c)));
        } else if (subtag.size() == 3 && isAsciiDigits(subtag)) {
            result += '-' + subtag;
        }
        // The region, when there is one, ends the tag: variants and extensions are dropped.
        break;
    }
    return result;
}

UsageContext UsageContext::current(const std::optional<platform::Bundle> &bundle)
{
    UsageContext context;
    // The second path is tried when the first file does not exist, not when it exists but can't be
    // opened; in that case the version becomes "0.0.0".
    QFile osRelease(QStringLiteral("/etc/os-release"));
    if (!osRelease.exists())
        osRelease.setFileName(QStringLiteral("/usr/lib/os-release"));
    context.osVersion = osRelease.open(QIODevice::ReadOnly) ? osVersionFromOsRelease(osRelease.read(64 * 1024))
                                                            : std::string("0.0.0");
    context.hardwareModel = std::nullopt;
    struct utsname names {};
    context.architecture = ::uname(&names) == 0 ? architectureFromMachine(names.machine) : std::string("unknown");
    // "0" stands in for a missing bundle or key. It satisfies the token rule in valid(), so the
    // gap alone does not make the context invalid.
    const auto info = [&](const char *key) {
        if (!bundle)
            return std::string("0");
        const auto value = bundle->infoString(key);
        return value ? value->toStdString() : std::string("0");
    };
    context.appVersion = info("CFBundleShortVersionString");
    context.appBuild = info("CFBundleVersion");
    const QLocale system = QLocale::system();
    const QStringList languages = system.uiLanguages();
    // The list is in order of preference, so its first entry counts. Language and locale come from
    // separate settings and may differ, and either can end up absent.
    if (!languages.isEmpty())
        context.preferredLanguage = normalizedLanguage(languages.first().toStdString());
    context.locale = normalizedLanguage(system.name().toStdString());
    return context;
}

// Absent optional fields pass; present ones must keep both the length and the pattern. The model
// pattern wants a letter first and digits on both sides of a comma, as in "Abc12,3". current()
// leaves the model absent, so this test matters for contexts filled in another way.
bool UsageContext::valid() const
{
    static const QRegularExpression version(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$"));
    static const QRegularExpression model(QStringLiteral("^[A-Za-z][A-Za-z0-9]*[0-9]+,[0-9]+$"));
    if (appVersion.empty() || appVersion.size() > 32 || !matches(tokenPattern(), appVersion))
        return false;
    if (appBuild.empty() || appBuild.size() > 32 || !matches(tokenPattern(), appBuild))
        return false;
    if (osVersion.size() > 24 || !matches(version, osVersion))
        return false;
    if (hardwareModel && (hardwareModel->size() > 32 || !matches(model, *hardwareModel)))
        return false;
    if (architecture != "arm64" && architecture != "x86_64" && architecture != "unknown")
        return false;
    return validLanguageTag(preferredLanguage) && validLanguageTag(locale);
}

// ordered_json keeps the order of insertion, which is what makes the key order here match
// appendEncoded(). The list of pairs that each start with a string is taken by the library as an
// object, not as an array.
nlohmann::ordered_json UsageEnvelope::toJson() const
{
    nlohmann::ordered_json properties_ = nlohmann::ordered_json::object();
    for (const auto &[key, value] : properties)
        properties_[key] = value.toJson();
    return nlohmann::ordered_json{
        {"schema_version", schema_version},
        {"event_id", event_id},
        {"event_sequence", event_sequence},
        {"event_name", event_name},
        {"occurred_at_ms", occurred_at_ms},
        {"installation_id", installation_id},
        {"session_id", session_id},
        {"app_version", app_version},
        {"app_build", app_build},
        {"release_channel", release_channel},
        {"macos_version", macos_version},
        {"hardware_model", hardware_model.toJson()},
        {"cpu_architecture", cpu_architecture},
        {"preferred_language", preferred_language.toJson()},
        {"locale", locale.toJson()},
        {"privacy_notice_version", privacy_notice_version},
        {"properties", std::move(properties_)},
    };
}

// Checks presence and type, not content: a version number or name of the right type is taken as it
// is, and unknown keys are ignored. Any failure throws, so a caller does not see a half-filled
// envelope.
UsageEnvelope UsageEnvelope::fromJson(const nlohmann::ordered_json &json)
{
    if (!json.is_object())
        throw std::invalid_argument("an envelope is an object");
    UsageEnvelope e;
    e.schema_version = requiredInteger(json, "schema_version");
    e.event_id = requiredString(json, "event_id");
    e.event_sequence = requiredInteger(json, "event_sequence");
    e.event_name = requiredString(json, "event_name");
    e.occurred_at_ms = requiredInteger(json, "occurred_at_ms");
    e.installation_id = requiredString(json, "installation_id");
    e.session_id = requiredInteger(json, "session_id");
    e.app_version = requiredString(json, "app_version");
    e.app_build = requiredString(json, "app_build");
    e.release_channel = requiredString(json, "release_channel");
    e.macos_version = requiredString(json, "macos_version");
    // The key must be present even when there is nothing to report; which values are allowed is
    // decided by UsageValue::fromJson().
    e.hardware_model = UsageValue::fromJson(member(json, "hardware_model"));
    e.cpu_architecture = requiredString(json, "cpu_architecture");
    e.preferred_language = UsageValue::fromJson(member(json, "preferred_language"));
    e.locale = UsageValue::fromJson(member(json, "locale"));
    e.privacy_notice_version = requiredString(json, "privacy_notice_version");
    const auto &properties = member(json, "properties");
    if (!properties.is_object())
        throw std::invalid_argument("properties is an object");
    for (const auto &[key, value] : properties.items())
        e.properties[key] = UsageValue::fromJson(value);
    return e;
}

std::string UsageEnvelope::encoded() const
{
    std::string out;
    appendEncoded(out);
    return out;
}

// Appends without clearing, so a caller can build several envelopes in one buffer and put its own
// separators between them. The text is written directly, without a JSON tree in between.
void UsageEnvelope::appendEncoded(std::string &out) const
{
    const auto text = [&](const char *key, const std::string &value) {
        out += key;
        appendJsonString(out, value);
    };
    const auto integer = [&](const char *key, std::int64_t value) {
        out += key;
        out += std::to_string(value);
    };
    const auto scalar = [&](const char *key, const UsageValue &value) {
        out += key;
        value.appendEncoded(out);
    };
    // The punctuation is part of the key literals: this first one opens the object and the later
    // ones start with a comma. Moving another field to the front, or dropping this one, would give
    // broken JSON.
    integer("{\"schema_version\":", schema_version);
    text(",\"event_id\":", event_id);
    integer(",\"event_sequence\":", event_sequence);
    text(",\"event_name\":", event_name);
    integer(",\"occurred_at_ms\":", occurred_at_ms);
    text(",\"installation_id\":", installation_id);
    integer(",\"session_id\":", session_id);
    text(",\"app_version\":", app_version);
    text(",\"app_build\":", app_build);
    text(",\"release_channel\":", release_channel);
    text(",\"macos_version\":", macos_version);
    scalar(",\"hardware_model\":", hardware_model);
    text(",\"cpu_architecture\":", cpu_architecture);
    scalar(",\"preferred_language\":", preferred_language);
    scalar(",\"locale\":", locale);
    text(",\"privacy_notice_version\":", privacy_notice_version);
    out += ",\"properties\":{";
    // A comma goes before each entry except the first, so an empty map yields "properties":{}.
    // Keys are escaped like values, since they come from the map and not from fixed literals.
    bool first = true;
    for (const auto &[key, value] : properties) {
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        value.appendEncoded(out);
    }
    // Closes the properties first, then the envelope.
    out += "}}";
}

} // namespace analytics
