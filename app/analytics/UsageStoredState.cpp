/*
 * Keeps the event queue and its counters in one JSON file. read() parses and vets a stored state,
 * prune() trims it to the limits and returns its finished text, and the text overload of write()
 * stores that without encoding again. The hand-written encoding and toJson() must keep the same
 * keys in the same order. fromJson() reports bad input by throwing, which read() turns into an
 * empty result.
 */
#include "app/analytics/UsageStoredState.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>

namespace analytics {

// Draws a new random installation id; prune() later drops queued events that carry a different
// one.
UsageStoredState UsageStoredState::fresh(const std::string &destination)
{
    UsageStoredState state;
    state.destination = destination;
    state.installation = platform::lowercaseUuidString(QUuid::createUuid()).toStdString();
    return state;
}

nlohmann::ordered_json UsageStoredState::toJson() const
{
    nlohmann::ordered_json json{{"destination", destination},
                                {"installation", installation},
                                {"sequence", sequence},
                                {"lastSession", lastSession}};
    if (setupFlow)
        json["setupFlow"] = platform::uppercaseUuidString(*setupFlow).toStdString();
    if (setupMode)
        json["setupMode"] = std::string(toString(*setupMode));
    // The queue goes in last: ordered_json keeps its members in a vector, so adding another key
    // afterwards could leave this reference dangling.
    auto &events = json["queue"] = nlohmann::ordered_json::array();
    for (const auto &envelope : queue)
        events.push_back(envelope.toJson());
    return json;
}

// Stops inside the open queue array. The caller adds the events, separated by commas, and then
// "]}". prune() relies on this split to measure and join the parts itself.
std::string UsageStoredState::encodedOpening() const
{
    std::string out = "{\"destination\":";
    appendJsonString(out, destination);
    out += ",\"installation\":";
    appendJsonString(out, installation);
    out += ",\"sequence\":" + std::to_string(sequence) + ",\"lastSession\":" + std::to_string(lastSession);
    if (setupFlow) {
        out += ",\"setupFlow\":";
        appendJsonString(out, platform::uppercaseUuidString(*setupFlow).toStdString());
    }
    if (setupMode) {
        out += ",\"setupMode\":";
        appendJsonString(out, toString(*setupMode));
    }
    out += ",\"queue\":[";
    return out;
}

std::string UsageStoredState::encoded() const
{
    std::string out = encodedOpening();
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (i)
            out += ',';
        queue[i].appendEncoded(out);
    }
    out += "]}";
    return out;
}

// Destination, installation, sequence, lastSession and queue are required. setupFlow and setupMode
// may be missing or null, but a malformed value throws. Unknown keys are ignored, and one bad
// event rejects the whole state.
UsageStoredState UsageStoredState::fromJson(const nlohmann::ordered_json &json)
{
    namespace pj = platform::json;
    if (!json.is_object())
        throw std::invalid_argument("the state is an object");
    UsageStoredState state;
    const auto member = [&](const char *key) -> const nlohmann::ordered_json & {
        const auto found = json.find(key);
        if (found == json.end())
            throw std::invalid_argument(key);
        return *found;
    };
    const auto integer = [&](const char *key) {
        const auto &value = member(key);
        // Fractions such as 1.0 are refused, and so is an unsigned value like 9223372036854775808,
        // which would turn negative as int64.
        if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX))
            throw std::invalid_argument(key);
        return value.get<std::int64_t>();
    };
    const auto text = [&](const char *key) {
        const auto &value = member(key);
        if (!value.is_string())
            throw std::invalid_argument(key);
        return value.get<std::string>();
    };
    state.destination = text("destination");
    state.installation = text("installation");
    state.sequence = integer("sequence");
    state.lastSession = integer("lastSession");
    if (const auto flow = json.find("setupFlow"); flow != json.end() && !flow->is_null()) {
        if (!flow->is_string())
            throw std::invalid_argument("setupFlow");
        const auto uuid = platform::parseUuid(std::string_view(flow->get_ref<const std::string &>()));
        if (!uuid)
            throw std::invalid_argument("setupFlow");
        state.setupFlow = uuid;
    }
    if (const auto mode = json.find("setupMode"); mode != json.end() && !mode->is_null()) {
        if (!mode->is_string())
            throw std::invalid_argument("setupMode");
        state.setupMode = usageCase<UsageSetupMode>(mode->get_ref<const std::string &>());
        if (!state.setupMode)
            throw std::invalid_argument("setupMode");
    }
    const auto &events = member("queue");
    if (!events.is_array())
        throw std::invalid_argument("queue");
    state.queue.reserve(events.size());
    for (const auto &event : events)
        state.queue.push_back(UsageEnvelope::fromJson(event));
    return state;
}

namespace UsageStateFile {
namespace {

// Works by grapheme, so a letter with combining accents is kept or replaced as a unit, judged by
// its first code point. "my app/2" becomes "my_app_2".
QString sanitizedIdentifier(const QString &identifier)
{
    QString result;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, identifier);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QString grapheme = identifier.mid(start, end - start);
        const auto scalars = grapheme.toUcs4();
        const char32_t first = scalars.isEmpty() ? 0 : scalars.front();
        const bool keep = QChar::isLetterOrNumber(first) || grapheme == QStringLiteral(".")
                          || grapheme == QStringLiteral("-");
        result += keep ? grapheme : QStringLiteral("_");
        start = end;
    }
    return result;
}

