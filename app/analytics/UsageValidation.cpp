/*
 * Checks an envelope in two stages: its header fields are tested one by one, then its properties
 * are parsed into a typed event and written out again. valid() hands the name and the properties
 * to event(), which pulls the keys it knows through a Reader, and then compares the rebuilt
 * properties with the received ones. The reader proves only that the expected keys are there and
 * readable; the comparison is what turns away extra keys. An Invalid thrown on the way ends in
 * valid() as a plain false.
 */
#include "app/analytics/UsageValidation.h"

#include "app/analytics/UsageConfiguration.h"
#include "app/analytics/UsageEvent.h"

#include "platform/Uuid.h"

#include <algorithm>

namespace analytics::UsageValidation {
namespace {

// Carries no detail, since the one place that catches it only returns false.
struct Invalid
{
};

// Reads the keys of one event's properties; every failure throws Invalid.
class Reader
{
public:
    explicit Reader(const UsageProperties &p) : m_p(p) {}

    // Lets event() tell an absent key from a malformed one: a "browser" that is present but
    // unreadable still throws.
    bool has(const char *key) const { return m_p.contains(key); }

    // For UsageBrowser, "chrome" gives the case, while "Chrome", a number or a missing key throws.
    template<typename E>
    E member(const char *key) const
    {
        const auto found = usageCase<E>(string(key));
        if (!found)
            throw Invalid{};
        return *found;
    }

    QUuid uuid(const char *key) const
    {
        const auto parsed = platform::parseUuid(std::string_view(string(key)));
        if (!parsed)
            throw Invalid{};
        return *parsed;
    }

    // The key must be present even so: null gives nothing, but an absent key throws in value().
    std::optional<std::int64_t> optionalNumber(const char *key) const
    {
        const UsageValue &v = value(key);
        if (v.isNull())
            return std::nullopt;
        if (!v.isInteger())
            throw Invalid{};
        return v.integer();
    }

    // Unlike optionalNumber(), null throws here. So does a Boolean, which is a separate
    // alternative of the variant and not a 0 or 1.
    std::int64_t integer(const char *key) const
    {
        const UsageValue &v = value(key);
        if (!v.isInteger())
            throw Invalid{};
        return v.integer();
    }

    bool boolean(const char *key) const
    {
        const UsageValue &v = value(key);
        if (!v.isBool())
            throw Invalid{};
        return v.boolean();
    }

private:
    // The one lookup behind all the typed readers, so a missing key fails the same way for each.
    // The reference points into the caller's map.
    const UsageValue &value(const char *key) const
    {
        const auto found = m_p.find(key);
        if (found == m_p.end())
            throw Invalid{};
        return found->second;
    }

    const std::string &string(const char *key) const
    {
        const UsageValue &v = value(key);
        if (!v.isString())
            throw Invalid{};
        return v.string();
    }

