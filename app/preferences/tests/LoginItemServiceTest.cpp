/*
 * Tests launch at login on two levels. The first group works with real autostart files below a
 * temporary directory and checks the exact text of an entry, how its status is read back, and
 * which application paths are refused. The second group puts a scripted backend under the service
 * and checks its status, messages, signals and calls. The fake shares its state with the test,
 * which sets the status and answers and then reads the recorded calls. Two last tests join the
 * levels: the service over a real entry, and the service with its default backend.
 */
#include "app/preferences/LoginItemService.h"

#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <deque>

namespace {

using namespace preferences;

// ---------------------------------------------------------------- autostart entry

class AutostartTest : public ::testing::Test
{
protected:
    // Only a path: nothing creates the folder here, so a test that registers first also shows that
    // registerItem() makes it.
    QString autostart() const { return dir.filePath(QStringLiteral("config/autostart")); }

    // Items made by separate calls point to the same entry file, so one can check what another
    // wrote. Passing std::nullopt stands for an application that has no known location.
    AutostartLoginItem item(std::optional<QString> executable = QStringLiteral("/opt/Quillmote.app/Contents/MacOS/Quillmote"))
    {
        return AutostartLoginItem(autostart(), QStringLiteral("com.quillmote.test"), std::move(executable));
    }

