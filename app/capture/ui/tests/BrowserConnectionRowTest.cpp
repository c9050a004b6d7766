/*
 * Tests one browser's connection row against a fake set of services. A test fills the fake's
 * state, builds the row from its actions, hands the row a presentation and clicks; the fake then
 * holds a log of what was asked. Settings requests are coroutines that stay open until the test
 * sets the answered flag, so the time in between can be observed. Because replies arrive through
 * the event loop, tests call settle() between the click and the checks on them.
 */
#include "app/capture/ui/BrowserConnectionRow.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace {

using Presentation = capture::BrowserConnectionPresentation;
using Action = Presentation::Action;
using Kind = Action::Kind;
using State = Presentation::State;
using settings::ConnectionBrowser;

// The row's world: records what it is asked, answers settings requests when told.
struct FakeWorld
{
    // Handed out by copy through the state action. The tests fill it before the row is built.
    settings::BrowserConnectionRowInput state;
    QStringList calls;
    // Kept apart from the call log so that the profile asked for can be compared, nullopt
    // included.
    std::vector<std::optional<std::string>> settingsRequests;
    bool answered = false;
    // The reply to a settings request: nullopt means success, a text is the failure to show.
    std::optional<QString> answer;

    // The callbacks hold a pointer to this object, so it must outlive the row and stay where it
    // is. That is why the tests declare the world before the row.
    capture::BrowserConnectionActions actions()
    {
        capture::BrowserConnectionActions a;
        a.state = [this] { return state; };
        a.openURL = [this](const QUrl &url) { calls << QStringLiteral("openURL ") + url.toString(); };
        a.openSafariSettings = [this] { calls << QStringLiteral("safariSettings"); };
        a.openApplication = [this](const std::string &id) { calls << QStringLiteral("open ") + QString::fromStdString(id); };
        a.requestAccess = [this] { calls << QStringLiteral("requestAccess"); };
        a.repair = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("repair");
            // Makes the lambda a coroutine that finishes without waiting, so a repair is logged
            // and done at once.
            co_return;
        };
        a.showDevelopmentExtension = [this] { calls << QStringLiteral("folder"); };
        a.openChromeSettings = [this](std::optional<std::string> profile) -> QCoro::Task<std::optional<QString>> {
            settingsRequests.push_back(profile);
            // Polls the flag once a millisecond while the event loop runs. The flag is tested
            // first, so a test that sets it beforehand gets its reply without any wait. The
            // lambda's captures live in the action object and not in the coroutine, so that object
            // must last until the reply.
            while (!answered) {
                QTimer timer;
                timer.start(1);
                co_await timer;
            }
            std::optional<QString> reply = answer;
            co_return reply;
        };
        a.activateChrome = [this] { calls << QStringLiteral("activateChrome"); };
        return a;
    }
};

// Status and detail texts are fixed, so a test's outcome depends on the state and the actions it
// passes.
Presentation presentation(State state, std::optional<Action> action, std::optional<Action> recovery = std::nullopt)
{
    return Presentation{state, QStringLiteral("Status line"), QStringLiteral("A detail."), action, recovery};
}

// Lets the row's requests and the fake's timers run.
void settle()
{
    // Long against the fake's one-millisecond poll, so a reply released just before has time to
    // arrive.
    QTest::qWait(30);
}

