/*
 * Checks the rules that turn a browser connection's state, action and recovery into the texts,
 * buttons and menu of its settings row. The tests build an input with rowFor(), change single
 * fields, pass it to layoutConnectionRow() and compare the returned row, so no widget is needed.
 * The button wording is checked through a parameterised table; the other tests cover enabling, the
 * detail sentence, profiles, links and menu text. Several tests reuse one input, so a field set
 * earlier stays in force until it is set again.
 */
#include "app/settings/BrowserConnectionRowRules.h"

#include <gtest/gtest.h>

namespace {

using settings::BrowserConnectionRowInput;
using settings::BrowserConnectionRowLayout;
using settings::ConnectionBrowser;
using Presentation = capture::BrowserConnectionPresentation;
using Action = Presentation::Action;
using Kind = Action::Kind;
using State = Presentation::State;

// Two calls with the same kind give the same field values, which the test of an equal action and
// recovery relies on. Only a download carries a URL.
Action act(Kind kind)
{
    return Action{kind, kind == Kind::download ? QUrl(QStringLiteral("https://quillmote.app/download")) : QUrl()};
}

// The third field is fixed, so the profiles in these tests differ only in id and name.
capture::ChromeProfile profile(const std::string &id, const std::string &name)
{
    return {id, name, "chrome"};
}

// The detail defaults to a sentence, so a row that comes back without one shows that the rules
// held it back. Pass std::nullopt to have no sentence to begin with. Fields not set here keep the
// defaults of the input type.
BrowserConnectionRowInput rowFor(ConnectionBrowser browser, State state, std::optional<Action> action,
                                 std::optional<Action> recovery = std::nullopt,
                                 std::optional<QString> detail = QStringLiteral("Why it is so."))
{
    BrowserConnectionRowInput input;
    input.browser = browser;
    input.presentation = Presentation{state, QStringLiteral("Status"), detail, action, recovery};
    return input;
}

struct ActionCase
{
    Kind kind;
    State state;
    const char *title;
    const char *label;
};

// Adds nothing to the base class; it only ties the ActionCase parameter to the TEST_P below.
class ActionTable : public testing::TestWithParam<ActionCase>
{
};

TEST_P(ActionTable, PrimaryButtonTitleAndLabel)
{
    const ActionCase &c = GetParam();
    // Every case uses the Safari row, even those with Chrome actions: the wording has to follow
    // from the kind and the state, while the identifier follows from the browser.
    const BrowserConnectionRowLayout row =
        settings::layoutConnectionRow(rowFor(ConnectionBrowser::safari, c.state, act(c.kind)));
    EXPECT_EQ(row.primary, BrowserConnectionRowLayout::Primary::button);
    EXPECT_EQ(row.primaryTitle, QString::fromUtf8(c.title));
    EXPECT_EQ(row.primaryAccessibilityLabel, QString::fromUtf8(c.label));
    EXPECT_EQ(row.primaryIdentifier, QStringLiteral("connection.safari.action"));
    EXPECT_TRUE(row.primaryEnabled);
}

// Kind::safariSettings is listed twice because the state changes its wording: "Enable" when
// disabled, "Settings…" when connected. The label names the browser where the title alone does
// not, as with "Install" and "Install Chrome extension".
INSTANTIATE_TEST_SUITE_P(
    EveryAction, ActionTable,
    testing::Values(ActionCase{Kind::download, State::notInstalled, "Download Quillmote", "Download Quillmote"},
                    ActionCase{Kind::safariSettings, State::disabled, "Enable", "Enable Safari extension"},
                    ActionCase{Kind::safariSettings, State::connected, "Settings…", "Safari settings"},
                    ActionCase{Kind::chromeSettings, State::connected, "Settings…", "Chrome settings"},
                    ActionCase{Kind::openSafari, State::closed, "Open Safari", "Open Safari"},
                    ActionCase{Kind::getChrome, State::notInstalled, "Get Chrome", "Get Chrome"},
                    ActionCase{Kind::openChrome, State::closed, "Open Chrome", "Open Chrome"},
                    ActionCase{Kind::getExtension, State::waiting, "Install", "Install Chrome extension"},
                    ActionCase{Kind::repair, State::needsAttention, "Retry setup", "Try Chrome connection again"}));

TEST(BrowserConnectionRow, PrimaryAndRecoveryButtons)
{
    // No action, a repair recovery: the recovery becomes the primary button, with no second button.
    BrowserConnectionRowLayout row =
        settings::layoutConnectionRow(rowFor(ConnectionBrowser::chrome, State::needsAttention, std::nullopt, act(Kind::repair)));
    EXPECT_EQ(row.primaryTitle, QStringLiteral("Retry setup"));
    EXPECT_EQ(row.primaryAccessibilityLabel, QStringLiteral("Try Chrome connection again"));
    EXPECT_FALSE(row.recovery);

    // Equal action and recovery: one button.
    row = settings::layoutConnectionRow(rowFor(ConnectionBrowser::chrome, State::waiting, act(Kind::getExtension),
                                               act(Kind::getExtension)));
    // Without this rule the row would offer the same "Install" twice.
    EXPECT_FALSE(row.recovery);

    // Install above, Retry setup below.
    row = settings::layoutConnectionRow(rowFor(ConnectionBrowser::chrome, State::waiting, act(Kind::getExtension),
                                               act(Kind::repair)));
    EXPECT_EQ(row.primaryTitle, QStringLiteral("Install"));
    // An assertion rather than an expectation: without a recovery the test ends here, since its
    // title would mean nothing.
    ASSERT_TRUE(row.recovery);
    EXPECT_EQ(row.recoveryTitle, QStringLiteral("Retry setup"));

    // The recovery's Safari settings always read "Enable", connected or not.
    row = settings::layoutConnectionRow(rowFor(ConnectionBrowser::safari, State::connected, act(Kind::openSafari),
                                               act(Kind::safariSettings)));
    // The table above expects "Settings…" for a primary button with this kind and state, so the
    // recovery button needs a wording rule of its own.
    EXPECT_EQ(row.recoveryTitle, QStringLiteral("Enable"));

    // Neither: no control at the right edge.
    row = settings::layoutConnectionRow(rowFor(ConnectionBrowser::chrome, State::unavailable, std::nullopt));
    EXPECT_EQ(row.primary, BrowserConnectionRowLayout::Primary::none);
    EXPECT_TRUE(row.primaryIdentifier.isEmpty());
}

TEST(BrowserConnectionRow, EnablingWhileSettingsOpenSetupRunsOrACaptureRuns)
{
    struct Case
    {
        bool opening;
        bool setupRunning;
        bool busy;
        // The first result is for a repair action alone; the other two are for an install action
        // with a repair as its recovery.
        bool primaryRepairEnabled;
        bool primaryInstallEnabled;
        bool recoveryRepairEnabled;
    };
    // The first row is the all-clear case and each later one sets a single flag, so a difference
    // can be put down to that flag. Opening settings disables all three buttons, while a running
    // setup stops both repairs but leaves "Install" usable.
    const Case cases[] = {
        {false, false, false, true, true, true},
        {true, false, false, false, false, false},
        {false, true, false, false, true, false},
        // A running capture holds back the primary "Retry setup", never the recovery one.
        {false, false, true, false, true, true},
    };
    for (const Case &c : cases) {
        // Names the failing row by its three flags, as the cases have no names.
        SCOPED_TRACE(testing::Message() << c.opening << c.setupRunning << c.busy);
        auto input = rowFor(ConnectionBrowser::chrome, State::needsAttention, act(Kind::repair));
        input.openingSettings = c.opening;
        input.chromeSetupRunning = c.setupRunning;
        input.captureBusy = c.busy;
        EXPECT_EQ(settings::layoutConnectionRow(input).primaryEnabled, c.primaryRepairEnabled);

        // The three flags still hold from above; only the action changes from repair to install,
        // and the repair moves to the recovery.
        input.presentation.action = act(Kind::getExtension);
        input.presentation.recovery = act(Kind::repair);
        const BrowserConnectionRowLayout row = settings::layoutConnectionRow(input);
        EXPECT_EQ(row.primaryEnabled, c.primaryInstallEnabled);
        EXPECT_EQ(row.recoveryEnabled, c.recoveryRepairEnabled);
    }
}

TEST(BrowserConnectionRow, DetailLine)
{
    struct Case
    {
        State state;
        bool withAction;
        bool shown;
    };
    // A problem shows its sentence with or without an action. In the waiting state an action hides
    // it: with one the expectation is false, without one true. A connected row shows none even
    // without an action.
    const Case cases[] = {
        {State::needsAttention, true, true},  {State::needsAttention, false, true}, {State::waiting, true, false},
        {State::waiting, false, true},        {State::checking, true, false},      {State::closed, false, true},
        {State::connected, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.state));
        const auto row = settings::layoutConnectionRow(
            rowFor(ConnectionBrowser::chrome, c.state, c.withAction ? std::optional(act(Kind::openChrome)) : std::nullopt));
        EXPECT_EQ(row.detail.has_value(), c.shown);
    }
    // A closed row without an action shows its sentence in the cases above; here the presentation
    // has none, so the row must not make one up.
    EXPECT_FALSE(settings::layoutConnectionRow(rowFor(ConnectionBrowser::chrome, State::closed, std::nullopt,
                                                      std::nullopt, std::nullopt))
                     .detail);
}

