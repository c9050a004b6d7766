// The state file on a real disk: location, permissions, size limit, rejection and pruning.
#include "app/analytics/tests/UsageRecorderTesting.h"

#include "platform/Json.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gmock/gmock.h>

#include <functional>

#include <sys/stat.h>

namespace analytics {
namespace {

using namespace std::chrono_literals;
using testing::RecorderHarness;
using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;

// Returns the mode bits, including setuid, setgid and sticky. A failed stat gives 0, which matches
// none of the expected modes, so a missing file fails the comparison.
mode_t permissions(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// A file that does not open only records a failure here; parsing the empty text then throws and
// ends the test.
Json readJson(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return Json::parse(file.readAll().toStdString());
}

// Creates the parent folders first, so it also works before a recorder has made them. The
// assertions leave only this helper, and the calling test goes on after a failure.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The harness base starts a recorder over a new temporary folder for each test, so the test bodies
// begin with a live recorder and an existing state file.
class UsageStateFileTest : public ::testing::Test, protected RecorderHarness
{
protected:
    // Joins the first three values of collectingConfiguration with bars. It has to match them, or
    // a read with this destination would refuse the harness's own files.
    std::string destination() const { return "https://collector.example/v1/events|production|2026-01"; }

    // A stored state of this destination with `count` valid envelopes, the
    // newest at the clock's wall time.
    Json storedState(int count)
    {
        // The file is read straight after recording, with no event loop in between. The recorder
        // is then destroyed, so the caller can put an edited file in place and relaunch. With a
        // count of 0 this is the file that the launch itself wrote.
        recordEvents(count);
        Json state = readJson(statePath);
        recorder.reset();
        return state;
    }
};

TEST_F(UsageStateFileTest, DefaultLocation)
{
    const QString support = platform::Paths::applicationSupportDirectory();
    EXPECT_EQ(UsageStateFile::defaultStateURL("production", QStringLiteral("com.quillmote.ui-preview")),
              support + QStringLiteral("/Quillmote/Analytics/com.quillmote.ui-preview/release-production/state.json"));
    // The match on the environment is case-sensitive: a capital P already leads to the
    // release-test folder.
    EXPECT_EQ(UsageStateFile::defaultStateURL("Production", QStringLiteral("com.quillmote.ui-preview")),
              support + QStringLiteral("/Quillmote/Analytics/com.quillmote.ui-preview/release-test/state.json"));
    // The space and both slashes become underscores while the dots stay, so the identifier remains
    // a single folder name and its \"..\" cannot climb to a parent.
    EXPECT_EQ(UsageStateFile::defaultStateURL("production", QStringLiteral("my app/../x")),
              support + QStringLiteral("/Quillmote/Analytics/my_app_.._x/release-production/state.json"));
    // Letters outside ASCII are kept, as are dots, hyphens and digits.
    EXPECT_EQ(UsageStateFile::defaultStateURL("production", QStringLiteral("café.ü-1")),
              support + QStringLiteral("/Quillmote/Analytics/café.ü-1/release-production/state.json"));
    EXPECT_EQ(UsageStateFile::defaultStateURL("production", QString()),
              support + QStringLiteral("/Quillmote/Analytics/unbundled/release-production/state.json"));
}

TEST_F(UsageStateFileTest, FoldersAndFileAreTheUsersAlone)
{
    // Removing the whole tree makes the relaunch create each folder itself, so the modes checked
    // below are the recorder's and not those of the temporary folder.
    recorder.reset();
    QDir(folder.path()).removeRecursively();
    relaunch();
    EXPECT_EQ(permissions(statePath), 0600u);
    EXPECT_EQ(permissions(QFileInfo(statePath).absolutePath()), 0700u);
    EXPECT_EQ(permissions(folder.filePath(QStringLiteral("Analytics"))), 0700u);
    // A file that someone made readable by others is replaced by a private one.
    ASSERT_EQ(::chmod(QFile::encodeName(statePath).constData(), 0644), 0);
    recordEvents(1);
    EXPECT_EQ(permissions(statePath), 0600u);
    // One recorded event uses two sequence numbers: the session start takes 1 and the favourite
    // change 2.
    EXPECT_EQ(readJson(statePath)["sequence"], 2);
}

TEST_F(UsageStateFileTest, AFileIsReadUpToOneMebibyte)
{
    Json state = storedState(1);
    const std::string installation = state["installation"];
    // JSON allows trailing whitespace, so the spaces change the size and nothing else. The size
    // asked for must not be below the length of the dump.
    const auto padded = [&](qsizetype size) {
        QByteArray bytes = QByteArray::fromStdString(state.dump());
        bytes.append(QByteArray(size - bytes.size(), ' '));
        return bytes;
    };
    // 1,048,576 is 1024 * 1024, the largest size still read; the file one byte larger below is
    // refused although its content is the same.
    writeBytes(statePath, padded(1'048'576));
    relaunch();
    EXPECT_EQ(recorder->state()->installation, installation);
    writeBytes(statePath, padded(1'048'577));
    relaunch();
    EXPECT_NE(recorder->state()->installation, installation);
    EXPECT_TRUE(recorder->state()->queue.empty());
    // The refused file has already been replaced by a short new state.
    EXPECT_LT(QFileInfo(statePath).size(), 1'000);
}

// One way to spoil a good state: change edits a copy of it, and name labels the case in failure
// output.
struct Rejection
{
    const char *name;
    std::function<void(Json &)> change;
};

TEST_F(UsageStateFileTest, RejectedFilesGiveANewIdentity)
{
    const Json good = storedState(2);
    const Rejection rejections[] = {
        {"installation not a UUID", [](Json &s) { s["installation"] = "install-1"; }},
        {"sequence -1", [](Json &s) { s["sequence"] = -1; }},
        {"sequence 2^53-1", [](Json &s) { s["sequence"] = 9'007'199'254'740'991LL; }},
        {"sequence as text", [](Json &s) { s["sequence"] = "3"; }},
        {"another notice version",
         [](Json &s) { s["destination"] = "https://collector.example/v1/events|production|2025-12"; }},
        {"missing queue", [](Json &s) { s.erase("queue"); }},
        {"missing lastSession", [](Json &s) { s.erase("lastSession"); }},
        {"undecodable envelope", [](Json &s) { s["queue"][0].erase("privacy_notice_version"); }},
        {"unknown setup mode",
         [](Json &s) {
             // The flow is a well-formed UUID, so the unknown mode alone has to cause the
             // rejection.
             s["setupFlow"] = "8D1C2F9E-4B1A-4C52-9F0E-5D6A7B8C9D0E";
             s["setupMode"] = "again";
         }},
        {"an array", [](Json &s) { s = Json::array(); }},
    };
    for (const auto &r : rejections) {
        SCOPED_TRACE(r.name);
        // Each case starts from a new copy, so the edits do not add up.
        Json state = good;
        r.change(state);
        writeBytes(statePath, QByteArray::fromStdString(state.dump()));
        relaunch();
        EXPECT_NE(recorder->state()->installation, good["installation"].get<std::string>());
        EXPECT_EQ(recorder->state()->sequence, 0);
        EXPECT_TRUE(recorder->state()->queue.empty());
        // The new identity is on disk before any event is recorded, so another launch would find
        // the same one.
        EXPECT_EQ(readJson(statePath)["installation"], recorder->state()->installation);
        recorder.reset();
    }
    // The largest accepted sequence, and an envelope that fails validation is dropped alone.
    Json state = good;
    // This is 2^53-2, one below the value rejected above, which leaves exactly one number to hand
    // out.
    state["sequence"] = 9'007'199'254'740'990LL;
    // The envelope still decodes but its channel is invalid, so it costs one entry and not the
    // file. Of the stored sequences 1, 2 and 3, the last two remain.
    state["queue"][0]["release_channel"] = "Beta";
    writeBytes(statePath, QByteArray::fromStdString(state.dump()));
    relaunch();
    EXPECT_EQ(recorder->state()->installation, good["installation"].get<std::string>());
    EXPECT_EQ(recorder->state()->queue.size(), 2u);
    EXPECT_EQ(recorder->state()->queue[0].event_sequence, 2);
    // One sequence number is left: the session start takes it and the search finds none.
    recorder->recordUser(usage::SearchUsed{1}, UsageEntry::appAction);
    ASSERT_EQ(recorder->state()->queue.size(), 3u);
    EXPECT_EQ(recorder->state()->queue[2].event_name, "app_session_started");
    EXPECT_EQ(recorder->state()->queue[2].event_sequence, 9'007'199'254'740'991LL);
}

TEST_F(UsageStateFileTest, StoredFlowsComeBackResumedUnlessHelp)
{
    const Json good = storedState(0);
    const struct
    {
        // An empty optional leaves that key of the good state untouched. Help survives with or
        // without a flow, while a flow with the initial mode or none reads as resumed.
        std::optional<std::string> flow, mode;
        std::optional<UsageSetupMode> expected;
    } cases[] = {
        {"8D1C2F9E-4B1A-4C52-9F0E-5D6A7B8C9D0E", "initial", UsageSetupMode::resumed},
        {"8D1C2F9E-4B1A-4C52-9F0E-5D6A7B8C9D0E", std::nullopt, UsageSetupMode::resumed},
        {"8D1C2F9E-4B1A-4C52-9F0E-5D6A7B8C9D0E", "help", UsageSetupMode::help},
        {std::nullopt, "help", UsageSetupMode::help},
    };
    for (const auto &c : cases) {
        Json state = good;
        if (c.flow)
            state["setupFlow"] = *c.flow;
        if (c.mode)
            state["setupMode"] = *c.mode;
        // Calls the reader directly, without a recorder. The lambda writes the file while the
        // arguments are evaluated, so it is in place before read runs.
        const auto read = UsageStateFile::read(
            [&] {
                writeBytes(statePath, QByteArray::fromStdString(state.dump()));
                return statePath;
            }(),
            destination());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->setupMode, c.expected);
    }
}

TEST_F(UsageStateFileTest, PruneDropsOldForeignAndExcessEvents)
{
    recordEvents(3);
    // Works on a copy, so the recorder's own queue is not touched. It holds four envelopes: the
    // session start and three changes.
    UsageStoredState state = *recorder->state();
    const double now = std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
    auto old = state.queue[1];
    // 259,200 seconds are three days. One second more is too old, while an event exactly at the
    // limit stays. The subtraction is in seconds and the field in milliseconds, hence the factor.
    old.occurred_at_ms = std::int64_t(now - 259'201) * 1000;
    auto edge = state.queue[1];
    edge.occurred_at_ms = std::int64_t(now - 259'200) * 1000;
    auto foreign = state.queue[2];
    foreign.installation_id = "0f0f0f0f-0000-4000-8000-000000000000";
    // The two to be dropped sit between ones to keep. After pruning, index 1 must be edge, which
    // also shows that the order is preserved.
    state.queue = {state.queue[0], old, foreign, edge, state.queue[3]};
    UsageStateFile::prune(state, now);
    ASSERT_EQ(state.queue.size(), 3u);
    EXPECT_EQ(state.queue[1].occurred_at_ms, edge.occurred_at_ms);

    state.queue.assign(1'001, state.queue[0]);
    // Marks the front entry, so that its absence afterwards proves the limit of 1,000 removes from
    // the old end.
    state.queue.front().event_sequence = 77;
    UsageStateFile::prune(state, now);
    EXPECT_EQ(state.queue.size(), 1'000u);
    EXPECT_NE(state.queue.front().event_sequence, 77);
}

TEST_F(UsageStateFileTest, PruneKeepsTheNewestThatFitInOneMebibyte)
{
    recordEvents(1);
    UsageStoredState state = *recorder->state();
    // A thousand envelopes of about 1.5 KB do not fit.
    auto big = state.queue[1];
    big.properties["padding"] = std::string(1'000, 'p');
    state.queue.assign(1'000, big);
    // Numbers the copies 1 to 1,000, since they are otherwise identical and the surviving end
    // could not be told.
    for (std::size_t i = 0; i < state.queue.size(); ++i)
        state.queue[i].event_sequence = std::int64_t(i + 1);
    const double now = std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
    const UsageStoredState before = state;
    UsageStateFile::prune(state, now);
    ASSERT_FALSE(state.queue.empty());
    // The limit applies to the encoded state as a whole, not to the envelopes alone.
    EXPECT_LE(state.encoded().size(), 1'048'576u);
    EXPECT_EQ(state.queue.back().event_sequence, 1'000);
    // One more of the older envelopes would not have fitted.
    UsageStoredState oneMore = state;
    // Picks the newest envelope that was dropped. If 700 were kept, numbers 301 to 1,000, the
    // index would be 1,000 - 700 - 1 = 299, which holds number 300.
    oneMore.queue.insert(oneMore.queue.begin(), before.queue[before.queue.size() - state.queue.size() - 1]);
    EXPECT_GT(oneMore.encoded().size(), 1'048'576u);
    // A thousand entries are within the count limit, so the size must have caused the cut.
    EXPECT_LT(state.queue.size(), 1'000u);
}

// The file text is written by concatenation; it must be the JSON library's
// own compact encoding byte for byte, whatever the texts hold.
TEST_F(UsageStateFileTest, TheWrittenTextIsThePlainJsonEncoding)
{
    recordEvents(2);
    const UsageStoredState recorded = *recorder->state();
    // The reference text: the state goes through toJson and the library's encoder, independently
    // of encoded().
    const auto plain = [](const UsageStoredState &s) { return platform::json::encode(s.toJson()); };
    const double now = std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();

    struct Case
    {
        const char *name;
        std::function<void(UsageStoredState &)> change;
    };
    const std::vector<Case> cases{
        {"recorded", [](UsageStoredState &) {}},
        {"empty queue, setup flow and mode",
         [](UsageStoredState &s) {
             s.queue.clear();
             s.setupFlow = QUuid(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));
             s.setupMode = UsageSetupMode::help;
             // 2^53-1, the largest integer in the range that a double holds exactly.
             s.lastSession = 9'007'199'254'740'991;
         }},
        {"slashes, quotes, controls and non-ASCII",
         [](UsageStoredState &s) {
             // Quotes and backslashes need escaping and slashes do not, so a wrong choice in the
             // concatenated text shows up here.
             s.destination = "https://collector.example/v1/events|production|\"2026\"\\01";
             auto &e = s.queue.front();
             e.app_build = "build/7 \u00e9t\u00e9 \u65e5\u672c \U0001F600";
             e.hardware_model = "Mac/14,2\t\x01\x1f\x7f";
             e.locale = UsageValue::null();
             e.preferred_language = "de-DE";
             e.properties["\u00fcber/key"] = std::string("line\nbreak \u2028 \"q\" \\ /");
             e.properties["flag"] = true;
             e.properties["negative"] = std::int64_t(-9'007'199'254'740'991);
             e.properties["nothing"] = UsageValue::null();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UsageStoredState state = recorded;
        c.change(state);
        EXPECT_EQ(state.encoded(), plain(state));
        // Envelopes are also compared one by one, which narrows a mismatch down to an envelope or
        // the text around it.
        for (const auto &envelope : state.queue)
            EXPECT_EQ(envelope.encoded(), platform::json::encode(envelope.toJson()));
        UsageStoredState pruned = state;
        // prune returns the text of what it kept. The comparison therefore uses pruned, because
        // state may still hold envelopes that prune removed.
        const auto text = UsageStateFile::prune(pruned, now);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, plain(pruned));
    }

    // Invalid UTF-8 cannot be encoded either way; prune drops that envelope and the older ones.
    UsageStoredState broken = recorded;
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. Of the three envelopes the middle one
    // is spoiled, so indexes 0 and 1 go and only index 2 is left.
    broken.queue[1].properties["bad"] = std::string("\xff\xfe");
    EXPECT_ANY_THROW(broken.queue[1].encoded());
    EXPECT_ANY_THROW(broken.encoded());
    EXPECT_ANY_THROW(plain(broken));
    const auto text = UsageStateFile::prune(broken, now);
    ASSERT_TRUE(text);
    ASSERT_EQ(broken.queue.size(), recorded.queue.size() - 2);
    EXPECT_EQ(broken.queue.front(), recorded.queue[2]);
    EXPECT_EQ(*text, plain(broken));
}

TEST_F(UsageStateFileTest, EveryWriteIsOneRename)
{
    const QString inotifywait = QStandardPaths::findExecutable(QStringLiteral("inotifywait"));
    if (inotifywait.isEmpty())
        GTEST_SKIP() << "inotifywait is not installed";
    // Gets the session start written before the watch begins, so that each later event accounts
    // for one write.
    recordEvents(1);
    const QString folderPath = QFileInfo(statePath).absolutePath();
    QProcess watcher;
    // inotifywait prints its banner on standard error and the events on standard output; merging
    // them lets one read loop see both.
    watcher.setProcessChannelMode(QProcess::MergedChannels);
    watcher.start(inotifywait, {QStringLiteral("-m"), QStringLiteral("--format"), QStringLiteral("%e %f"),
                                folderPath});
    ASSERT_TRUE(watcher.waitForStarted());
    QByteArray banner;
    // Writes made before the watch is set up would be missed, so nothing is recorded until the
    // banner arrives. Ten seconds without output end the wait.
    while (!banner.contains("Watches established") && watcher.waitForReadyRead(10'000))
        banner += watcher.readAll();
    ASSERT_TRUE(banner.contains("Watches established")) << banner.toStdString();
    recordEvents(3);
    recorder->setupFlow(false);
    // A last marker event to know the watcher has seen everything.
    QFile marker(folderPath + QStringLiteral("/marker"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    QByteArray output;
    // Events of one folder arrive in order, so once the marker shows up, the lines for the earlier
    // writes are in output too.
    while (!output.contains("marker") && watcher.waitForReadyRead(10'000))
        output += watcher.readAll();
    // With -m the watcher runs until it is stopped.
    watcher.kill();
    watcher.waitForFinished();
    QStringList aboutState;
    for (const QByteArray &line : output.split('\n'))
        if (line.endsWith(" state.json"))
            aboutState << QString::fromUtf8(line);
    // Three events and the setup flow make four writes. Writing state.json in place would add
    // lines such as MODIFY, and a list of bare MOVED_TO lines means that each new content came in
    // under another name.
    EXPECT_EQ(aboutState, QStringList(4, QStringLiteral("MOVED_TO state.json")));
}

} // namespace
} // namespace analytics
