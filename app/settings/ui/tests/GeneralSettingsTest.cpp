// The General page offscreen: its rows per login status and configuration,
// the writes of its switches, the status refresh on activation and the
// search reveals that land on it.
#include "app/settings/ui/GeneralSettings.h"
#include "app/settings/ui/SettingsReveal.h"
#include "app/settings/ui/SettingsView.h"

#include "app/analytics/UsageAnalytics.h"
#include "app/preferences/DesktopWording.h"
#include "app/preferences/Preferences.h"
#include "app/settings/SettingsSearch.h"
#include "app/settings/tests/SettingsTestBundle.h"
#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using preferences::LoginItemStatus;
using settings::ui::GeneralSettings;
using settings::ui::SettingsSection;
using settings::ui::SettingsToggle;
using nlohmann::json;

// A login item whose status and answers the test sets.
struct GeneralFakeLogin
{
    LoginItemStatus status = LoginItemStatus::notRegistered;
    // While set, both calls return this text and leave the status as it was.
    std::optional<QString> failure;
    // Whether a successful change moves the status.
    bool follows = true;
    // Counted so a test can show that an event caused a read, or caused none.
    int statusReads = 0;
    // The requested values in order, true for register and false for unregister, with failed and
    // ignored requests included.
    QList<bool> changes;
};

// Holds only a reference to the state, so the test can alter status or failure after a page has
// opened and the backend that page was given answers with the new values.
class GeneralFakeBackend : public preferences::LoginItemBackend
{
public:
    explicit GeneralFakeBackend(GeneralFakeLogin &state) : m_state(state) {}
    LoginItemStatus status() const override
    {
        // Legal in a const method because constness covers the reference member, not the object it
        // refers to.
        ++m_state.statusReads;
        return m_state.status;
    }
    std::optional<QString> registerItem() override { return change(true); }
    std::optional<QString> unregisterItem() override { return change(false); }

private:
    std::optional<QString> change(bool on)
    {
        // Recorded before the failure check, so a refused request still shows up in the list.
        m_state.changes.append(on);
        if (m_state.failure)
            return m_state.failure;
        // With follows off the call reports success yet the status stays put, which lets a test
        // tell a switch that shows the request from one that shows the status read back.
        if (m_state.follows)
            m_state.status = on ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        return std::nullopt;
    }
    GeneralFakeLogin &m_state;
};