    // Puts arbitrary bytes where item() looks, so the file name must match the identifier used
    // there. A failed ASSERT leaves only this helper, not the test that called it. The file is
    // closed, and so flushed, when the helper returns.
    void writeEntry(const QByteArray &contents)
    {
        ASSERT_TRUE(QDir().mkpath(autostart()));
        QFile file(autostart() + QStringLiteral("/com.quillmote.test.desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    testsupport::TemporaryDirectory dir;
};

TEST_F(AutostartTest, ExecArgumentsAreQuotedAndEscaped)
{
    // The expected text carries two layers of escaping: quoting puts a backslash before a double
    // quote, backtick, dollar sign or backslash, and the file format then doubles each backslash.
    // One quote thus gets two backslashes in front, and one backslash becomes four. A percent sign
    // is doubled because it would start a field code, and a line break or tab becomes a backslash
    // and a letter.
    const struct
    {
        const char *path;
        const char *exec;
    } cases[] = {
        {"/opt/Quillmote.app/Contents/MacOS/Quillmote", R"("/opt/Quillmote.app/Contents/MacOS/Quillmote")"},
        {"/home/a b/Quillmote", R"("/home/a b/Quillmote")"},
        {R"(/home/say "hi"/Q)", R"("/home/say \\"hi\\"/Q")"},
        {R"(/home/back\slash/Q)", R"("/home/back\\\\slash/Q")"},
        {"/home/$HOME/`id`/Q", R"("/home/\\$HOME/\\`id\\`/Q")"},
        {"/home/100%/%f/Q", R"("/home/100%%/%%f/Q")"},
        {"/home/it's;&|<>~#*?()/Q", R"("/home/it's;&|<>~#*?()/Q")"},
        {"/home/new\nline\ttab/Q", R"("/home/new\nline\ttab/Q")"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AutostartLoginItem::execArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec)) << c.path;
}

TEST_F(AutostartTest, EntriesForAwkwardPathsPassDesktopFileValidate)
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The validator is an external tool, so the test is skipped, not failed, on a machine without
    // it.
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    for (const char *path : {"/opt/Quillmote.app/Contents/MacOS/Quillmote", "/home/j doe/Apps/Quill \"mote\".app/Q",
                             R"(/home/x/a\b $c `d` 50%/Q)", "/home/x/It's (new)/Q"}) {
        const QString file = dir.filePath(QStringLiteral("com.quillmote.test.desktop"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(item(QString::fromUtf8(path)).entryContents());
        // Closing flushes the entry to disk before the other process reads it.
        out.close();
        QProcess process;
        // Puts both output streams into one text, so a complaint is found whichever stream it is
        // written to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(validator, {file});
        // Also false when the process could not start or is still running after 30 seconds.
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString output = QString::fromUtf8(process.readAll());
        EXPECT_EQ(process.exitCode(), 0) << path << ": " << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("error"))) << path << ": " << output.toStdString();
    }
}

TEST_F(AutostartTest, EntryContents)
{
    // Compares the entry byte for byte, including the order of the keys and the last line break.
    // In the C++ literal, four backslashes and an escaped quote stand for two backslashes and a
    // quote in the file.
    EXPECT_EQ(item(QStringLiteral("/home/j doe/Q \"1\"/Quillmote")).entryContents(),
              QByteArray("[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Quillmote\n"
                         "Exec=\"/home/j doe/Q \\\\\"1\\\\\"/Quillmote\"\n"
                         "Terminal=false\n"
                         "X-GNOME-Autostart-enabled=true\n"));
}

TEST_F(AutostartTest, StatusFromTheEntry)
{
    // Most rows below are this entry with one edit, so each shows that the edited line alone
    // decides the status. They copy it first because replace() changes the array in place.
    const QByteArray ours = item().entryContents();
    const struct
    {
        const char *name;
        // No value means that there is no file, which differs from the last row, where the file
        // exists but is empty.
        std::optional<QByteArray> contents;
        LoginItemStatus status;
    } cases[] = {
        {"no entry", std::nullopt, LoginItemStatus::notRegistered},
        {"our entry", ours, LoginItemStatus::enabled},
        {"our entry, then hidden", ours + "Hidden=true\n", LoginItemStatus::notRegistered},
        {"switched off", QByteArray(ours).replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"),
         LoginItemStatus::notRegistered},
        {"another copy", QByteArray(ours).replace("/opt/", "/usr/"), LoginItemStatus::notRegistered},
        {"in another group", QByteArray(ours).replace("[Desktop Entry]", "[Desktop Action x]"),
         LoginItemStatus::notRegistered},
        {"not an application", QByteArray(ours).replace("Type=Application", "Type=Link"),
         LoginItemStatus::notRegistered},
        {"garbage", QByteArray("\x00\xff\n=\n[", 5), LoginItemStatus::notRegistered},
        {"empty", QByteArray(), LoginItemStatus::notRegistered},
    };
    for (const auto &c : cases) {
        // Clears what the previous row wrote, so that no row depends on another; a missing file is
        // no problem.
        QFile::remove(item().entryPath());
        if (c.contents)
            writeEntry(*c.contents);
        EXPECT_EQ(item().status(), c.status) << c.name;
    }
    // The empty file of the last row is still in place, so the missing application location takes
    // precedence over the entry.
    EXPECT_EQ(item(std::nullopt).status(), LoginItemStatus::notFound) << "even with an entry present";
}

TEST_F(AutostartTest, RegisterAndUnregister)
{
    // The space in the path makes the status check cover quoting too: the entry that was written
    // must be recognised as this application's own.
    AutostartLoginItem login = item(QStringLiteral("/home/j doe/Quillmote"));
    EXPECT_EQ(login.entryPath(), autostart() + QStringLiteral("/com.quillmote.test.desktop"));
    EXPECT_EQ(login.registerItem(), std::nullopt);
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
    EXPECT_EQ(login.registerItem(), std::nullopt) << "registering again rewrites the entry";
    EXPECT_EQ(login.unregisterItem(), std::nullopt);
    EXPECT_FALSE(QFile::exists(login.entryPath()));
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(login.unregisterItem(), std::nullopt) << "nothing to remove is not a failure";

    // The entry was removed above, so the file check after this shows that a refused registration
    // writes nothing.
    EXPECT_TRUE(item(std::nullopt).registerItem().has_value());
    EXPECT_FALSE(QFile::exists(login.entryPath()));
}

TEST_F(AutostartTest, PathsAnEntryCannotNameAreRefused)
{
    // An entry that named another file would report launch at login as on
    // while the desktop starts nothing.
    for (const char16_t *path : {u"/home/esc\u001B/Quillmote", u"/home/bell\u0007/Quillmote",
                                 u"/home/del\u007F/Quillmote", u"/home/latin1-\uFFFD/Quillmote"}) {
        // Three of the paths hold control characters. The fourth holds U+FFFD, the replacement
        // character for text that could not be decoded, so it no longer spells the real file name.
        AutostartLoginItem login = item(QString::fromUtf16(path));
        const auto failure = login.registerItem();
        // Stops the test here if there is no message, because the next check dereferences it.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(*failure,
                  QStringLiteral("The location of the Quillmote application cannot be written in an autostart entry."));
        EXPECT_FALSE(QFile::exists(login.entryPath()));
        EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    }
    // The counterpart: a tab and a line break have escapes in the file format, and letters beyond
    // ASCII need none, so this path is accepted.
    EXPECT_EQ(item(QString::fromUtf8("/home/tab\tnew\nline/Ünïcode ✓/Quillmote")).registerItem(), std::nullopt);
}

// ---------------------------------------------------------------- the service

class FakeLoginItem : public LoginItemBackend
{
public:
    // Shared by the test and the fake, because the service owns the backend and the test has no
    // other way to reach it afterwards.
    struct State
    {
        // Changes do not touch this value: a test sets it to what the system should report once
        // the change is done.
        LoginItemStatus status = LoginItemStatus::notRegistered;
        std::deque<std::optional<QString>> answers; // of the next changes; empty means success
        QStringList calls;
    };

    explicit FakeLoginItem(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    LoginItemStatus status() const override { return m_state->status; }
    std::optional<QString> registerItem() override { return change(QStringLiteral("register")); }
    std::optional<QString> unregisterItem() override { return change(QStringLiteral("unregister")); }

private:
    std::optional<QString> change(const QString &call)
    {
        m_state->calls.push_back(call);
        // With no answer queued a change succeeds, so a test has to queue only its failures.
        if (m_state->answers.empty())
            return std::nullopt;
        auto answer = m_state->answers.front();
        m_state->answers.pop_front();
        return answer;
    }

    std::shared_ptr<State> m_state;
};

class LoginItemServiceTest : public ::testing::Test
{
protected:
    // Creates the service on first use, because the service reads the status when it is created. A
    // test can therefore set the state beforehand; later calls return the same object.
    LoginItemService &service()
    {
        if (!m_service)
            m_service = std::make_unique<LoginItemService>(std::make_unique<FakeLoginItem>(state));
        return *m_service;
    }

    std::shared_ptr<FakeLoginItem::State> state = std::make_shared<FakeLoginItem::State>();

private:
    std::unique_ptr<LoginItemService> m_service;
};

TEST_F(LoginItemServiceTest, DetailForEachStatus)
{
    // The last row casts a number that none of the four statuses above it has, to reach the
    // sentence for an unknown status.
    const struct
    {
        LoginItemStatus status;
        std::optional<QString> detail;
    } cases[] = {
        {LoginItemStatus::notRegistered, std::nullopt},
        {LoginItemStatus::enabled, QStringLiteral("Quillmote opens automatically when you sign in.")},
        {LoginItemStatus::requiresApproval, QStringLiteral("Allow Quillmote in your desktop's startup applications settings.")},
        {LoginItemStatus::notFound, QStringLiteral("Install Quillmote to enable launch at login.")},
        {LoginItemStatus(7), QStringLiteral("Login item status is unavailable.")},
    };
    for (const auto &c : cases) {
        // Sets the status on the service directly, without the backend. One service runs through
        // all rows, so detail() has to follow each change.
        service().setStatus(c.status);
        EXPECT_EQ(service().detail(), c.detail) << int(c.status);
    }
}

TEST_F(LoginItemServiceTest, ReadsTheStatusAtCreation)
{
    state->status = LoginItemStatus::enabled;
    EXPECT_EQ(service().status(), LoginItemStatus::enabled);
    EXPECT_EQ(service().errorMessage(), std::nullopt);
}

TEST_F(LoginItemServiceTest, EnablingThatNeedsApprovalIsNoError)
{
    // Making the spy also creates the service, while the state still says notRegistered. Setting
    // the status before this line would leave no change to count.
    QSignalSpy statusSpy(&service(), &LoginItemService::statusChanged);
    state->answers.push_back(std::nullopt);
    state->status = LoginItemStatus::requiresApproval;
    service().setEnabled(true);
    EXPECT_EQ(state->calls, QStringList{QStringLiteral("register")});
    EXPECT_EQ(service().errorMessage(), std::nullopt);
    // The service reports what the backend says after the call; it does not take a successful
    // registration to mean enabled.
    EXPECT_EQ(service().status(), LoginItemStatus::requiresApproval);
    EXPECT_EQ(statusSpy.count(), 1);
    EXPECT_EQ(service().detail(), QStringLiteral("Allow Quillmote in your desktop's startup applications settings."));
}

TEST_F(LoginItemServiceTest, AFailureShowsItsSentenceUntilTheNextChangeSucceeds)
{
    QSignalSpy errorSpy(&service(), &LoginItemService::errorMessageChanged);
    QSignalSpy detailSpy(&service(), &LoginItemService::detailChanged);
    state->answers.push_back(QStringLiteral("The disk is full."));
    service().setEnabled(true);
    EXPECT_EQ(service().status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(service().errorMessage(), QStringLiteral("Could not change launch at login: The disk is full."));
    // While there is an error, its sentence takes the place of the one for the status.
    EXPECT_EQ(service().detail(), service().errorMessage());
    EXPECT_EQ(errorSpy.count(), 1);
    EXPECT_EQ(detailSpy.count(), 1);

    state->status = LoginItemStatus::enabled;
    // The single queued answer is used up, so this call succeeds and clears the message; that is
    // the second error signal counted below.
    service().setEnabled(true);
    EXPECT_EQ(service().errorMessage(), std::nullopt);
    EXPECT_EQ(service().detail(), QStringLiteral("Quillmote opens automatically when you sign in."));
    EXPECT_EQ(errorSpy.count(), 2);
}

TEST_F(LoginItemServiceTest, ChangingToTheCurrentStateStillAsksAndNotifiesNobody)
{
    // Set before the service exists, so it starts out enabled and nothing that follows is a
    // change.
    state->status = LoginItemStatus::enabled;
    LoginItemService &login = service();
    QSignalSpy statusSpy(&login, &LoginItemService::statusChanged);
    QSignalSpy errorSpy(&login, &LoginItemService::errorMessageChanged);
    QSignalSpy detailSpy(&login, &LoginItemService::detailChanged);
    login.setEnabled(true);
    login.setEnabled(true);
    login.refresh();
    login.setStatus(LoginItemStatus::enabled);
    login.setErrorMessage(std::nullopt);
    // Both enable calls reach the backend although the status already matches, while refresh() and
    // the setters add no call. The extra parentheses keep the macro from splitting the list at its
    // comma.
    EXPECT_EQ(state->calls, (QStringList{QStringLiteral("register"), QStringLiteral("register")}));
    EXPECT_EQ(statusSpy.count(), 0);
    EXPECT_EQ(errorSpy.count(), 0);
    EXPECT_EQ(detailSpy.count(), 0);

    // The first call changes the message and signals; the second sets an equal one and stays
    // silent, so the count is 1.
    login.setErrorMessage(QStringLiteral("x"));
    login.setErrorMessage(QStringLiteral("x"));
    EXPECT_EQ(errorSpy.count(), 1);
}

TEST_F(AutostartTest, TheServiceOverARealEntry)
{
    const QString path = dir.filePath(QStringLiteral("with space/Quillmote"));
    // The service owns its own item. The checks below make fresh ones with the same path, which
    // lead to the same entry file.
    LoginItemService login(std::make_unique<AutostartLoginItem>(item(path)));
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    login.setEnabled(true);
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
    EXPECT_TRUE(QFile::exists(item(path).entryPath()));
    login.setEnabled(false);
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(login.errorMessage(), std::nullopt);

    // The autostart folder cannot be made: a file is in the way.
    QFile::remove(item(path).entryPath());
    // The folder has to go first, because a file cannot be created under a name that a folder
    // still holds.
    QDir(autostart()).removeRecursively();
    QFile blocker(autostart());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    login.setEnabled(true);
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(login.errorMessage().has_value());
    // Only the service's own opening words are compared; what follows is the backend's reason for
    // the failure.
    EXPECT_TRUE(login.errorMessage()->startsWith(QStringLiteral("Could not change launch at login: ")));
}

TEST(LoginItemServiceDefault, OutsideABundleTheApplicationIsNotFound)
{
    // Test executables do not live in a bundle.
    LoginItemService login;
    // No backend is passed here, so this covers the one the service chooses by itself.
    EXPECT_EQ(login.status(), LoginItemStatus::notFound);
    EXPECT_EQ(login.detail(), QStringLiteral("Install Quillmote to enable launch at login."));
    login.setEnabled(true);
    EXPECT_TRUE(login.errorMessage().has_value());
    // A refused change must not even create the folder. The path is the process's own
    // configuration location, not a temporary one, so the test needs a location without an
    // autostart folder.
    EXPECT_FALSE(QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/autostart"))
                     .exists());
}

} // namespace