// Creates each level in turn: "/a/b" makes "/a", then "/a/b". The mode 0700 applies only to
// folders made here; existing ones keep theirs.
bool makeFolders(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // The search starts at 1 to skip the root slash, which would give an empty prefix.
    for (qsizetype slash = path.indexOf('/', 1); ; slash = path.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? path : path.left(slash);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
    }
    struct stat status {};
    // mkdir also reports EEXIST for a plain file, so the last level is checked to be a folder.
    return ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

QString defaultStateURL(const std::string &environment, const QString &bundleID)
{
    // Only the exact text "production" selects the production folder; any other environment shares
    // the test one.
    const QString part = environment == "production" ? QStringLiteral("production") : QStringLiteral("test");
    return platform::Paths::applicationSupportDirectory() + QStringLiteral("/Quillmote/Analytics/")
           + sanitizedIdentifier(bundleID.isEmpty() ? QStringLiteral("unbundled") : bundleID)
           + QStringLiteral("/release-") + part + QStringLiteral("/state.json");
}

// Gives nothing for a file that is unreadable, too large, malformed or meant for another
// destination, without telling these cases apart.
std::optional<UsageStoredState> read(const QString &path, const std::string &destination)
{
    QByteArray bytes;
    // Reads stop one byte beyond the limit: a larger file is never read whole.
    if (platform::readWholeFile(path, bytes, maxFileBytes))
        return std::nullopt;
    try {
        auto state = UsageStoredState::fromJson(
            platform::json::parseOrdered(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
        // fromJson() has checked only that this is a string; its form as a UUID and the range of
        // the sequence are checked here.
        if (!platform::parseUuid(std::string_view(state.installation)))
            return std::nullopt;
        if (state.sequence < 0 || state.sequence > maxStoredSequence)
            return std::nullopt;
        if (state.destination != destination)
            return std::nullopt;
        // A stored flow continues as resumed, also when no mode was stored; only help keeps its
        // own mode.
        if (state.setupFlow && state.setupMode != UsageSetupMode::help)
            state.setupMode = UsageSetupMode::resumed;
        return state;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Trims by age and installation, then by number, then by encoded size, and returns the text of
// what remains. The queue must run from oldest to newest, since the last two steps cut from the
// front.
std::optional<std::string> prune(UsageStoredState &state, double wallSeconds)
{
    // In milliseconds, like occurred_at_ms. With a time of 1000 s and a maximum age of 100 s the
    // cutoff is 900000, and an event exactly at it stays.
    const double cutoff = (wallSeconds - maxAgeSeconds) * 1000;
    std::erase_if(state.queue, [&](const UsageEnvelope &e) {
        return double(e.occurred_at_ms) < cutoff || e.installation_id != state.installation;
    });
    if (state.queue.size() > maxEvents)
        state.queue.erase(state.queue.begin(), state.queue.end() - qsizetype(maxEvents));

    // The encoded state is its opening, each event's own text with a comma
    // between two events, and "]}": every event is encoded once, and the
    // oldest that do not fit (or cannot be encoded) follow from the sizes.
    std::string opening;
    try {
        opening = state.encodedOpening();
    } catch (const std::exception &) {
        // Without an opening no text can be built, however few events are left.
        state.queue.clear();
        return std::nullopt;
    }
    std::vector<std::string> texts(state.queue.size());
    std::size_t firstKept = 0;
    for (std::size_t i = 0; i < state.queue.size(); ++i) {
        try {
            state.queue[i].appendEncoded(texts[i]);
        } catch (const std::exception &) {
            // Events before the failing one go too: if indexes 1 and 3 of five fail, only index 4
            // stays.
            firstKept = i + 1; // the state cannot be encoded while this one is in it
        }
    }
    constexpr qint64 closing = 2;
    qint64 total = qint64(opening.size()) + closing;
    // An opening of 100 bytes with events of 30, 40 and 50 gives 102 + 30 + 41 + 51 = 224, commas
    // included.
    for (std::size_t i = firstKept; i < texts.size(); ++i)
        total += qint64(texts[i].size()) + (i > firstKept ? 1 : 0);
    while (firstKept < texts.size() && total > maxFileBytes) {
        // Removes the event and the comma after it, if another follows. With a limit of 200, the
        // 224 above drops by 31 to 193 and fits.
        total -= qint64(texts[firstKept].size()) + (firstKept + 1 < texts.size() ? 1 : 0);
        ++firstKept;
    }
    state.queue.erase(state.queue.begin(), state.queue.begin() + qsizetype(firstKept));
    // Still too large here means that the queue is empty and the opening alone exceeds the limit.
    if (total > maxFileBytes)
        return std::nullopt;
    std::string text = std::move(opening);
    text.reserve(std::size_t(total));
    for (std::size_t i = firstKept; i < texts.size(); ++i) {
        if (i > firstKept)
            text += ',';
        text += texts[i];
    }
    text += "]}";
    return text;
}

// The folders are made first because the file is written inside them. writeFileAtomically gives a
// true value on failure, hence the negation.
bool write(const QString &path, const std::string &encoded)
{
    if (!makeFolders(QFileInfo(path).absolutePath()))
        return false;
    // The temporary file is created 0600 before the first byte is written.
    return !platform::writeFileAtomically(path, QByteArray::fromStdString(encoded), 0600);
}

bool write(const QString &path, const UsageStoredState &state)
{
    try {
        // The text is complete before the file is touched, so a state that cannot be encoded
        // leaves the old file as it was.
        return write(path, state.encoded());
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace UsageStateFile
} // namespace analytics