TEST(ConnectionRowWidget, EachActionReachesItsService)
{
    const struct
    {
        // An action kind, the browser whose row shows it, and the log entry its click must leave.
        Kind kind;
        ConnectionBrowser browser;
        const char *call;
    } cases[] = {
        {Kind::download, ConnectionBrowser::safari, "openURL https://quillmote.app/download"},
        {Kind::safariSettings, ConnectionBrowser::safari, "safariSettings"},
        {Kind::openSafari, ConnectionBrowser::safari, "open com.apple.Safari"},
        {Kind::getChrome, ConnectionBrowser::chrome, "openURL https://www.google.com/chrome/"},
        {Kind::openChrome, ConnectionBrowser::chrome, "open com.google.Chrome"},
        {Kind::getExtension, ConnectionBrowser::chrome, "requestAccess"},
        {Kind::repair, ConnectionBrowser::chrome, "repair"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        FakeWorld world;
        capture::BrowserConnectionRow row(c.browser, world.actions());
        // The same link goes with each kind, though download alone should use it: getChrome is
        // expected to open Chrome's own page instead.
        Action action{c.kind, QUrl(QStringLiteral("https://quillmote.app/download"))};
        row.setPresentation(presentation(State::notInstalled, action));
        row.primaryButton()->click();
        settle();
        // Compares the whole log, so a second call or a call to another service fails as well.
        EXPECT_EQ(world.calls, QStringList{QString::fromUtf8(c.call)});
    }
}

TEST(ConnectionRowWidget, ADownloadLinkThatIsNotHttpsIsNotOpened)
{
    FakeWorld world;
    capture::BrowserConnectionRow row(ConnectionBrowser::safari, world.actions());
    // The plain http link has the same host and path as the https one accepted in the test above,
    // so the scheme alone must decide.
    for (const char *url : {"file:///usr/bin/xterm", "http://quillmote.app/download", "javascript:void(0)"}) {
        row.setPresentation(presentation(State::notInstalled, Action{Kind::download, QUrl(QString::fromUtf8(url))}));
        row.primaryButton()->click();
    }
    // One log gathers the clicks for all the links, so a single check at the end covers them.
    EXPECT_TRUE(world.calls.isEmpty());
}

TEST(ConnectionRowWidget, ChromeSettingsForOneProfileThenTheWindowComesForward)
{
    FakeWorld world;
    // With a single profile there is nothing to choose: the click asks for it directly, by its id
    // and not by its name.
    world.state.chromeProfiles = {{"1a2b3c4d-0000", "Work", "chrome"}};
    capture::BrowserConnectionRow row(ConnectionBrowser::chrome, world.actions());
    row.setPresentation(presentation(State::connected, Action{Kind::chromeSettings, {}}, Action{Kind::repair, {}}));
    EXPECT_EQ(row.primaryButton()->objectName(), QStringLiteral("connection.chrome.action"));
    row.primaryButton()->click();
    settle();
    ASSERT_EQ(world.settingsRequests.size(), 1u);
    EXPECT_EQ(world.settingsRequests[0], std::optional<std::string>("1a2b3c4d-0000"));
    // In flight: the row's controls wait.
    EXPECT_TRUE(row.openingSettings());
    // Disabled while the request is open, so a second click can't start another request or a
    // repair beside it.
    EXPECT_FALSE(row.primaryButton()->isEnabled());
    EXPECT_FALSE(row.recoveryButton()->isEnabled());
    // Releases the pending request. Its answer is still nullopt, which counts as success.
    world.answered = true;
    settle();
    EXPECT_FALSE(row.openingSettings());
    EXPECT_TRUE(row.primaryButton()->isEnabled());
    // Chrome is brought forward after a successful reply. The log holds nothing else, so the
    // recovery action wasn't set off.
    EXPECT_EQ(world.calls, QStringList{QStringLiteral("activateChrome")});
}

TEST(ConnectionRowWidget, AFailedSettingsRequestShowsTheBridgesSentenceAsWritten)
{
    FakeWorld world;
    world.answered = true;
    // Tags and an ampersand would show up changed if any step treated the sentence as rich text.
    world.answer = QStringLiteral("<b>No</b> extension answered & gave up");
    capture::BrowserConnectionRow row(ConnectionBrowser::chrome, world.actions());
    row.setPresentation(presentation(State::connected, Action{Kind::chromeSettings, {}}));
    row.primaryButton()->click();
    settle();
    // Looked up by object name among the row's children. The test has to go on while the alert is
    // open, so the alert can't be one that blocks until it is closed.
    auto *alert = row.findChild<QMessageBox *>(QStringLiteral("connection.chrome.settingsError"));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Could not open Chrome settings"));
    EXPECT_EQ(alert->informativeText(), *world.answer);
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // A failure ends the request too: the button is usable again while the alert is still open.
    EXPECT_TRUE(row.primaryButton()->isEnabled());
    EXPECT_EQ(row.settingsError(), world.answer);
    // Closing the alert is what clears the stored error, as the check after it shows.
    alert->buttons().first()->click();
    settle();
    EXPECT_FALSE(row.settingsError());
    // After a failure Chrome isn't brought forward, unlike in the successful case.
    EXPECT_TRUE(world.calls.isEmpty());
}

TEST(ConnectionRowWidget, ProfileMenuNamesAreShownAsWritten)
{
    FakeWorld world;
    world.answered = true;
    // Two profiles share a name and differ by id; the third name is unique and looks like markup.
    world.state.chromeProfiles = {{"1a2b3c4d-0000", "R&D", "chrome"}, {"9f8e7d6c-1111", "R&D", "chrome"},
                                  {"55554444-2222", "<i>Home</i>", "chrome"}};
    capture::BrowserConnectionRow row(ConnectionBrowser::chrome, world.actions());
    row.setPresentation(presentation(State::connected, Action{Kind::chromeSettings, {}}));
    // With several profiles the row shows the number of them in place of the presentation's own
    // status line.
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("3 profiles connected"));
    EXPECT_EQ(row.statusLabel()->textFormat(), Qt::PlainText);
    // The button opens the menu here, so a settings request starts from a menu item and not from a
    // plain click.
    ASSERT_EQ(row.primaryButton()->menu(), row.profileMenu());
    QStringList items;
    QAction *second = nullptr;
    for (QAction *action : row.profileMenu()->actions()) {
        if (action->isSeparator())
            continue;
        // Menu texts read a single ampersand as a shortcut mark, so "R&D" must be stored as "R&&D"
        // to appear as written.
        items << action->text();
        if (action->text().startsWith(QStringLiteral("R&&D · 9f")))
            second = action;
    }
    // A shared name gets the first eight characters of its id: "9f8e7d6c-1111" gives "R&&D ·
    // 9f8e7d6c". The unique name stays bare.
    EXPECT_EQ(items, (QStringList{QStringLiteral("R&&D · 1a2b3c4d"), QStringLiteral("R&&D · 9f8e7d6c"),
                                  QStringLiteral("<i>Home</i>")}));
    ASSERT_TRUE(second);
    second->trigger();
    settle();
    ASSERT_EQ(world.settingsRequests.size(), 1u);
    // The request carries the full id, not the shortened one from the menu text.
    EXPECT_EQ(world.settingsRequests[0], std::optional<std::string>("9f8e7d6c-1111"));
}

