/*
 * Table-driven tests for three things: picking one video out of several script replies, the stage
 * steps of a capture and the check of browser version texts. The selection table builds its
 * replies with the two helpers, passes them to SafariSelection::choose and compares the token and
 * document that come back. The stage table replays its moves on a fresh SafariCaptureDiagnostics
 * for each row, first with reporting on and then off. The version table serves twice, against the
 * C++ check and against grep, so an edited row changes the expectation for both.
 */
#include "safari-extension/SafariSelection.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace {

using safariextension::SafariCaptureDiagnostics;
using safariextension::SafariDiscovery;
using safariextension::SafariGeometry;
using safariextension::SafariScriptReply;
using safariextension::SafariSelection;
using safariextension::SafariVideo;

// The defaults tie on everything, so a row names just the fields that should decide it. Designated
// initializers must follow declaration order, so moving a field here breaks the rows that name it.
struct VideoSpec
{
    std::string token = {};
    double priority = 1;
    double area = 100;
    std::optional<bool> ready = std::nullopt; // absent: no geometry
    std::int64_t order = 0;
    bool held = false;
};

// The videos keep the order of the list, which the full-tie rows rely on. The reply id is the same
// "D" for every document, so the held-document row can pass only if choose matches on the
// document: the reply for "E" also has id "D" and offers a held video of priority 9.
SafariScriptReply selectionReply(const std::string &document, const std::vector<VideoSpec> &videos)
{
    SafariScriptReply r;
    r.id = "D";
    r.document = document;
    r.kind = "discovery";
    r.discovery = SafariDiscovery{};
    for (const auto &spec : videos) {
        SafariVideo video;
        video.token = spec.token;
        video.priority = spec.priority;
        video.area = spec.area;
        video.order = spec.order;
        video.held = spec.held;
        // No geometry and geometry that is not ready are different inputs; the row "both not
        // ready" expects them to rank alike, so that area decides between them.
        if (spec.ready) {
            video.geometry = SafariGeometry();
            video.geometry->width = video.geometry->height = 10;
            video.geometry->ready = *spec.ready;
        }
        r.discovery->videos.push_back(video);
    }
    return r;
}

// Keeps the kind "discovery" but empties the optional, unlike a scan that ran and found no videos.
// "nothing to choose" feeds in one of each.
SafariScriptReply selectionWithoutDiscovery(const std::string &document)
{
    SafariScriptReply r = selectionReply(document, {});
    r.discovery.reset();
    return r;
}

