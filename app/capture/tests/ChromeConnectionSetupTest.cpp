/*
 * Runs the Chrome connection setup against a temporary bundle, temporary defaults and a scripted
 * registration request, and checks where each run ends. The bundle's files decide whether setup is
 * available, unavailable or left pending, and the script decides what each request answers. Every
 * request records its ensure flag, false for a check and true for an install, so the tests can
 * compare the exact sequence of calls with the final state and message. The defaults start with
 * two legacy keys, which must survive until a run has succeeded. The bundle, the defaults and the
 * script are declared before the setup that uses them, so they outlive it.
 */
#include "app/capture/ChromeConnectionSetup.h"

#include "app/capture/ChromeRegistrationClient.h"
#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <deque>
#include <variant>

namespace {

using capture::ChromeConnectionSetup;
using State = ChromeConnectionSetup::State;

// The exact message expected from a copy that does not lie at its installed location.
const char *const kMove = "Install Quillmote, then open the installed copy.";

// The fatal assertion ends only this helper, not the test that called it; the failure is still
// recorded. Missing parent folders are made first, since opening a file does not create them.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A bundle with the given configuration, installed where it lies unless told otherwise.
class TestBundle
{
public:
    // Passing a null QByteArray leaves the configuration file out altogether, while a non-null one
    // is written as it stands, even when it is not valid JSON.
    explicit TestBundle(const QByteArray &configuration = R"({"hostName":"com.quillmote.capture","extensionID":"kpgmlaihcbhdnoepfaahcgmkhmgjfbld","appGroup":"QMTDEVTEAM.com.quillmote"})",
                        bool installed = true)
    {
        const QString path = m_directory.filePath(QStringLiteral("Quillmote.app"));
        nlohmann::json info{{"CFBundleIdentifier", "com.quillmote.ui-preview"}};
        // Installed means that the location recorded in the bundle is the path it really has.
        // Leaving the entry out makes the uninstalled copy; nothing else about the bundle changes.
        if (installed)
            info["QuillmoteInstalledLocation"] = QFileInfo(path).absoluteFilePath().toStdString();
        writeFile(path + QStringLiteral("/Contents/Info.json"), QByteArray::fromStdString(info.dump()));
        // The test is for null, not for empty, so that a test could still write an empty file.
        if (!configuration.isNull())
            writeFile(path + QStringLiteral("/Contents/Resources/BridgeConfiguration.json"), configuration);
        // The bundle is opened last, when its files are in place.
        m_bundle = platform::Bundle::at(path);
    }
    const platform::Bundle &bundle() const { return *m_bundle; }

private:
    // Declared before the bundle, so the folder is removed only after the bundle object is gone.
    testsupport::TemporaryDirectory m_directory;
    std::optional<platform::Bundle> m_bundle;
};

// The registration operation, scripted: each call takes the next answer
// (a Bool or an error sentence) after one turn of the event loop.
class ScriptedRequest
{
public:
    using Answer = std::variant<bool, QString>;
    explicit ScriptedRequest(std::deque<Answer> answers) : m_answers(std::move(answers)) {}

    // The coroutine goes back to this object after its wait, through the closure's capture. Both
    // the script and the returned function must therefore live until the request has finished.
    ChromeConnectionSetup::Request operation()
    {
        return [this](bool ensure) -> QCoro::Task<bool> {
            // Recorded before the wait, so a request counts as soon as it begins, even if it later
            // fails.
            calls.push_back(ensure);
            QTimer timer;
            timer.setSingleShot(true);
            // The short timer forces a real suspension. Without it a run could finish inside the
            // call that started it, and no test could look at a setup that is still running.
            timer.start(1);
            co_await timer;
            // One request too many fails with its own sentence instead of hanging, and it already
            // shows in the recorded calls.
            if (m_answers.empty())
                throw capture::ChromeRegistrationPolicy::error(QStringLiteral("no answer scripted"));
            // Copied and removed before it is used, so an answer that throws is spent just like
            // one that returns.
            const Answer answer = m_answers.front();
            m_answers.pop_front();
            if (const auto *sentence = std::get_if<QString>(&answer))
                throw capture::ChromeRegistrationPolicy::error(*sentence);
            co_return std::get<bool>(answer);
        };
    }