TEST(ConnectionRowWidget, WhatIsShownForAPresentation)
{
    FakeWorld world;
    // Stays true for the whole test, so the folder button's later disappearance comes from the
    // presentation.
    world.state.developmentFolder = true;
    capture::BrowserConnectionRow row(ConnectionBrowser::chrome, world.actions());
    row.show();
    row.setPresentation(presentation(State::needsAttention, Action{Kind::getExtension, {}}, Action{Kind::repair, {}}));
    EXPECT_EQ(row.primaryButton()->text(), QStringLiteral("Install"));
    EXPECT_TRUE(row.detailLabel()->isVisible());
    EXPECT_TRUE(row.recoveryButton()->isVisible());
    EXPECT_EQ(row.recoveryButton()->text(), QStringLiteral("Retry setup"));
    EXPECT_TRUE(row.developmentFolderButton()->isVisible());
    EXPECT_FALSE(row.checkingIndicator()->isVisible());
    row.developmentFolderButton()->click();
    EXPECT_EQ(world.calls, QStringList{QStringLiteral("folder")});

    // The same row takes one presentation after another, so this also checks that what the
    // previous one showed is taken away. The detail text is still passed, but isn't shown while
    // checking.
    row.setPresentation(presentation(State::checking, Action{Kind::openChrome, {}}));
    EXPECT_TRUE(row.checkingIndicator()->isVisible());
    EXPECT_EQ(row.checkingIndicator()->accessibleName(), QStringLiteral("Checking Chrome connection"));
    EXPECT_FALSE(row.detailLabel()->isVisible());
    EXPECT_FALSE(row.recoveryButton()->isVisible());

    // Connected and without an action, the row drops its button, the detail it was given and the
    // folder button.
    row.setPresentation(presentation(State::connected, std::nullopt));
    EXPECT_FALSE(row.primaryButton()->isVisible());
    EXPECT_FALSE(row.detailLabel()->isVisible());
    EXPECT_FALSE(row.developmentFolderButton()->isVisible());
}