// Rows for a tie-break give equal values to the criteria before it, so a failing name points at
// one rule. Text order puts "10" before "9" because '1' sorts before '9'. U+007A likewise sorts
// before U+00E9, which a comparison of signed UTF-8 bytes would turn around.
TEST(SafariSelection, RanksByPriorityReadinessAreaDocumentAndOrder)
{
    // The videos with these areas get priority 9, so they would win if the area were looked at
    // only after the priority.
    const double infinite = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *name;
        std::vector<SafariScriptReply> replies;
        // Passed to choose as the held document. Without it the held flags of the videos must not
        // count.
        std::optional<std::string> held;
        std::optional<std::string> chosen; // token
        // Compared only when a token is expected; rows that expect no selection leave it empty.
        std::string document = {};
    };
    const std::vector<Case> cases = {
        {"priority beats area and readiness",
         {selectionReply("1", {{.token = "low", .priority = 2, .area = 900, .ready = true},
                               {.token = "high", .priority = 5, .area = 10, .ready = false}})},
         std::nullopt, "high", "1"},
        {"ready geometry beats a larger area",
         {selectionReply("1", {{.token = "big", .area = 900}, {.token = "ready", .area = 10, .ready = true}})},
         std::nullopt, "ready", "1"},
        {"both not ready: the larger area",
         {selectionReply("1", {{.token = "small", .area = 10, .ready = false}, {.token = "big", .area = 900}})},
         std::nullopt, "big", "1"},
        {"document ids compare as text",
         {selectionReply("9", {{.token = "nine"}}), selectionReply("10", {{.token = "ten"}})},
         std::nullopt, "ten", "10"},
        {"non-ASCII ids sort by scalar value",
         {selectionReply("\u00e9", {{.token = "accent"}}), selectionReply("z", {{.token = "zed"}})},
         std::nullopt, "zed", "z"},
        {"smaller order in one document",
         {selectionReply("1", {{.token = "three", .order = 3}, {.token = "one", .order = 1}})},
         std::nullopt, "one", "1"},
        {"full tie keeps the reply order",
         {selectionReply("1", {{.token = "first"}}), selectionReply("1", {{.token = "second"}})},
         std::nullopt, "first", "1"},
        {"full tie keeps the list order",
         {selectionReply("1", {{.token = "first"}, {.token = "second"}})},
         std::nullopt, "first", "1"},
        {"an infinite area is never chosen", {selectionReply("1", {{.token = "inf", .priority = 9, .area = infinite}})},
         std::nullopt, std::nullopt},
        {"a non-number area is never chosen",
         {selectionReply("1", {{.token = "nan", .priority = 9, .area = nan}, {.token = "plain", .area = 1}})},
         std::nullopt, "plain", "1"},
        {"a reply without its scan adds nothing",
         {selectionWithoutDiscovery("0"), selectionReply("2", {{.token = "only"}})},
         std::nullopt, "only", "2"},
        {"nothing to choose", {selectionWithoutDiscovery("0"), selectionReply("1", {})}, std::nullopt, std::nullopt},
        {"held document: only its held videos",
         {selectionReply("D", {{.token = "free", .priority = 9, .ready = true},
                               {.token = "kept", .priority = 1, .ready = false, .held = true}}),
          selectionReply("E", {{.token = "elsewhere", .priority = 9, .ready = true, .held = true}})},
         "D", "kept", "D"},
        {"held document holding nothing",
         {selectionReply("D", {{.token = "free"}}), selectionReply("E", {{.token = "elsewhere", .held = true}})},
         "D", std::nullopt},
        {"held videos count only with a held document",
         {selectionReply("1", {{.token = "held", .area = 5, .held = true}, {.token = "big", .area = 50}})},
         std::nullopt, "big", "1"},
    };
    for (const auto &c : cases) {
        const auto selection = SafariSelection::choose(c.replies, c.held);
        // Here an empty result is the success, and the continue keeps the dereferences below away
        // from it.
        if (!c.chosen) {
            EXPECT_FALSE(selection) << c.name;
            continue;
        }
        // ASSERT rather than EXPECT, because the next lines dereference the selection. A failure
        // ends the whole test, so later rows do not run.
        ASSERT_TRUE(selection) << c.name;
        EXPECT_EQ(selection->video.token, *c.chosen) << c.name;
        EXPECT_EQ(selection->document, c.document) << c.name;
    }
}

// The accepted path is preflight, discovery, then either extraction or screenshot, then transfer.
// A repeat, a skipped stage, a step back, a switch from extraction to screenshot and a name in
// another case are refused, and the stage stays where it was.
TEST(SafariCaptureDiagnostics, MovesForwardOneStageAtATime)
{
    struct Case
    {
        std::vector<std::string> moves;
        // Read by the same index as moves, so both lists need the same length.
        std::vector<bool> results; // with reporting enabled
        std::string stage;
    };
    const Case cases[] = {
        {{"discovery", "extraction", "transfer"}, {true, true, true}, "transfer"},
        {{"discovery", "screenshot", "transfer"}, {true, true, true}, "transfer"},
        {{"extraction"}, {false}, "preflight"},
        {{"preflight"}, {false}, "preflight"},
        {{"discovery", "discovery"}, {true, false}, "discovery"},
        {{"discovery", "transfer"}, {true, false}, "discovery"},
        {{"discovery", "extraction", "screenshot"}, {true, true, false}, "extraction"},
        {{"discovery", "screenshot", "transfer", "discovery", "transfer"}, {true, true, true, false, false}, "transfer"},
        {{"Discovery", "unknown"}, {false, false}, "preflight"},
    };
    // With reporting off each advance must return false, yet the stage must end at the same place.
    // The return value therefore tells whether to report, not whether the move took place.
    for (const bool reporting : {true, false}) {
        for (const auto &c : cases) {
            SafariCaptureDiagnostics diagnostics{.reportingEnabled = reporting};
            EXPECT_EQ(diagnostics.stage, "preflight");
            EXPECT_FALSE(diagnostics.browserMajor);
            for (std::size_t i = 0; i < c.moves.size(); ++i)
                EXPECT_EQ(diagnostics.advance(c.moves[i]), reporting && c.results[i]) << c.moves[i];
            EXPECT_EQ(diagnostics.stage, c.stage);
        }
    }
    // Any other text as the current stage has nowhere to go.
    SafariCaptureDiagnostics odd{.reportingEnabled = true, .stage = "elsewhere"};
    EXPECT_FALSE(odd.advance("discovery"));
    EXPECT_EQ(odd.stage, "elsewhere");
}

