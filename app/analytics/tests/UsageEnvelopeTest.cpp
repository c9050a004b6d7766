// Configuration, context, envelope coding and envelope validation.
#include "app/analytics/UsageConfiguration.h"
#include "app/analytics/UsageEvent.h"
#include "app/analytics/UsageValidation.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>

namespace analytics {
namespace {

using Json = nlohmann::ordered_json;

// A bundle whose InsightsConfiguration.json holds the given text (none when empty).
std::optional<platform::Bundle> bundleWith(const testsupport::TemporaryDirectory &folder, const std::string &resource)
{
    // Each call writes to the same place inside the folder, so a bundle from an earlier call takes
    // on the new content as well.
    const QString root = folder.filePath(QStringLiteral("Quillmote.app"));
    QDir().mkpath(root + QStringLiteral("/Contents/Resources"));
    QFile info(root + QStringLiteral("/Contents/Info.json"));
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(R"({"CFBundleIdentifier":"com.quillmote.ui-preview"})");
    info.close();
    const QString path = root + QStringLiteral("/Contents/Resources/InsightsConfiguration.json");
    // Without the removal, a call with empty text would find the resource of the call before it.
    QFile::remove(path);
    if (!resource.empty()) {
        // The file is closed at the end of this block, so its content is on disk before the bundle
        // is opened.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(resource));
    }
    return platform::Bundle::at(root);
}

// Meets every rule for loading. Tests change one entry at a time, so a refusal can be put down to
// that entry.
Json goodResource()
{
    return {{"analyticsEndpoint", "https://insights.quillmote.example/v1/events"},
            {"analyticsCollectionPermitted", true},
            {"analyticsEnvironment", "production"},
            {"privacyNoticeVersion", "2026-01"},
            {"releaseChannel", "stable"},
            {"feedbackEndpoint", "https://feedback.quillmote.example/v1/feedback"}};
}

// change edits a fresh copy of goodResource(), and loads tells whether a configuration must come
// out.
struct ResourceCase
{
    const char *name;
    std::function<void(Json &)> change;
    bool loads;
};

// One broken entry refuses the whole resource; nothing is replaced by a default. A missing
// permission key still loads, but one of the wrong type does not. Names are compared with case, so
// Production and Beta fail. The endpoint must be https on a public host with exactly the path
// /v1/events, and a notice version may have up to 32 characters: 32 load, 33 do not.
TEST(UsageConfigurationTest, LoadsOnlyAProductionResourceThatMeetsEveryRule)
{
    testsupport::TemporaryDirectory folder;
    // Builds a change that sets one key. Key and value are captured by copy, because the returned
    // function runs long after this call has ended.
    const auto set = [](const char *key, Json value) { return [=](Json &r) { r[key] = value; }; };
    const ResourceCase cases[] = {
        {"good", [](Json &) {}, true},
        {"no permission key", [](Json &r) { r.erase("analyticsCollectionPermitted"); }, true},
        {"permission as text", set("analyticsCollectionPermitted", "true"), false},
        {"environment test", set("analyticsEnvironment", "test"), false},
        {"environment Production", set("analyticsEnvironment", "Production"), false},
        {"no environment", [](Json &r) { r.erase("analyticsEnvironment"); }, false},
        {"http to a public host", set("analyticsEndpoint", "http://insights.quillmote.example/v1/events"), false},
        {"https to localhost", set("analyticsEndpoint", "https://localhost/v1/events"), false},
        {"https to 127.0.0.1", set("analyticsEndpoint", "https://127.0.0.1/v1/events"), false},
        {"https to [::1]", set("analyticsEndpoint", "https://[::1]/v1/events"), false},
        {"query", set("analyticsEndpoint", "https://insights.quillmote.example/v1/events?a=1"), false},
        {"fragment", set("analyticsEndpoint", "https://insights.quillmote.example/v1/events#top"), false},
        {"user name", set("analyticsEndpoint", "https://me@insights.quillmote.example/v1/events"), false},
        {"path without s", set("analyticsEndpoint", "https://insights.quillmote.example/v1/event"), false},
        {"other version", set("analyticsEndpoint", "https://insights.quillmote.example/v2/events"), false},
        {"trailing slash", set("analyticsEndpoint", "https://insights.quillmote.example/v1/events/"), false},
        {"not a URL", set("analyticsEndpoint", "::::"), false},
        {"notice of 32", set("privacyNoticeVersion", std::string(32, 'a')), true},
        {"notice of 33", set("privacyNoticeVersion", std::string(33, 'a')), false},
        {"empty notice", set("privacyNoticeVersion", ""), false},
        {"notice with a space", set("privacyNoticeVersion", "2026 01"), false},
        {"notice with a slash", set("privacyNoticeVersion", "2026/01"), false},
        {"channel Beta", set("releaseChannel", "Beta"), false},
        {"channel beta", set("releaseChannel", "beta"), true},
        {"an array", [](Json &r) { r = Json::array({1}); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case so that changes do not pile up.
        Json resource = goodResource();
        c.change(resource);
        // The false rules out local hosts, as in a normal run; LocalHostsOnlyWhenAllowed covers
        // true.
        const auto configuration = UsageConfiguration::load(bundleWith(folder, resource.dump()), false);
        EXPECT_EQ(configuration.has_value(), c.loads);
    }
    const auto loaded = UsageConfiguration::load(bundleWith(folder, goodResource().dump()), false);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->endpoint, QUrl(QStringLiteral("https://insights.quillmote.example/v1/events")));
    EXPECT_EQ(loaded->environment, "production");
    EXPECT_TRUE(loaded->collectionPermitted);
    // Empty text means that the bundle has no resource file. That and broken JSON both give an
    // empty result, not an exception.
    EXPECT_FALSE(UsageConfiguration::load(bundleWith(folder, ""), false));
    EXPECT_FALSE(UsageConfiguration::load(bundleWith(folder, "{not json"), false));
}

// Allowing local hosts adds them and loosens nothing else: plain http to a public host is refused
// even then. Local hosts may use http or https, with or without a port.
TEST(UsageConfigurationTest, LocalHostsOnlyWhenAllowed)
{
    const auto url = [](const char *text) { return QUrl(QString::fromUtf8(text)); };
    EXPECT_TRUE(UsageConfiguration::valid(url("http://127.0.0.1:8080/v1/events"), true));
    EXPECT_TRUE(UsageConfiguration::valid(url("http://[::1]/v1/events"), true));
    // Host names ignore case, unlike the environment and channel names in the resource.
    EXPECT_TRUE(UsageConfiguration::valid(url("https://LOCALHOST/v1/events"), true));
    EXPECT_FALSE(UsageConfiguration::valid(url("http://insights.quillmote.example/v1/events"), true));
    EXPECT_FALSE(UsageConfiguration::valid(url("http://127.0.0.1:8080/v1/events"), false));
    EXPECT_FALSE(UsageConfiguration::valid(url("ftp://insights.quillmote.example/v1/events"), false));

    testsupport::TemporaryDirectory folder;
    Json local = goodResource();
    local["analyticsEndpoint"] = "http://127.0.0.1:8080/v1/events";
    // The entry in the resource is unchanged but for the endpoint: the environment is still
    // production, so the flag alone lets it load.
    EXPECT_TRUE(UsageConfiguration::load(bundleWith(folder, local.dump()), true));
    // The shipped resource names the "test" environment: the shipped app sends nothing.
    QFile shipped(testsupport::sourceDirectory() + QStringLiteral("/resources/InsightsConfiguration.json"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    // Loaded with local hosts allowed, so a local endpoint could not be the reason for the
    // refusal.
    EXPECT_FALSE(UsageConfiguration::load(bundleWith(folder, shipped.readAll().toStdString()), true));
}

// The whole argument list is searched, including the program path in first place, so an app
// started from a fixture folder counts too. Case matters, and -ui-x with a single dash does not
// match.
TEST(UsageConfigurationTest, FixtureProcesses)
{
    const auto fixture = [](std::initializer_list<const char *> arguments) {
        QStringList list;
        for (const char *argument : arguments)
            list << QString::fromUtf8(argument);
        return UsageConfiguration::isFixtureProcess(list);
    };
    EXPECT_TRUE(fixture({"/opt/Quillmote", "--portable-fixture"}));
    EXPECT_TRUE(fixture({"/opt/Quillmote", "--performance-frames"}));
    EXPECT_TRUE(fixture({"/opt/Quillmote", "--ui-testing"}));
    EXPECT_TRUE(fixture({"/tmp/fixture-app/Quillmote"}));
    EXPECT_FALSE(fixture({"/opt/Quillmote", "--single-source"}));
    EXPECT_FALSE(fixture({"/opt/Quillmote", "--UI-testing", "-ui-x", "--Fixture"}));
}

// The codeset after the dot and the modifier after @ are cut, underscores become hyphens, and each
// part gets its usual case: zh_hant_tw becomes zh-Hant-TW. Language, script and region stay, while
// variants and extensions go, so de-DE-u-co-phonebk becomes de-DE. C and POSIX name no language
// and give nothing, as does engl_US, whose first part has four letters.
TEST(UsageContextTest, NormalizedLanguages)
{
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},  {"en_US", "en-US"},        {"en_US.UTF-8", "en-US"},
        {"pt_BR@euro", "pt-BR"},       {"C", std::nullopt},       {"POSIX", std::nullopt},
        {"C.UTF-8", std::nullopt},     {"zh-Hant-TW", "zh-Hant-TW"}, {"zh_hant_tw", "zh-Hant-TW"},
        {"es-419", "es-419"},          {"fr", "fr"},              {"EN", "en"},
        {"engl_US", std::nullopt},     {"de-DE-u-co-phonebk", "de-DE"}, {"sr_RS@latin", "sr-RS"},
        {"", std::nullopt},            {"ca-ES-valencia", "ca-ES"},
    };
    for (const auto &[identifier, tag] : cases)
        EXPECT_EQ(UsageContext::normalizedLanguage(identifier), tag) << identifier.value_or("(none)");
}

// The version always comes out in three numeric parts, as UsageContext::valid() demands. Missing
// parts become 0, and each part is read as a number, so 22.04 turns into 22.4.0. A missing or
// non-numeric VERSION_ID gives 0.0.0. Quotes around the value are optional.
TEST(UsageContextTest, OperatingSystemAndArchitecture)
{
    EXPECT_EQ(UsageContext::osVersionFromOsRelease("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"), "12.0.0");
    EXPECT_EQ(UsageContext::osVersionFromOsRelease("VERSION_ID=22.04\n"), "22.4.0");
    EXPECT_EQ(UsageContext::osVersionFromOsRelease("VERSION_ID=\"3.19.1\"\n"), "3.19.1");
    EXPECT_EQ(UsageContext::osVersionFromOsRelease("VERSION_ID=\"rolling\"\n"), "0.0.0");
    EXPECT_EQ(UsageContext::osVersionFromOsRelease("NAME=Arch\n"), "0.0.0");
    EXPECT_EQ(UsageContext::architectureFromMachine("aarch64"), "arm64");
    EXPECT_EQ(UsageContext::architectureFromMachine("x86_64"), "x86_64");
    EXPECT_EQ(UsageContext::architectureFromMachine("riscv64"), "unknown");

    // Without a bundle, version and build fall back to "0". The context must stay valid even so,
    // because the recorder queues nothing when it is not.
    const UsageContext here = UsageContext::current(std::nullopt);
    EXPECT_EQ(here.appVersion, "0");
    EXPECT_EQ(here.appBuild, "0");
    EXPECT_EQ(here.hardwareModel, std::nullopt);
    EXPECT_TRUE(here.valid());
}

TEST(UsageContextTest, Validity)
{
    const UsageContext good{"1.4.2", "42", "15.1.0", "Mac14,2", "arm64", "en-US", "zh-Hant-TW"};
    EXPECT_TRUE(good.valid());
    // Model, locale and language may be missing, but "empty model" below shows that a present,
    // empty text is refused. The extra parentheses keep the macro from splitting the braces at
    // their commas.
    EXPECT_TRUE((UsageContext{"0", "0", "12.0.0", {}, "unknown", {}, {}}).valid());
    // Each entry breaks one field of a copy of the good context, so one bad field is enough to
    // refuse all of it.
    const std::pair<const char *, std::function<void(UsageContext &)>> breaks[] = {
        {"two-part OS", [](UsageContext &c) { c.osVersion = "15.1"; }},
        {"version of 33", [](UsageContext &c) { c.appVersion = std::string(33, '1'); }},
        {"version with a space", [](UsageContext &c) { c.appVersion = "1.0 beta"; }},
        {"empty build", [](UsageContext &c) { c.appBuild = ""; }},
        {"model without comma", [](UsageContext &c) { c.hardwareModel = "Mac"; }},
        {"empty model", [](UsageContext &c) { c.hardwareModel = ""; }},
        {"i386", [](UsageContext &c) { c.architecture = "i386"; }},
        {"locale en-us", [](UsageContext &c) { c.locale = "en-us"; }},
        {"language with codeset", [](UsageContext &c) { c.preferredLanguage = "en_US.UTF-8"; }},
    };
    for (const auto &[name, change] : breaks) {
        UsageContext context = good;
        change(context);
        EXPECT_FALSE(context.valid()) << name;
    }
}

// Wraps an event in an envelope whose other fields are valid, so a failed check points to the
// event or to the field a test changed. hardware_model and locale stay unset, and schema_version
// keeps its default. An operation is needed only for events that carry an operation_id.
UsageEnvelope envelopeOf(const UsageEvent &event, const std::optional<QUuid> &operation = std::nullopt)
{
    UsageEnvelope e;
    e.event_id = "3f2b8c1e-5d4a-4e6f-9a7b-0c1d2e3f4a5b";
    e.event_sequence = 1;
    e.event_name = std::string(event.name());
    // A whole second, as validation demands; the session id below may keep its milliseconds.
    e.occurred_at_ms = 1'767'225'600'000;
    e.installation_id = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
    e.session_id = 1'767'225'600'123;
    e.app_version = "1.4.2";
    e.app_build = "42";
    e.release_channel = "beta";
    e.macos_version = "12.0.0";
    e.cpu_architecture = "x86_64";
    e.preferred_language = "en-US";
    e.privacy_notice_version = "2026-01";
    // An event that yields no properties gets an empty set here, so the test fails at validation
    // and not with an exception from this helper.
    e.properties = event.properties(operation).value_or(UsageProperties{});
    return e;
}

// The order can be checked because Json is ordered_json, which keeps keys as inserted; the plain
// json type would sort them.
TEST(UsageEnvelopeTest, EncodesSeventeenKeysInOrderAndDecodesBack)
{
    const UsageEnvelope envelope = envelopeOf(usage::SearchUsed{3});
    const Json json = envelope.toJson();
    std::vector<std::string> keys;
    for (const auto &item : json.items())
        keys.push_back(item.key());
    EXPECT_THAT(keys, ::testing::ElementsAre("schema_version", "event_id", "event_sequence", "event_name",
                                             "occurred_at_ms", "installation_id", "session_id", "app_version",
                                             "app_build", "release_channel", "macos_version", "hardware_model",
                                             "cpu_architecture", "preferred_language", "locale",
                                             "privacy_notice_version", "properties"));
    // Unset fields are written as null and not left out, so the number of keys is the same for
    // every envelope.
    EXPECT_TRUE(json["locale"].is_null());
    EXPECT_TRUE(json["hardware_model"].is_null());
    EXPECT_EQ(UsageEnvelope::fromJson(json), envelope);
    // The line before decodes the object itself; this one goes through text, as stored or sent
    // data would.
    EXPECT_EQ(UsageEnvelope::fromJson(Json::parse(envelope.encoded())), envelope);
    Json lacking = json;
    // Decoding is strict: a missing key is an error and does not become an empty value.
    lacking.erase("privacy_notice_version");
    EXPECT_THROW(UsageEnvelope::fromJson(lacking), std::exception);
    Json fraction = json;
    // A fraction must not be cut to 1 without notice, so it throws as well.
    fraction["event_sequence"] = 1.5;
    EXPECT_THROW(UsageEnvelope::fromJson(fraction), std::exception);
}

// Shared by the tests below, both as the operation of an event and as the flow id of setup events.
const QUuid operation = QUuid::fromString(QStringLiteral("{0e4c4a32-9a35-4c1c-8f3c-1a2b3c4d5e6f}"));

// change edits a copy of a valid envelope, and valid is the verdict expected afterwards.
struct ValidationCase
{
    const char *name;
    std::function<void(UsageEnvelope &)> change;
    bool valid;
};

// Times must be positive whole seconds: 2,000 passes, 1,500 does not. Session ids are positive or
// exactly −1, the mark the recorder sets when an id would repeat. The sequence starts at 1 and
// stays below 2^53, up to which a double holds each integer exactly. Properties must be just those
// of the event, so even a well-formed operation_id is refused on a search.
TEST(UsageValidationTest, EnvelopeChecks)
{
    const UsageEnvelope base = envelopeOf(usage::SearchUsed{3});
    // If the base were invalid, every case that expects a refusal would pass for the wrong reason.
    ASSERT_TRUE(UsageValidation::valid(base));
    // Builds a change that sets one property, overwriting a present key such as result_count or
    // adding a foreign one such as title.
    const auto prop = [](const char *key, UsageValue value) {
        return [=](UsageEnvelope &e) { e.properties[key] = value; };
    };
    const ValidationCase cases[] = {
        {"schema 0", [](auto &e) { e.schema_version = 0; }, false},
        {"schema 3", [](auto &e) { e.schema_version = 3; }, false},
        {"schema 1", [](auto &e) { e.schema_version = 1; }, true},
        {"event id upper case", [](auto &e) { e.event_id = "3F2B8C1E-5D4A-4E6F-9A7B-0C1D2E3F4A5B"; }, true},
        {"event id not a UUID", [](auto &e) { e.event_id = "event-1"; }, false},
        {"installation not a UUID", [](auto &e) { e.installation_id = "{a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d}"; }, false},
        {"sequence 0", [](auto &e) { e.event_sequence = 0; }, false},
        {"sequence 2^53", [](auto &e) { e.event_sequence = 9'007'199'254'740'992LL; }, false},
        {"time 1500", [](auto &e) { e.occurred_at_ms = 1'500; }, false},
        {"time 2000", [](auto &e) { e.occurred_at_ms = 2'000; }, true},
        {"time 0", [](auto &e) { e.occurred_at_ms = 0; }, false},
        {"time negative", [](auto &e) { e.occurred_at_ms = -1'000; }, false},
        {"session -1", [](auto &e) { e.session_id = -1; }, true},
        {"session 0", [](auto &e) { e.session_id = 0; }, false},
        {"session -2", [](auto &e) { e.session_id = -2; }, false},
        {"channel Beta", [](auto &e) { e.release_channel = "Beta"; }, false},
        {"notice with slash", [](auto &e) { e.privacy_notice_version = "a/b"; }, false},
        {"model true", [](auto &e) { e.hardware_model = UsageValue(true); }, false},
        {"model Mac14,2", [](auto &e) { e.hardware_model = "Mac14,2"; }, true},
        {"locale en-us", [](auto &e) { e.locale = "en-us"; }, false},
        {"count as text", prop("result_count", UsageValue("3")), false},
        {"count -1", prop("result_count", UsageValue(std::int64_t(-1))), false},
        {"extra key", prop("operation_id", UsageValue("0e4c4a32-9a35-4c1c-8f3c-1a2b3c4d5e6f")), false},
        {"page title", prop("title", UsageValue("My holiday video - YouTube")), false},
        {"unknown name", [](auto &e) { e.event_name = "search"; }, false},
    };
    for (const auto &c : cases) {
        UsageEnvelope e = base;
        c.change(e);
        EXPECT_EQ(UsageValidation::valid(e), c.valid) << c.name;
    }
}

// Validation builds the event again from its properties and compares the two sets, so a value that
// can be read but would be written differently is refused. An upper case operation_id shows it:
// the rebuilt event has it in lower case.
TEST(UsageValidationTest, EventsAreRebuiltAndCompared)
{
    using namespace usage;
    // Takes the envelope by value, so the caller's copy stays as it was for the next check.
    const auto upper = [](UsageEnvelope e, const char *key) {
        e.properties[key] = QString::fromStdString(e.properties[key].string()).toUpper().toStdString();
        return e;
    };
    const UsageEnvelope requested = envelopeOf(CaptureRequested{UsageCaptureTrigger::appCommand, UsageRouting::safari},
                                               operation);
    EXPECT_TRUE(UsageValidation::valid(requested));
    EXPECT_FALSE(UsageValidation::valid(upper(requested, "operation_id")));
    UsageEnvelope withoutOperation = requested;
    // A capture request has to name its operation; without the id it cannot be built again.
    withoutOperation.properties.erase("operation_id");
    EXPECT_FALSE(UsageValidation::valid(withoutOperation));

    // The flow id is a member of the event itself, so envelopeOf() gets no operation here.
    const UsageEnvelope viewed = envelopeOf(SetupViewed{operation, UsageSetupMode::initial, UsageSetupStep::welcome});
    EXPECT_TRUE(UsageValidation::valid(viewed));
    EXPECT_FALSE(UsageValidation::valid(upper(viewed, "flow_id")));

    // A move without confirmation may leave both counts empty.
    UsageEnvelope moved = envelopeOf(FramesMoved{UsageMoveOutcome::unconfirmed, {}, {}, UsageReason::unknown}, operation);
    EXPECT_TRUE(UsageValidation::valid(moved));
    // Each value is well formed by itself, but outcome, counts and reason no longer describe a
    // move that could have been built.
    moved.properties["outcome"] = "failed";
    moved.properties["failed_count"] = std::int64_t(2);
    EXPECT_FALSE(UsageValidation::valid(moved));

    CaptureFinished finished{UsageCaptureTrigger::chromeExtension, UsageRouting::chrome, UsageBrowser::chrome,
                             UsageCaptureOutcome::saved, UsageCaptureMethod::direct, UsageFallback::none,
                             UsageReason::none, UsageDuration::oneTo3s, {}};
    // Diagnostics are optional: the recorder test sends the same kind of event with none. The
    // 1,200 ms lie within the duration class of one to three seconds.
    finished.diagnostics.extensionVersion = "2.1.0";
    finished.diagnostics.totalMS = 1'200;
    UsageEnvelope capture = envelopeOf(finished, operation);
    EXPECT_TRUE(UsageValidation::valid(capture));
    // Only the version changes here. A search envelope is valid under schema 1, so the refusal
    // comes from the added keys and not from the number.
    capture.schema_version = 1;
    EXPECT_FALSE(UsageValidation::valid(capture)) << "diagnostics keys exist only from schema 2 on";

    // Every kind of event validates as built.
    const UsageEvent all[] = {
        SessionStarted{UsageEntry::extension, UsageSetupState::deferred},
        SetupStepCompleted{operation, UsageSetupMode::help, UsageSetupStep::browser, UsageBrowser::chrome},
        SetupCompleted{operation, UsageSetupCompletion::captureSaved},
        ScreenshotFallback{UsageFallbackAction::automaticStarted, UsageSurface::automatic, UsageReason::mediaBlocked},
        PreviewOpened{UsagePreviewEntry::menu},
        FavoriteChanged{false, 12},
        FolderConnection{UsageFolderAction::reconnect, UsageFolderOutcome::failed, UsageReason::permissionDenied},
        FramesMoved{UsageMoveOutcome::partial, 2, 1, UsageReason::storageError},
        FilterChanged{UsageFilter::source, UsageFilterSelection::changed},
        FrameReuse{UsageReuseAction::openSource, UsageReuseStage::cancelled, 1, UsageReason::none},
        FeedbackOpened{UsageFeedbackEntry::mainWindow},
        FeedbackSendFinished{UsageResult::succeeded, UsageReason::none, UsageDuration::sixtyPlus},
    };
    // All events get the operation, and those that have no use for it leave it out of their
    // properties. An operation_id on such an event would count as a foreign key and be refused.
    for (const auto &event : all)
        EXPECT_TRUE(UsageValidation::valid(envelopeOf(event, operation))) << event.name();
}

} // namespace
} // namespace analytics