// The texts of a row, in order.
QStringList generalTexts(const QWidget *row)
{
    QStringList texts;
    // The search is recursive and ignores visibility: a hidden label with text is listed, and an
    // empty one counts as absent.
    for (const QLabel *label : row->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

class GeneralPage : public testing::Test
{
protected:
    GeneralPage()
    {
        defaults = std::make_unique<platform::UserDefaults>(dir.filePath(QStringLiteral("settings.json")));
        prefs = std::make_unique<preferences::Preferences>(*defaults);
        useConfiguration(settingstest::bridgeConfigurationText({{"privacyURL", "https://quillmote.app/privacy"}}));
    }

    // Call it before open() or window(), because context() hands out a pointer to the bundle held
    // here. Passing nullopt makes a bundle without a configuration.
    void useConfiguration(const std::optional<QByteArray> &configuration)
    {
        bundle = settingstest::makeBundle(dir.filePath(QStringLiteral("bundle")), json::object(), configuration);
    }

    // The context points into the fixture and its callbacks capture this, so nothing built from it
    // may outlive the test. Each call of the backend factory makes a new object over the same
    // login state.
    settings::ui::SettingsContext context()
    {
        settings::ui::SettingsContext c;
        c.preferences = prefs.get();
        c.analytics = &recorder;
        c.bundle = &*bundle;
        c.loginItemBackend = [this] { return std::make_unique<GeneralFakeBackend>(login); };
        c.openLoginItemsSettings = [this] { ++approvalsOpened; };
        return c;
    }

    std::unique_ptr<GeneralSettings> open()
    {
        // Kept in a member so the context lives as long as the fixture, not just for this call.
        pageContext = context();
        auto page = std::make_unique<GeneralSettings>(pageContext);
        page->resize(640, 900);
        page->show();
        return page;
    }

    // Returns null when no widget has that object name, which the tests use to check that a row is
    // absent.
    static QWidget *row(const GeneralSettings &page, const char *name)
    {
        return page.findChild<QWidget *>(QString::fromLatin1(name));
    }
    static SettingsToggle *toggle(const GeneralSettings &page, const char *name)
    {
        QWidget *r = row(page, name);
        return r ? r->findChild<SettingsToggle *>() : nullptr;
    }

    // Declaration order matters: members are destroyed in reverse, so the preferences go before
    // the defaults they were built on, and those before the directory that holds their file.
    testsupport::TemporaryDirectory dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<preferences::Preferences> prefs;
    analytics::UsageAnalytics recorder{std::nullopt, true};
    std::optional<platform::Bundle> bundle;
    GeneralFakeLogin login;
    int approvalsOpened = 0;
    settings::ui::SettingsContext pageContext;
};

// The privacy row needs an https link on a public host in a readable configuration with no
// development directory. Each failing case breaks one of these; the last is valid JSON, but an
// array.
TEST_F(GeneralPage, SectionsAndRowsWithAndWithoutAPrivacyLink)
{
    const struct
    {
        const char *name;
        std::optional<QByteArray> configuration;
        bool privacyRow;
    } cases[] = {
        {"public https link", settingstest::bridgeConfigurationText({{"privacyURL", "https://quillmote.app/privacy"}}),
         true},
        {"no configuration", std::nullopt, false},
        {"no privacy link", settingstest::bridgeConfigurationText(), false},
        {"http", settingstest::bridgeConfigurationText({{"privacyURL", "http://quillmote.app/privacy"}}), false},
        {"host on .example", settingstest::bridgeConfigurationText({{"privacyURL", "https://privacy.example/"}}),
         false},
        {"development", settingstest::bridgeConfigurationText({{"privacyURL", "https://quillmote.app/privacy"},
                                                               {"developmentDirectory", "/tmp/dev"}}),
         false},
        {"undecodable", QByteArray("[]"), false},
    };
    for (const auto &c : cases) {
        useConfiguration(c.configuration);
        auto page = open();
        const QList<SettingsSection *> sections = page->sections();
        // Must be an ASSERT, since the lines below index the list and would run past its end if a
        // section were missing.
        ASSERT_EQ(sections.size(), 3) << c.name;
        EXPECT_EQ(sections[0]->header()->text(), QStringLiteral("Startup"));
        EXPECT_EQ(sections[0]->footer()->text(), QStringLiteral("Keep Quillmote running to use the capture shortcut."));
        EXPECT_EQ(sections[1]->header()->text(), QStringLiteral("Privacy"));
        // Passes both when the section has no footer at all and when it has one that is hidden.
        EXPECT_FALSE(sections[1]->footer() && sections[1]->footer()->isVisibleTo(page.get()));
        EXPECT_EQ(sections[2]->header()->text(), QStringLiteral("Opening frames"));
        EXPECT_EQ(sections[0]->rowCount(), 1) << "switch and button form one row";
        // Only this section varies. With the link the page has 1 + 2 + 2 rows, without it 1 + 1 +
        // 2, and the four rows checked at the end of the loop are there either way.
        EXPECT_EQ(sections[1]->rowCount(), c.privacyRow ? 2 : 1) << c.name;
        EXPECT_EQ(sections[2]->rowCount(), 2);
        EXPECT_EQ(row(*page, "general.privacy") != nullptr, c.privacyRow) << c.name;
        EXPECT_EQ(page->privacyURL().has_value(), c.privacyRow) << c.name;
        EXPECT_TRUE(row(*page, "general.login") && row(*page, "general.usage") && row(*page, "general.open")
                    && row(*page, "general.sidebar"));
    }
}

TEST_F(GeneralPage, SwitchTitlesSubtitlesAndPreferences)
{
    // Set before the page opens, so the table checks that the switches start from stored values.
    // Statistics sharing defaults to on, so false here cannot be mistaken for the default.
    prefs->setShareUsageStatistics(false);
    prefs->setOneClickOpen(true);
    prefs->setHideSidebar(false);
    auto page = open();
    const struct
    {
        const char *row;
        QStringList texts;
        bool on;
    } cases[] = {
        {"general.usage",
         {QStringLiteral("Share usage statistics"),
          QStringLiteral("Counts basic actions and device info to improve Quillmote. No content or file names are "
                         "included in usage statistics.")},
         false},
        {"general.open",
         {QStringLiteral("Open frames with a single click"),
          QStringLiteral("Turn off to select with one click and open with a double-click.")},
         true},
        {"general.sidebar", {QStringLiteral("Hide sidebar when opening a frame")}, false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(row(*page, c.row)) << c.row;
        EXPECT_EQ(generalTexts(row(*page, c.row)), c.texts) << c.row;
        EXPECT_EQ(toggle(*page, c.row)->isOn(), c.on) << c.row;
    }

    // Plain bindings both ways.
    toggle(*page, "general.open")->control()->click();
    EXPECT_FALSE(prefs->oneClickOpen());
    toggle(*page, "general.sidebar")->control()->click();
    EXPECT_TRUE(prefs->hideSidebar());
    // Reads the key from the defaults themselves, showing that the click went past the preferences
    // object to the store.
    EXPECT_EQ(defaults->boolValue(QStringLiteral("hideSidebar")), true);
    // The other direction: a change made in code must move the switch on a page that is already
    // open.
    prefs->setHideSidebar(false);
    EXPECT_FALSE(toggle(*page, "general.sidebar")->isOn());
}

TEST_F(GeneralPage, TheStatisticsSwitchStoresAndReachesTheRecorderInOneStep)
{
    recorder.setEnabled(true);
    auto page = open();
    SettingsToggle *usage = toggle(*page, "general.usage");
    ASSERT_TRUE(usage->isOn()); // the default
    // Compared after the click, because switching the recorder off has to give it a new generation
    // as well as clear its enabled flag.
    const QUuid before = recorder.generation();
    bool storedWhenRetired = true;
    // Samples the recorder at the moment the preference announces its change. If it is still
    // enabled then, the preference was written before the recorder was switched off.
    QObject::connect(prefs.get(), &preferences::Preferences::shareUsageStatisticsChanged,
                     [&] { storedWhenRetired = recorder.enabled(); });
    usage->control()->click();
    EXPECT_FALSE(prefs->shareUsageStatistics());
    EXPECT_EQ(defaults->boolValue(QStringLiteral("shareUsageStatistics")), false);
    EXPECT_TRUE(storedWhenRetired) << "the preference is stored first";
    EXPECT_FALSE(recorder.enabled());
    EXPECT_NE(recorder.generation(), before) << "the recorder retired";

    usage->control()->click();
    EXPECT_TRUE(prefs->shareUsageStatistics());
    EXPECT_EQ(defaults->boolValue(QStringLiteral("shareUsageStatistics")), true);
    EXPECT_TRUE(recorder.enabled());
}

// A login item waiting for approval shows as on, and is the only status that brings up the button.
// One that is not found shows as off but still explains itself in the subtitle.
TEST_F(GeneralPage, LaunchAtLoginRowPerStatus)
{
    const struct
    {
        LoginItemStatus status;
        bool on;
        std::optional<QString> subtitle;
        bool button;
    } cases[] = {
        {LoginItemStatus::notRegistered, false, std::nullopt, false},
        {LoginItemStatus::enabled, true, QStringLiteral("Quillmote opens automatically when you sign in."), false},
        {LoginItemStatus::requiresApproval, true,
         preferences::desktopSentence(preferences::DesktopSentence::loginItemRequiresApproval), true},
        {LoginItemStatus::notFound, false,
         preferences::desktopSentence(preferences::DesktopSentence::loginItemNotFound), false},
    };
    for (const auto &c : cases) {
        login.status = c.status;
        auto page = open();
        QStringList texts{QStringLiteral("Launch Quillmote at login")};
        if (c.subtitle)
            texts.append(*c.subtitle);
        // Compares the whole list, so the status without a subtitle must yield the title alone.
        EXPECT_EQ(generalTexts(row(*page, "general.login")), texts) << static_cast<int>(c.status);
        EXPECT_EQ(page->loginToggle()->isOn(), c.on) << static_cast<int>(c.status);
        // isVisibleTo asks whether the button would show along with the page, so the answer does
        // not depend on the window really being on screen.
        EXPECT_EQ(page->approvalButton()->isVisibleTo(page.get()), c.button) << static_cast<int>(c.status);
    }
}

TEST_F(GeneralPage, ChangingLaunchAtLoginShowsTheStatusReadBack)
{
    auto page = open();
    page->loginToggle()->control()->click();
    EXPECT_EQ(login.changes, QList<bool>{true});
    EXPECT_TRUE(page->loginToggle()->isOn());
    // value(1) gives an empty string when there is no second text, so a missing subtitle fails the
    // comparison instead of indexing out of range.
    EXPECT_EQ(generalTexts(row(*page, "general.login")).value(1),
              QStringLiteral("Quillmote opens automatically when you sign in."));

    // The change fails: the reason under the switch, outside text as written,
    // and the switch back at the status read from the system.
    login.failure = QStringLiteral("The folder <b>x</b>&Y could not be created.");
    // The switch is on, so this click asks to unregister. The fake refuses and stays enabled, and
    // the switch has to return to on.
    page->loginToggle()->control()->click();
    // Lets the event loop run, so that work posted by the click is done before the labels are
    // counted.
    QTest::qWait(1);
    EXPECT_EQ(login.changes, (QList<bool>{true, false}));
    EXPECT_TRUE(page->loginToggle()->isOn());
    const QList<QLabel *> labels = row(*page, "general.login")->findChildren<QLabel *>();
    // Counts empty and hidden labels too, so the reason must take the place of the subtitle and
    // not add a third label. It also guards the index below.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[1]->text(),
              QStringLiteral("Could not change launch at login: The folder <b>x</b>&Y could not be created."));
    // Under QLabel's default automatic format, the tags in the message could be taken for markup
    // and vanish from view.
    EXPECT_EQ(labels[1]->textFormat(), Qt::PlainText);

    // A change the system ignores: the switch still shows the status.
    login.failure.reset();
    login.follows = false;
    page->loginToggle()->control()->click();
    QTest::qWait(1);
    EXPECT_TRUE(page->loginToggle()->isOn());
    EXPECT_EQ(generalTexts(row(*page, "general.login")).size(), 2) << "the error went with the next change";

    // A page made anew forgets the error.
    login.failure = QStringLiteral("nope");
    page->loginToggle()->control()->click();
    // The new page is built before the assignment destroys the old one, so the two exist side by
    // side for a moment.
    page = open();
    // The message belongs to the page's own login object, so it is gone even though the fake is
    // still set to fail.
    EXPECT_EQ(page->login().errorMessage(), std::nullopt);
}

TEST_F(GeneralPage, BecomingActiveReadsTheStatusAgain)
{
    login.status = LoginItemStatus::requiresApproval;
    auto page = open();
    EXPECT_TRUE(page->approvalButton()->isVisibleTo(page.get()));
    page->approvalButton()->click();
    EXPECT_EQ(approvalsOpened, 1);
    EXPECT_EQ(login.changes, QList<bool>{}) << "the button changes nothing";

    // Approved in the desktop's settings; other phases read nothing.
    login.status = LoginItemStatus::enabled;
    // Opening the page has already read the status, so later counts are taken relative to this
    // one.
    const int reads = login.statusReads;
    // Emitting the signal by hand leaves the application's real state alone; the phase passed as
    // the argument is all that differs between these emissions.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_EQ(login.statusReads, reads);
    // The fake already says enabled, but the page keeps showing the old status until it becomes
    // active.
    EXPECT_TRUE(page->approvalButton()->isVisibleTo(page.get()));
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(login.statusReads, reads + 1);
    EXPECT_FALSE(page->approvalButton()->isVisibleTo(page.get()));
    EXPECT_TRUE(page->loginToggle()->isOn());
    EXPECT_EQ(generalTexts(row(*page, "general.login")).value(1),
              QStringLiteral("Quillmote opens automatically when you sign in."));

    // Without a way to the desktop's settings the button stays disabled.
    login.status = LoginItemStatus::requiresApproval;
    pageContext = context();
    // Cleared before the page is built. The status still requires approval, so the button is
    // disabled for want of a callback and not because of the status.
    pageContext.openLoginItemsSettings = nullptr;
    GeneralSettings bare(pageContext);
    EXPECT_FALSE(bare.approvalButton()->isEnabled());
}

// A search result for a General row, chosen in the window.
class GeneralSearch : public GeneralPage
{
protected:
    std::unique_ptr<settings::ui::SettingsView> window()
    {
        // Starts on another page, so that ending up on General can only come from activating the
        // search result.
        prefs->setSettingsPage(preferences::SettingsDestination::appearance);
        auto view = std::make_unique<settings::ui::SettingsView>(context());
        view->reveal().setTimings(2000, 10);
        view->show();
        QTest::qWait(10);
        return view;
    }

    // Reports an unknown id with ADD_FAILURE and returns an empty entry, since the fatal gtest
    // macros work only in functions that return void.
    static settings::SettingsSearchEntry entry(const QString &id)
    {
        for (const auto &e : settings::SettingsSearch::catalogEntries())
            if (e.id == id)
                return e;
        ADD_FAILURE() << id.toStdString();
        return {};
    }

    // The object name of the row the reveal outlines.
    static QString revealed(settings::ui::SettingsView &view, const QString &id)
    {
        view.navigation().activate(entry(id));
        // The highlight may appear only after the event loop has run, so this waits up to two
        // seconds. On a timeout the placeholder text makes the caller's comparison fail readably.
        if (!QTest::qWaitFor([&] { return view.reveal().currentHighlight() != nullptr; }, 2000))
            return QStringLiteral("(nothing)");
        return view.reveal().currentHighlight()->target()->objectName();
    }
};

TEST_F(GeneralSearch, TargetsLandOnTheirRows)
{
    // Brings the approval button into the login row, so that leaving it out of the outline,
    // checked at the end, means something.
    login.status = LoginItemStatus::requiresApproval;
    auto view = window();
    // The privacy entry finds its own row here only because the fixture's default configuration
    // has a valid https link.
    for (const char *id : {"general.login", "general.usage", "general.privacy", "general.open", "general.sidebar"}) {
        EXPECT_EQ(revealed(*view, QString::fromLatin1(id)), QString::fromLatin1(id));
        EXPECT_TRUE(qobject_cast<GeneralSettings *>(view->page()));
    }
    // The login row is the switch, not the button under it.
    view->navigation().activate(entry(QStringLiteral("general.login")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->reveal().currentHighlight() != nullptr; }, 2000));
    QWidget *target = view->reveal().currentHighlight()->target();
    auto *page = qobject_cast<GeneralSettings *>(view->page());
    // Switch and button share one section row, yet the outlined widget must contain the first and
    // not the second.
    EXPECT_TRUE(target->isAncestorOf(page->loginToggle()));
    EXPECT_FALSE(target->isAncestorOf(page->approvalButton()));
}

TEST_F(GeneralSearch, WithoutAPrivacyLinkThePolicyLeadsToTheStatisticsRow)
{
    // An http link gives no privacy row, but the search catalog does not depend on the bundle, so
    // the entry can still be chosen. The reveal then falls back to the statistics row and the
    // guidance line says why.
    useConfiguration(settingstest::bridgeConfigurationText({{"privacyURL", "http://quillmote.app/privacy"}}));
    auto view = window();
    EXPECT_EQ(revealed(*view, QStringLiteral("general.privacy")), QStringLiteral("general.usage"));
    EXPECT_EQ(view->guidanceLine()->text(), QStringLiteral("The Privacy Policy link is not configured in this build."));
}

} // namespace