// The version check, beside the same pattern in `grep -P` over the same texts
// (NUL-separated records, so a trailing line break stays part of the text).
TEST(SafariCaptureDiagnostics, AdmitsOnlyWellFormedVersionTexts)
{
    struct Case
    {
        std::string text;
        bool admitted;
    };
    // One to four groups of one to five digits, joined by single dots. The longest admitted text
    // is 4 * 5 digits and 3 dots, 23 characters; "123456" fails on group length and "1.2.3.4.5" on
    // the number of groups.
    const std::vector<Case> texts = {
        {"1", true},           {"1.2.3.4", true},  {"12345.12345.12345.12345", true},
        {"0.0", true},         {"123456", false},  {"1.2.3.4.5", false},
        {"1.2a", false},       {"1..2", false},    {"", false},
        {" 1.2", false},       {"1.2\n", false},   {"1.2 ", false},
        {".1", false},         {"1.", false},      {"\xd9\xa1", false}, // ARABIC-INDIC DIGIT ONE
        {"1.234567", false},   {"+1", false},      {"1\n2", false},
    };
    // An admitted text must come back unchanged, not merely be accepted.
    for (const auto &c : texts)
        EXPECT_EQ(SafariCaptureDiagnostics::version(nlohmann::json(c.text)),
                  c.admitted ? std::optional(c.text) : std::nullopt)
            << c.text;
    // Only JSON strings count: the numbers 12 and 1.5 are refused although their texts would match
    // the pattern.
    for (const auto &value : {nlohmann::json(12), nlohmann::json(1.5), nlohmann::json(nullptr), nlohmann::json::array(),
                              nlohmann::json{{"v", "1"}}})
        EXPECT_FALSE(SafariCaptureDiagnostics::version(value)) << value.dump();
    EXPECT_FALSE(SafariCaptureDiagnostics::version(std::nullopt));

    // The C++ expectations have already run by now, so a machine without grep misses only the
    // comparison.
    const QString grep = QStandardPaths::findExecutable(QStringLiteral("grep"));
    if (grep.isEmpty())
        GTEST_SKIP() << "no grep to compare with";
    for (const auto &c : texts) {
        QProcess process;
        // -z reads NUL-terminated records and -q leaves the answer to the exit code. The pattern
        // ends in \z because $ would also match before a final line break and let "1.2\n" through.
        process.start(grep, {QStringLiteral("-Pzq"), QStringLiteral("^[0-9]{1,5}(?:\\.[0-9]{1,5}){0,3}\\z")});
        ASSERT_TRUE(process.waitForStarted());
        // The NUL ends the record, so even the empty text reaches grep as one empty record.
        process.write(QByteArray::fromStdString(c.text) + '\0');
        // Without end of input grep would keep waiting for more records when nothing has matched,
        // and waitForFinished would time out.
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished());
        EXPECT_EQ(process.exitCode() == 0, c.admitted) << "grep -P and the check disagree on " << c.text;
    }
}

} // namespace
