/*
 * Checks the settings page that joins a browser connection group with a picker for capture
 * routing. The routing tests build the page straight from a context and compare its widgets with
 * the stored preference in both directions: a stored mode must show, and a choice must be stored.
 * The polling and search tests go through a whole settings window, where navigation makes and
 * shows the page. The tests share the fixture's world, which holds the preferences, their
 * defaults, the connection coordinator and a count of polls.
 */
#include "app/settings/ui/tests/SettingsPagesFixture.h"

#include "app/capture/ui/BrowserConnectionGroup.h"
#include "app/capture/ui/BrowserConnectionRow.h"
#include "app/settings/ui/ExtensionsSettings.h"

#include <QLabel>
#include <QLayout>

namespace settingspages {
namespace {

using preferences::CaptureRoutingMode;
using preferences::SettingsDestination;
using settings::ui::ExtensionsSettings;

// Ends the footer in all three modes; the leading space parts it from the mode's own sentence.
const QString extensionsOwnTab = QStringLiteral(" Extension buttons capture their own tab.");

class ExtensionsPage : public PagesFixture
{
};

TEST_F(ExtensionsPage, SectionsAndTheBrowserGroupWithoutBackground)
{
    ExtensionsSettings page(context());
    const auto sections = page.sections();
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0]->header()->text(), QStringLiteral("Browsers"));
    EXPECT_FALSE(sections[0]->footer());
    EXPECT_EQ(sections[0]->rowCount(), 1);
    EXPECT_EQ(sections[1]->header()->text(), QStringLiteral("Capture browser"));
    EXPECT_EQ(sections[1]->rowCount(), 1);
    ASSERT_TRUE(page.browsers());
    EXPECT_FALSE(page.browsers()->showsBackground());
    EXPECT_EQ(page.browsers()->objectName(), QStringLiteral("extensions.browsers"));
    EXPECT_TRUE(page.browsers()->chromeRow());
    EXPECT_TRUE(page.browsers()->safariRow());
    // The group fills its card: its own inset stands in for the section's.
    EXPECT_EQ(page.browsers()->parentWidget()->layout()->contentsMargins(), QMargins());
    // The order counts too: the comparison is with a list, so Automatic must come first.
    EXPECT_EQ(itemsOf(page.routingPicker()),
              (QStringList{QStringLiteral("Automatic"), QStringLiteral("Safari"), QStringLiteral("Chrome")}));
    EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("extensions.routing")));
}

TEST_F(ExtensionsPage, TheFooterFollowsTheRoutingAtOnce)
{
    struct Case
    {
        CaptureRoutingMode stored;
        QString shown;
        QString sentence;
    };
    const Case cases[] = {
        {CaptureRoutingMode::automatic, QStringLiteral("Automatic"),
         QStringLiteral("Capture from the browser you’re using. From another app, use your last active Chrome or "
                        "Chromium window.")},
        {CaptureRoutingMode::safari, QStringLiteral("Safari"),
         QStringLiteral("Always capture from Safari’s active or last active window.")},
        {CaptureRoutingMode::chrome, QStringLiteral("Chrome"),
         QStringLiteral("Always capture from Chrome’s active or last active window.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        // Set before the page is built, so the loop checks what a new page reads; updates of an
        // open page come after the loop.
        world.preferences.setCaptureRouting(c.stored);
        ExtensionsSettings page(context());
        EXPECT_EQ(page.routingPicker()->currentText(), c.shown);
        EXPECT_EQ(page.routingFooter()->text(), c.sentence + extensionsOwnTab);
        EXPECT_EQ(page.routingFooter()->textFormat(), Qt::PlainText);
    }

    // A choice writes the preference and the footer follows.
    world.preferences.setCaptureRouting(CaptureRoutingMode::safari);
    ExtensionsSettings page(context());
    choose(page.routingPicker(), QStringLiteral("Automatic"));
    EXPECT_EQ(world.preferences.captureRouting(), CaptureRoutingMode::automatic);
    EXPECT_TRUE(page.routingFooter()->text().startsWith(QStringLiteral("Capture from the browser you’re using.")));
    EXPECT_TRUE(world.defaults.value(QStringLiteral("captureRouting")).isValid());
    // A change from elsewhere shows too.
    world.preferences.setCaptureRouting(CaptureRoutingMode::chrome);
    // The page was built before this change, so it must follow the preference and not just read it
    // once.
    EXPECT_EQ(page.routingPicker()->currentText(), QStringLiteral("Chrome"));
}

TEST_F(ExtensionsPage, AStoredRoutingOfNoModeShowsAsAutomatic)
{
    testsupport::TemporaryDirectory temp;
    platform::UserDefaults defaults(temp.filePath(QStringLiteral("defaults.json")));
    // Written before Preferences is constructed, so the unknown word is met as a value already
    // stored and not as one set through the typed setter.
    defaults.setValue(QStringLiteral("captureRouting"), QStringLiteral("firefox"));
    preferences::Preferences stored(defaults);
    settings::ui::SettingsContext given;
    // The rest of the context stays empty, which is why the page is expected to have no browser
    // group, yet a working picker.
    given.preferences = &stored;
    ExtensionsSettings page(given);
    EXPECT_FALSE(page.browsers());
    EXPECT_EQ(page.routingPicker()->currentText(), QStringLiteral("Automatic"));
    EXPECT_TRUE(page.routingFooter()->text().startsWith(QStringLiteral("Capture from the browser you’re using.")));
}

TEST_F(ExtensionsPage, EachShowingChecksTheConnectionsOnce)
{
    world.slowPolls = true;
    auto view = window(SettingsDestination::extensions);
    ASSERT_TRUE(qobject_cast<ExtensionsSettings *>(view->page()));
    // Waits for the end of the check as well as for its count, so that the next showing starts
    // with none under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.polls == 1 && !world.coordinator->checkingConnection(); }, 2000));
    // Away and back: the page is new and checks again.
    world.preferences.setSettingsPage(SettingsDestination::general);
    world.preferences.setSettingsPage(SettingsDestination::extensions);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.polls == 2 && !world.coordinator->checkingConnection(); }, 2000));
    // The window closed and opened again shows the page again.
    view->hide();
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.polls == 3 && !world.coordinator->checkingConnection(); }, 2000));
    // Leaves time for a surplus poll to turn up. The count must stay at 3: the first showing, the
    // return from the general page, and the reopened window.
    QTest::qWait(20);
    EXPECT_EQ(world.polls, 3);
}

TEST_F(ExtensionsPage, SearchTargetsLandOnTheirRows)
{
    auto view = window(SettingsDestination::extensions);
    expectEveryTargetLands(*view, SettingsDestination::extensions);
}

} // namespace
} // namespace settingspages