    std::vector<bool> calls;

private:
    std::deque<Answer> m_answers;
};

class ChromeConnectionSetupTest : public testing::Test
{
protected:
    // The defaults file lies in the temporary directory, so the directory member must be declared
    // first. Both legacy keys are stored up front, which gives every test something to keep or to
    // lose.
    ChromeConnectionSetupTest() : m_defaults(m_directory.filePath(QStringLiteral("defaults.json")))
    {
        m_defaults.setValue(QStringLiteral("chromeHostRegistrationFolder"), QStringLiteral("/old"));
        m_defaults.setValue(QStringLiteral("captureDevelopmentBridgeBookmark"), QByteArray("bookmark"));
    }
    bool legacyKeysKept() const
    {
        return m_defaults.hasStoredValue(QStringLiteral("chromeHostRegistrationFolder"))
               && m_defaults.hasStoredValue(QStringLiteral("captureDevelopmentBridgeBookmark"));
    }
    // This is not the opposite of the check above: if just one key were removed, both would return
    // false, so a partial clean-up fails whichever of them a test expects.
    bool legacyKeysGone() const
    {
        return !m_defaults.hasStoredValue(QStringLiteral("chromeHostRegistrationFolder"))
               && !m_defaults.hasStoredValue(QStringLiteral("captureDevelopmentBridgeBookmark"));
    }