TEST(BrowserConnectionRow, LoadingTheBundledExtensionIsExplainedBesideItsButton)
{
    struct Case
    {
        const char *name;
        ConnectionBrowser browser;
        State state;
        std::optional<Kind> action;
        bool bundled;
        bool shown;
    };
    // The cases after the first two each break a condition. The store link differs from the first
    // case only in the bundled flag, and "connecting" only in the state, so each shows that its
    // condition counts on its own.
    const Case cases[] = {
        {"Install while Chrome runs", ConnectionBrowser::chrome, State::waiting, Kind::getExtension, true, true},
        {"Open Chrome while it is closed", ConnectionBrowser::chrome, State::closed, Kind::openChrome, true, true},
        {"a store link's Install", ConnectionBrowser::chrome, State::waiting, Kind::getExtension, false, false},
        {"connecting", ConnectionBrowser::chrome, State::checking, Kind::getExtension, true, false},
        {"connected", ConnectionBrowser::chrome, State::connected, Kind::chromeSettings, true, false},
        {"Safari's row", ConnectionBrowser::safari, State::waiting, Kind::safariSettings, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto input = rowFor(c.browser, c.state, c.action ? std::optional(act(*c.action)) : std::nullopt);
        input.bundledExtension = c.bundled;
        const BrowserConnectionRowLayout row = settings::layoutConnectionRow(input);
        // The DetailLine test expects no sentence for a waiting row with an action. The bundled
        // extension is the exception, and there the row must carry the presentation's sentence
        // unchanged.
        EXPECT_EQ(row.detail, c.shown ? input.presentation.detail : std::nullopt);
        // The description and the sentence come and go together in these cases; the problem state
        // after the loop is where they part.
        EXPECT_EQ(row.detailDescription.isEmpty(), !c.shown);
        EXPECT_EQ(row.primary, BrowserConnectionRowLayout::Primary::button);
    }
    // A problem's sentence shows as it always does, without the description.
    auto input = rowFor(ConnectionBrowser::chrome, State::needsAttention, act(Kind::getExtension));
    // The flag, browser and kind match the first case above, so the state alone accounts for the
    // missing description.
    input.bundledExtension = true;
    const BrowserConnectionRowLayout row = settings::layoutConnectionRow(input);
    EXPECT_TRUE(row.detail);
    EXPECT_TRUE(row.detailDescription.isEmpty());
}

TEST(BrowserConnectionRow, ChromeProfilesMakeTheStatusAndTheMenu)
{
    auto input = rowFor(ConnectionBrowser::chrome, State::connected, act(Kind::chromeSettings));
    // A single profile leaves the presentation's status and the plain button as they are, and its
    // id is the one whose settings open.
    input.chromeProfiles = {profile("1a2b3c4d-0000", "Work")};
    BrowserConnectionRowLayout row = settings::layoutConnectionRow(input);
    EXPECT_EQ(row.status, QStringLiteral("Status"));
    EXPECT_EQ(row.primary, BrowserConnectionRowLayout::Primary::button);
    EXPECT_EQ(settings::chromeSettingsProfileID(input.chromeProfiles), std::optional<std::string>("1a2b3c4d-0000"));

    // Two profiles share the name "Home", so each gets the leading part of its id to tell them
    // apart: "1a2b3c4d-0000" adds "1a2b3c4d". "Work & Play" is unique and stays bare, with its
    // ampersand not yet doubled for a menu.
    input.chromeProfiles = {profile("1a2b3c4d-0000", "Home"), profile("9f8e7d6c-1111", "Home"),
                            profile("55554444-2222", "Work & Play")};
    row = settings::layoutConnectionRow(input);
    EXPECT_EQ(row.status, QStringLiteral("3 profiles connected"));
    EXPECT_EQ(row.primary, BrowserConnectionRowLayout::Primary::profileMenu);
    EXPECT_EQ(row.primaryTitle, QStringLiteral("Settings…"));
    EXPECT_EQ(row.primaryIdentifier, QStringLiteral("connection.chrome.action"));
    const std::vector<settings::ChromeProfileItem> expected{{"1a2b3c4d-0000", QStringLiteral("Home · 1a2b3c4d")},
                                                            {"9f8e7d6c-1111", QStringLiteral("Home · 9f8e7d6c")},
                                                            {"55554444-2222", QStringLiteral("Work & Play")}};
    EXPECT_EQ(row.profileItems, expected);
    // With several profiles there is no single answer, so the function gives none and the choice
    // is left to the menu.
    EXPECT_FALSE(settings::chromeSettingsProfileID(input.chromeProfiles));

    // The input still holds three profiles, so this covers the menu form of the control, not the
    // plain button.
    input.openingSettings = true;
    EXPECT_FALSE(settings::layoutConnectionRow(input).primaryEnabled);

    // The Safari row never counts Chrome's profiles.
    input = rowFor(ConnectionBrowser::safari, State::connected, act(Kind::safariSettings));
    // The list is filled on purpose: an empty one could not show that the Safari row ignores it.
    input.chromeProfiles = {profile("a", "A"), profile("b", "B")};
    EXPECT_EQ(settings::layoutConnectionRow(input).status, QStringLiteral("Status"));
}

TEST(BrowserConnectionRow, CheckingIndicatorAndDevelopmentFolder)
{
    auto input = rowFor(ConnectionBrowser::chrome, State::checking, act(Kind::openChrome));
    input.developmentFolder = true;
    BrowserConnectionRowLayout row = settings::layoutConnectionRow(input);
    EXPECT_TRUE(row.checking);
    EXPECT_EQ(row.checkingLabel, QStringLiteral("Checking Chrome connection"));
    EXPECT_TRUE(row.developmentFolderButton);

    // Where Install opens the folder there is no second button for it.
    input.bundledExtension = true;
    EXPECT_FALSE(settings::layoutConnectionRow(input).developmentFolderButton);
    // Put back so that the checks below fail or pass on the state and the browser, not on this
    // flag.
    input.bundledExtension = false;

    // developmentFolder is still true here and below, so asking for the folder is not enough: the
    // connected Chrome row and the disabled Safari row both leave the button out.
    input.presentation.state = State::connected;
    EXPECT_FALSE(settings::layoutConnectionRow(input).developmentFolderButton);
    input.browser = ConnectionBrowser::safari;
    input.presentation.state = State::disabled;
    EXPECT_FALSE(settings::layoutConnectionRow(input).developmentFolderButton);
}

TEST(BrowserConnectionRow, OnlyHttpsDownloadLinksAreOpened)
{
    const struct
    {
        const char *url;
        bool opened;
    } cases[] = {
        {"https://quillmote.app/download", true},
        {"http://quillmote.app/download", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://server/share", false},
        {"https:///no-host", false},
        {"https://downloads.example/quillmote", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(settings::openableDownloadURL(QUrl(QString::fromUtf8(c.url))).has_value(), c.opened);
    }
}

TEST(BrowserConnectionRow, MenuTextKeepsAmpersands)
{
    // Qt takes a single ampersand in menu text as the mark of a shortcut letter and a doubled one
    // as a literal character. Each one is doubled by itself, so a text of two becomes four.
    EXPECT_EQ(settings::menuItemText(QStringLiteral("Work & Play")), QStringLiteral("Work && Play"));
    EXPECT_EQ(settings::menuItemText(QStringLiteral("&&")), QStringLiteral("&&&&"));
}

} // namespace