    // A reference, not a copy: the properties must outlive the reader.
    const UsageProperties &m_p;
};

// Picks the event type by name and throws for a name it does not know. Keys it does not ask for go
// unnoticed here and are left to the comparison in valid().
UsageEvent event(const std::string &name, const UsageProperties &p)
{
    const Reader r(p);
    using namespace usage;
    if (name == "app_session_started")
        return SessionStarted{r.member<UsageEntry>("entry"), r.member<UsageSetupState>("setup_state")};
    if (name == "setup_step_viewed")
        return SetupViewed{r.uuid("flow_id"), r.member<UsageSetupMode>("mode"), r.member<UsageSetupStep>("step")};
    if (name == "setup_step_completed") {
        // An absent browser stays empty instead of becoming `unknown`, which is a value with its
        // own string.
        std::optional<UsageBrowser> browser;
        if (r.has("browser"))
            browser = r.member<UsageBrowser>("browser");
        return SetupStepCompleted{r.uuid("flow_id"), r.member<UsageSetupMode>("mode"),
                                  r.member<UsageSetupStep>("step"), browser};
    }
    if (name == "setup_completed") {
        std::optional<QUuid> flow;
        if (r.has("flow_id"))
            flow = r.uuid("flow_id");
        return SetupCompleted{flow, r.member<UsageSetupCompletion>("completion")};
    }
    if (name == "capture_requested")
        return CaptureRequested{r.member<UsageCaptureTrigger>("trigger"), r.member<UsageRouting>("routing")};
    // Diagnostics that do not decode become an empty set instead of throwing, so the mismatch has
    // to show up when valid() compares the rebuilt properties.
    if (name == "capture_finished")
        return CaptureFinished{r.member<UsageCaptureTrigger>("trigger"),
                               r.member<UsageRouting>("routing"),
                               r.member<UsageBrowser>("browser"),
                               r.member<UsageCaptureOutcome>("outcome"),
                               r.member<UsageCaptureMethod>("method"),
                               r.member<UsageFallback>("fallback"),
                               r.member<UsageReason>("reason"),
                               r.member<UsageDuration>("duration_bucket"),
                               UsageCaptureDiagnostics::decode(p).value_or(UsageCaptureDiagnostics{})};
    if (name == "screenshot_fallback_action")
        return ScreenshotFallback{r.member<UsageFallbackAction>("action"), r.member<UsageSurface>("surface"),
                                  r.member<UsageReason>("reason")};
    if (name == "preview_opened")
        return PreviewOpened{r.member<UsagePreviewEntry>("entry")};
    if (name == "favorite_changed")
        return FavoriteChanged{r.boolean("value"), r.integer("item_count")};
    if (name == "folder_connection_finished")
        return FolderConnection{r.member<UsageFolderAction>("action"), r.member<UsageFolderOutcome>("outcome"),
                                r.member<UsageReason>("reason")};
    if (name == "frames_move_finished")
        return FramesMoved{r.member<UsageMoveOutcome>("outcome"), r.optionalNumber("succeeded_count"),
                           r.optionalNumber("failed_count"), r.member<UsageReason>("reason")};
    if (name == "search_used")
        return SearchUsed{r.integer("result_count")};
    if (name == "filter_changed")
        return FilterChanged{r.member<UsageFilter>("filter"), r.member<UsageFilterSelection>("selection")};
    if (name == "frame_reuse")
        return FrameReuse{r.member<UsageReuseAction>("action"), r.member<UsageReuseStage>("stage"),
                          r.integer("item_count"), r.member<UsageReason>("reason")};
    if (name == "feedback_opened")
        return FeedbackOpened{r.member<UsageFeedbackEntry>("entry")};
    if (name == "feedback_send_finished")
        return FeedbackSendFinished{r.member<UsageResult>("outcome"), r.member<UsageReason>("reason"),
                                    r.member<UsageDuration>("duration_bucket")};
    throw Invalid{};
}

// Any value that is not a string becomes nothing, which would hide a wrong type; valid() therefore
// checks for string or null before calling this.
std::optional<std::string> optionalText(const UsageValue &value)
{
    return value.isString() ? std::optional<std::string>(value.string()) : std::nullopt;
}

} // namespace

bool valid(const UsageEnvelope &e)
{
    if (e.schema_version != 1 && e.schema_version != 2)
        return false;
    if (!platform::parseUuid(std::string_view(e.event_id)) || !platform::parseUuid(std::string_view(e.installation_id)))
        return false;
    if (e.event_sequence < 1 || e.event_sequence > maxUsageCount)
        return false;
    // Whole seconds written in milliseconds: 5'000 passes, 5'001 does not, and neither does 0.
    if (e.occurred_at_ms <= 0 || e.occurred_at_ms % 1000 != 0)
        return false;
    // -1 is allowed beside the range from 1 to maxUsageCount; 0 and -2 are refused.
    if (e.session_id != -1 && (e.session_id < 1 || e.session_id > maxUsageCount))
        return false;
    if (e.release_channel != "stable" && e.release_channel != "beta")
        return false;
    if (!UsageConfiguration::validToken(e.privacy_notice_version, 32))
        return false;
    for (const UsageValue *value : {&e.hardware_model, &e.preferred_language, &e.locale})
        if (!value->isString() && !value->isNull())
            return false;
    const UsageContext context{e.app_version,           e.app_build,
                               e.macos_version,         optionalText(e.hardware_model),
                               e.cpu_architecture,      optionalText(e.preferred_language),
                               optionalText(e.locale)};
    if (!context.valid())
        return false;
    // A version 1 envelope may not hold a diagnostics key at all, not even with a null value.
    if (e.schema_version == 1
        && std::any_of(UsageCaptureDiagnostics::keys.begin(), UsageCaptureDiagnostics::keys.end(),
                       [&](std::string_view key) { return e.properties.contains(std::string(key)); }))
        return false;
    std::optional<UsageEvent> parsed;
    try {
        parsed = event(e.event_name, e.properties);
    } catch (const Invalid &) {
        return false;
    }
    // The event is built without the operation id, so the id is read here and passed to
    // properties() separately. A malformed one leaves this empty.
    std::optional<QUuid> operation;
    if (const auto found = e.properties.find("operation_id");
        found != e.properties.end() && found->second.isString())
        operation = platform::parseUuid(std::string_view(found->second.string()));
    // No result, or a difference in one key, type or value, makes the envelope invalid.
    const auto rebuilt = parsed->properties(operation);
    return rebuilt && *rebuilt == e.properties;
}

} // namespace analytics::UsageValidation