    testsupport::TemporaryDirectory m_directory;
    platform::UserDefaults m_defaults;
};

// One run from start to end: the flag it starts with, the answers it is fed, and the calls, state
// and message it must produce.
struct SequenceCase
{
    // Becomes part of the test's name, where googletest accepts no spaces or punctuation.
    const char *name;
    bool ensure;
    std::deque<ScriptedRequest::Answer> answers;
    std::vector<bool> calls;
    State state;
    const char *message; // nothing: none
};

// Lets googletest print a failing case by its name rather than as raw bytes.
void PrintTo(const SequenceCase &value, std::ostream *out)
{
    *out << value.name;
}

class SetupSequences : public ChromeConnectionSetupTest, public testing::WithParamInterface<SequenceCase>
{
};

TEST_P(SetupSequences, EndInTheirState)
{
    const TestBundle bundle;
    ScriptedRequest request(GetParam().answers);
    ChromeConnectionSetup setup(m_defaults, bundle.bundle(), request.operation());
    ASSERT_TRUE(setup.isAvailable());
    std::vector<State> states;
    // Connected before the run, so the first change, to settingUp, is seen as well.
    QObject::connect(&setup, &ChromeConnectionSetup::stateChanged, [&](State state) { states.push_back(state); });

    testsupport::waitFor(setup.run(GetParam().ensure));
    EXPECT_EQ(request.calls, GetParam().calls);
    EXPECT_EQ(setup.state(), GetParam().state);
    EXPECT_EQ(setup.message(), GetParam().message ? std::optional(QString::fromUtf8(GetParam().message)) : std::nullopt);
    // Exactly two changes, however many requests were made. With the answers false then true, the
    // stale check in between must not show up as a state of its own.
    EXPECT_EQ(states, (std::vector<State>{State::settingUp, GetParam().state}));
    EXPECT_FALSE(setup.isRunning());
    if (GetParam().state == State::registered)
        EXPECT_TRUE(legacyKeysGone());
    else
        EXPECT_TRUE(legacyKeysKept()) << "the legacy keys go only after a success";
}

// A run that starts as a check may go on to one install: answers false, true give the calls false,
// true and end registered. A run that starts as an install gets no second try, so a single false
// ends in needsRepair. An error ends the run at once with its own sentence, and a failed check is
// not followed by an install.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupSequences,
    testing::Values(
        SequenceCase{"CurrentCheck", false, {true}, {false}, State::registered, nullptr},
        SequenceCase{"StaleCheckThenOneInstall", false, {false, true}, {false, true}, State::registered, nullptr},
        SequenceCase{"StaleAfterInstall", false, {false, false}, {false, true}, State::needsRepair,
                     "Chrome setup could not be completed. Retry setup."},
        SequenceCase{"InstallReportsStale", true, {false}, {true}, State::needsRepair,
                     "Chrome setup could not be completed. Retry setup."},
        SequenceCase{"InstallFails", true, {QStringLiteral("Chrome setup timed out. Try again.")}, {true},
                     State::needsRepair, "Chrome setup timed out. Try again."},
        SequenceCase{"CheckFails", false, {QStringLiteral("Chrome setup was interrupted. Try again.")}, {false},
                     State::needsRepair, "Chrome setup was interrupted. Try again."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChromeConnectionSetupTest, BuildsThatDoNotRegisterNeverLeavePending)
{
    // In turn: a configuration with a development directory, one with another host name, one that
    // cannot be parsed, and no file at all.
    const QByteArray configurations[] = {
        R"({"hostName":"com.quillmote.capture.dev","extensionID":"kpgmlaihcbhdnoepfaahcgmkhmgjfbld","appGroup":"QMTDEVTEAM.com.quillmote","developmentDirectory":"/tmp/dev"})",
        R"({"hostName":"com.quillmote.other","extensionID":"kpgmlaihcbhdnoepfaahcgmkhmgjfbld","appGroup":"QMTDEVTEAM.com.quillmote"})",
        "{not json",
        QByteArray(),
    };
    for (const QByteArray &configuration : configurations) {
        const TestBundle bundle(configuration);
        // An answer is ready although none should be taken; the empty list of calls is what proves
        // that nothing was asked.
        ScriptedRequest request({true});
        ChromeConnectionSetup setup(m_defaults, bundle.bundle(), request.operation());
        EXPECT_FALSE(setup.isAvailable());
        testsupport::waitFor(setup.start());
        // Even an explicit install must leave the state at pending here, with no message.
        testsupport::waitFor(setup.run(true));
        EXPECT_EQ(setup.state(), State::pending);
        EXPECT_FALSE(setup.message());
        EXPECT_TRUE(request.calls.empty());
    }
}

TEST_F(ChromeConnectionSetupTest, AnUninstalledCopyIsUnavailableWithoutAsking)
{
    // The configuration matches the default one, so the missing installed location is the only
    // reason for the result.
    const TestBundle bundle(R"({"hostName":"com.quillmote.capture","extensionID":"kpgmlaihcbhdnoepfaahcgmkhmgjfbld","appGroup":"QMTDEVTEAM.com.quillmote"})",
                            false);
    ScriptedRequest request({true});
    ChromeConnectionSetup setup(m_defaults, bundle.bundle(), request.operation());
    testsupport::waitFor(setup.run(false));
    EXPECT_EQ(setup.state(), State::unavailable);
    EXPECT_EQ(setup.message(), QString::fromUtf8(kMove));
    EXPECT_TRUE(request.calls.empty());
}

TEST_F(ChromeConnectionSetupTest, RunsAtTheSameTimeShareOneSequence)
{
    const TestBundle bundle;
    ScriptedRequest request({false, true});
    ChromeConnectionSetup setup(m_defaults, bundle.bundle(), request.operation());
    // The task starts running when it is called, not when it is awaited, so the setup is already
    // busy on the next line.
    auto first = setup.run(false);
    EXPECT_TRUE(setup.isRunning());
    // The second run asks for an install while the first is suspended in its check. The calls
    // false, true are the first run's own check and install; a sequence of its own would have
    // added another true.
    testsupport::waitFor(setup.run(true));
    EXPECT_EQ(request.calls, (std::vector<bool>{false, true})) << "the second run waited and started nothing";
    testsupport::waitFor(std::move(first));
    EXPECT_EQ(setup.state(), State::registered);
}

TEST_F(ChromeConnectionSetupTest, StartInstallsOncePerProcess)
{
    const TestBundle bundle;
    // Two answers are scripted: the first start takes one, the second start must leave the other,
    // and the later check uses it up.
    ScriptedRequest request({true, true});
    ChromeConnectionSetup setup(m_defaults, bundle.bundle(), request.operation());
    testsupport::waitFor(setup.start());
    EXPECT_EQ(request.calls, std::vector<bool>{true});
    testsupport::waitFor(setup.start());
    EXPECT_EQ(request.calls, std::vector<bool>{true});
    // A later check goes through run().
    testsupport::waitFor(setup.run(false));
    EXPECT_EQ(request.calls, (std::vector<bool>{true, false}));
}

// Each run changes the message twice, to the progress text and then to the failure, so two runs
// give 2 and then 4 signals. The second run counts in full although it ends with the same sentence
// as the first.
TEST_F(ChromeConnectionSetupTest, ObserversHearOnlyChanges)
{
    const TestBundle bundle;
    ScriptedRequest request({QStringLiteral("Chrome setup timed out. Try again."), QStringLiteral("Chrome setup timed out. Try again.")});
    ChromeConnectionSetup setup(m_defaults, bundle.bundle(), request.operation());
    QSignalSpy messages(&setup, &ChromeConnectionSetup::messageChanged);
    testsupport::waitFor(setup.run(true));
    EXPECT_EQ(messages.count(), 2); // "Setting up Chrome…", then the failure
    testsupport::waitFor(setup.run(true));
    EXPECT_EQ(messages.count(), 4);
    EXPECT_EQ(setup.message(), QStringLiteral("Chrome setup timed out. Try again."));
    // Read through the meta-object as well, which is how property bindings reach the values.
    EXPECT_EQ(setup.property("message").toString(), QStringLiteral("Chrome setup timed out. Try again."));
    EXPECT_EQ(setup.property("state").value<State>(), State::needsRepair);
}

} // namespace