TEST(ConnectionRowWidget, TheBundledFolderSentenceShowsBesideInstallAndCanBeCopied)
{
    FakeWorld world;
    world.state.bundledExtension = true;
    capture::BrowserConnectionRow row(ConnectionBrowser::chrome, world.actions());
    row.show();
    // A widget has keyboard focus only in an active window, and the focus check below depends on
    // it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&row));
    const QString sentence = QStringLiteral("Install opens the extension’s folder. In chrome://extensions, turn on "
                                            "Developer mode, choose Load unpacked and select that folder: "
                                            "/opt/quillmote/Quillmote.app/Contents/Resources/DevelopmentExtension");
    row.setPresentation(Presentation{State::waiting, QStringLiteral("Waiting for connection"), sentence,
                                     Action{Kind::getExtension, {}}, std::nullopt});
    EXPECT_EQ(row.primaryButton()->text(), QStringLiteral("Install"));
    EXPECT_EQ(row.primaryButton()->accessibleName(), QStringLiteral("Install Chrome extension"));
    EXPECT_FALSE(row.developmentFolderButton()->isVisible()) << "Install opens the folder itself";

    QLabel *detail = row.detailLabel();
    ASSERT_TRUE(detail->isVisible());
    EXPECT_EQ(detail->text(), sentence);
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
    // Selectable by mouse and keyboard and nothing more: the exact comparison also rules out
    // clickable links and editing.
    EXPECT_EQ(detail->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    EXPECT_EQ(detail->accessibleName(), sentence);
    EXPECT_EQ(detail->accessibleDescription(), QStringLiteral("The extension folder’s path can be selected and copied."));
    // Reached with Tab, then selected with the keyboard alone.
    EXPECT_TRUE(detail->focusPolicy() & Qt::TabFocus);
    detail->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(detail->hasFocus());
    // Ctrl+End puts the cursor after the last character. Twenty Shift+Left presses, one for each
    // letter of the folder's name, then select backwards over the end of the path.
    QTest::keyClick(detail, Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < int(QStringLiteral("DevelopmentExtension").size()); ++i)
        QTest::keyClick(detail, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(detail->selectedText(), QStringLiteral("DevelopmentExtension"));

    row.primaryButton()->click();
    EXPECT_EQ(world.calls, QStringList{QStringLiteral("requestAccess")});

    // Chrome closed: the same sentence under "Open Chrome".
    row.setPresentation(Presentation{State::closed, QStringLiteral("Chrome is closed"), sentence,
                                     Action{Kind::openChrome, {}}, std::nullopt});
    // The button follows the new action while the detail label is the same object as before, so
    // the pointer taken earlier still serves.
    EXPECT_EQ(row.primaryButton()->text(), QStringLiteral("Open Chrome"));
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(detail->text(), sentence);
}

} // namespace
