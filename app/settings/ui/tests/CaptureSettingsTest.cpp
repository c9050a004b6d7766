/*
 * Drives the capture settings page in both directions: tests change preferences, folders or
 * coordinator state and read the widgets, or use the widgets and read the preferences back. Some
 * build the page alone from a context whose callbacks record what the page asks for; others open
 * the settings window, where switching destination changes the page. The page learns of new
 * library folders through a notice the test sends. Connection checks run asynchronously, so those
 * tests wait for the poll count and the end of the check before they read a title.
 */
#include "app/settings/ui/tests/SettingsPagesFixture.h"

#include "app/settings/CaptureSettingsText.h"
#include "app/settings/ui/CaptureSettings.h"
#include "app/shortcuts/GlobalCaptureShortcut.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/shortcuts/ui/ShortcutSettingsList.h"
#include "app/shortcuts/ui/ShortcutsSettings.h"
#include "platform/DesktopWording.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QLabel>
#include <QPushButton>

namespace settingspages {
namespace {

using model::CaptureImageFormat;
using preferences::ScreenshotFallbackMode;
using preferences::SettingsDestination;
using settings::ui::CaptureSettings;
using settings::ui::settingsRowShown;

// A folder name with a tag and an ampersand: read as markup it would lose the tags, and read as a
// menu text it would lose the ampersand to a mnemonic.
const QString captureOddName = QStringLiteral("<b>x</b>&Y");

// Adds a fixed set of library folders to the shared fixture, together with records of what the
// page sends to the session and to the file manager.
class CapturePage : public PagesFixture
{
protected:
    CapturePage()
    {
        const QString root = world.temp.path();
        // One folder for each case the folder picker distinguishes: the unsorted folder, one with
        // an awkward name, a sample folder, and one without a location.
        world.library.allFolders = {
            folder(model::unsortedFolderID, QStringLiteral("Unsorted"), root + QStringLiteral("/Unsorted")),
            folder(QStringLiteral("odd"), captureOddName, root + QStringLiteral("/odd")),
            folder(QStringLiteral("sample"), QStringLiteral("Sample Frames"), root + QStringLiteral("/sample"), true),
            folder(QStringLiteral("offline"), QStringLiteral("Offline"), QString()),
        };
    }

    // An empty path leaves the url unset, which is the one thing that makes a folder offline here:
    // the status is ready for all of them. The page therefore has to judge by the url whether a
    // folder can be shown.
    static model::LibraryFolder folder(const QString &id, const QString &name, const QString &path,
                                       bool sample = false)
    {
        model::LibraryFolder folder{id, name, std::nullopt, sample, model::FolderStatus::ready()};
        if (!path.isEmpty())
            folder.url = model::Url::fromLocalFile(path);
        return folder;
    }

    // Extends the fixture's context with three callbacks. Two of them capture the fixture, and the
    // third listens to one of its members, so a page built from this context must not outlive the
    // test.
    settings::ui::SettingsContext captureContext()
    {
        settings::ui::SettingsContext given = context();
        given.setSessionCaptureFolder = [this](const QString &id) { sessionCopies.append(id); };
        given.revealInFileManager = [this](const QList<QUrl> &files) { revealed.append(files); };
        given.watchCaptureFolders = [this](QObject *receiver, std::function<void()> changed) {
            // Qt's own objectNameChanged serves as the change notice: a test renames
            // foldersChanged to announce new folders. Setting the same name again emits nothing.
            // With the receiver as context object, the connection ends when the receiver is
            // destroyed.
            return QObject::connect(&foldersChanged, &QObject::objectNameChanged, receiver, std::move(changed));
        };
        return given;
    }

    QObject foldersChanged;
    // Ids in the order the page passed them on. Comparing the whole list also catches a second
    // copy of the same id.
    QStringList sessionCopies;
    QList<QUrl> revealed;
};

TEST_F(CapturePage, SectionsRowsAndFootersInOrder)
{
    // JPG brings the quality row onto the page, so its identifier can be checked in place with the
    // others.
    world.preferences.setCaptureImageFormat(CaptureImageFormat::jpg);
    CaptureSettings page(captureContext());
    const auto sections = page.sections();
    ASSERT_EQ(sections.size(), 7);
    const QStringList titles{QString(),
                             QStringLiteral("Destination"),
                             QStringLiteral("Image saving"),
                             QStringLiteral("After capture"),
                             QStringLiteral("Screenshot fallback"),
                             QStringLiteral("Keyboard shortcut"),
                             QStringLiteral("Saved metadata")};
    // Tells whether a footer object exists, not whether it shows. The shortcut section has one
    // from the start, but it stays hidden while the shortcut is registered.
    const bool footers[] = {false, true, true, false, true, true, true};
    // The counts add up to 16, the number of identifiers listed below.
    const int rows[] = {2, 2, 2, 4, 2, 1, 3};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        // The first section has no header object, which is read as an empty title.
        EXPECT_EQ(sections[i]->header() ? sections[i]->header()->text() : QString(), titles[i]);
        EXPECT_EQ(sections[i]->footer() != nullptr, footers[i]);
        EXPECT_EQ(sections[i]->rowCount(), rows[i]);
    }
    EXPECT_EQ(sections[1]->footer()->text(),
              QStringLiteral("When no writable folder is selected, captures go to the default folder. Changing the "
                             "default does not move existing frames."));
    // Every searchable row carries its identifier, in the page's order.
    const QStringList ids{QStringLiteral("capture.browsers"),        QStringLiteral("capture.selection"),
                          QStringLiteral("capture.folder"),          QStringLiteral("capture.choose-folder"),
                          QStringLiteral("capture.format"),          QStringLiteral("capture.jpg-quality"),
                          QStringLiteral("capture.confirmation"),    QStringLiteral("capture.sound"),
                          QStringLiteral("capture.finder"),          QStringLiteral("capture.clipboard"),
                          QStringLiteral("capture.chrome-fallback"), QStringLiteral("capture.safari-fallback"),
                          QStringLiteral("capture.shortcut"),        QStringLiteral("capture.title"),
                          QStringLiteral("capture.url"),             QStringLiteral("capture.timecode")};
    // The page is given its size and shown so that the layout assigns real positions before they
    // are compared.
    page.resize(700, 2400);
    page.show();
    int lastY = -1;
    for (const QString &id : ids) {
        auto *row = page.findChild<QWidget *>(id);
        ASSERT_TRUE(row) << id.toStdString();
        // The rows sit in different sections, so their own y values are not comparable. Mapping
        // them to the page puts them on one scale.
        const int y = row->mapTo(&page, QPoint()).y();
        EXPECT_GE(y, lastY) << id.toStdString();
        lastY = y;
    }
    EXPECT_EQ(page.toggle(QStringLiteral("capture.finder"))->control()->accessibleName(),
              QStringLiteral("Reveal in File Manager"));
    EXPECT_EQ(itemsOf(page.formatPicker()), (QStringList{QStringLiteral("PNG"), QStringLiteral("JPG")}));
    EXPECT_EQ(itemsOf(page.qualityPicker()),
              (QStringList{QStringLiteral("High"), QStringLiteral("Balanced"), QStringLiteral("Smaller file")}));
    const QStringList modes{QStringLiteral("Ask each time"), QStringLiteral("Automatically"), QStringLiteral("Never")};
    EXPECT_EQ(itemsOf(page.chromeFallbackPicker()), modes);
    EXPECT_EQ(itemsOf(page.safariFallbackPicker()), modes);
}

TEST_F(CapturePage, TheConnectionWordFollowsTheCheck)
{
    struct Case
    {
        bool checking;
        QString access;
        QString title;
    };
    // A running check wins over whatever access word is stored. Otherwise "Ready" and "Setup
    // Required" have their own titles, and the other words tried here, even an empty one, read as
    // disconnected.
    const Case cases[] = {
        {true, QStringLiteral("Ready"), QStringLiteral("Browsers · Checking…")},
        {true, QStringLiteral("Not Connected"), QStringLiteral("Browsers · Checking…")},
        {false, QStringLiteral("Ready"), QStringLiteral("Browsers · Connected")},
        {false, QStringLiteral("Setup Required"), QStringLiteral("Browsers · Setup required")},
        {false, QStringLiteral("Not Connected"), QStringLiteral("Browsers · Disconnected")},
        {false, QStringLiteral("Checking Safari…"), QStringLiteral("Browsers · Disconnected")},
        {false, QString(), QStringLiteral("Browsers · Disconnected")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(settings::captureConnectionTitle(c.checking, c.access), c.title) << c.access.toStdString();

    // On the page: each showing checks, with "Checking…" while it runs.
    world.slowPolls = true;
    // Slow polls are switched on before the window opens, so the check it starts is still running
    // when the title is read.
    auto view = window(SettingsDestination::capture);
    auto *page = qobject_cast<CaptureSettings *>(view->page());
    ASSERT_TRUE(page);
    QLabel *title = page->connectionRow()->row()->titleLabel();
    EXPECT_EQ(title->text(), QStringLiteral("Browsers · Checking…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world.coordinator->checkingConnection(); }, 2000));
    EXPECT_EQ(title->text(), QStringLiteral("Browsers · Connected"));
    // Showing the page once must cause exactly one check.
    EXPECT_EQ(world.polls, 1);

    // The next answer is set before the page is left, so the check made on return already finds
    // it.
    world.polled = capture::CaptureBridgeStatus{.state = "Setup Required"};
    world.preferences.setSettingsPage(SettingsDestination::general);
    world.preferences.setSettingsPage(SettingsDestination::capture);
    // Fetched again after the switch, because the earlier pointer belongs to the page that was
    // shown before.
    page = qobject_cast<CaptureSettings *>(view->page());
    // Waiting for the end of the check alone could pass before the second one has begun. The count
    // of 2 rules that out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.polls == 2 && !world.coordinator->checkingConnection(); }, 2000));
    EXPECT_EQ(page->connectionRow()->row()->titleLabel()->text(), QStringLiteral("Browsers · Setup required"));

    // "Extensions…" switches the window.
    page->connectionRow()->button()->click();
    EXPECT_EQ(world.preferences.settingsPage(), SettingsDestination::extensions);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Extensions"));
}

TEST_F(CapturePage, ConnectedAfterTheExtensionsPageChecked)
{
    auto view = window(SettingsDestination::extensions);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.polls == 1 && !world.coordinator->checkingConnection(); }, 2000));
    EXPECT_EQ(world.coordinator->access(), QStringLiteral("Ready"));
    world.preferences.setSettingsPage(SettingsDestination::capture);
    // The capture page checks again even though the extensions page has just done so. The second
    // check must leave the access word at "Ready" and not reset it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.polls == 2 && !world.coordinator->checkingConnection(); }, 2000));
    EXPECT_EQ(world.coordinator->access(), QStringLiteral("Ready"));
    auto *page = qobject_cast<CaptureSettings *>(view->page());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->connectionRow()->row()->titleLabel()->text(), QStringLiteral("Browsers · Connected"));
}

TEST_F(CapturePage, TheLastCaptureRowOnlyAfterAFailure)
{
    CaptureSettings page(captureContext());
    // Without a failed capture the row is hidden, so the first reading guards against a row that
    // simply shows from the start.
    EXPECT_FALSE(settingsRowShown(page.lastCapture()));
    world.captureNow(); // no frame comes: the capture fails
    ASSERT_TRUE(world.coordinator->captureOperationMessage());
    EXPECT_TRUE(settingsRowShown(page.lastCapture()));
    // The message is optional, and the assertion above makes reading it here valid. The row
    // repeats the coordinator's text unchanged.
    EXPECT_EQ(page.lastCapture()->detail()->text(), *world.coordinator->captureOperationMessage());
    EXPECT_EQ(page.lastCapture()->detail()->textFormat(), Qt::PlainText);
    // A new page over the same coordinator repeats it.
    CaptureSettings again(captureContext());
    // The message lives in the coordinator and not in the page, so a page built later finds it
    // without having seen the failure.
    EXPECT_TRUE(settingsRowShown(again.lastCapture()));
}

TEST_F(CapturePage, DefaultFolderOptionsAndShowInFileManager)
{
    const QString root = world.temp.path();
    struct Case
    {
        QString defaultID;
        QStringList items;
        QString selected;
        bool showButton;
    };
    const QString choose = QStringLiteral("Choose a folder");
    const QString unavailable = QStringLiteral("Unavailable folder");
    const QString unsorted = QStringLiteral("Unsorted");
    const QString offline = QStringLiteral("Offline");
    // The prompt comes first, then the library's folders in their order without the sample one. A
    // stored id that is not among them adds "Unavailable folder" after the prompt. The button
    // depends on a location instead: the sample folder has one and can be shown, the offline
    // folder is listed but cannot.
    const Case cases[] = {
        {QString(), {choose, unsorted, captureOddName, offline}, choose, false},
        {QStringLiteral("removed"), {choose, unavailable, unsorted, captureOddName, offline}, unavailable, false},
        // A sample folder is not offered, yet it can be shown.
        {QStringLiteral("sample"), {choose, unavailable, unsorted, captureOddName, offline}, unavailable, true},
        {model::unsortedFolderID, {choose, unsorted, captureOddName, offline}, unsorted, true},
        {QStringLiteral("odd"), {choose, unsorted, captureOddName, offline}, captureOddName, true},
        {QStringLiteral("offline"), {choose, unsorted, captureOddName, offline}, offline, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.defaultID.toStdString());
        world.preferences.setDefaultCaptureFolderID(c.defaultID);
        // Built after the preference is set, so each case tests what a new page makes of the
        // stored id.
        CaptureSettings page(captureContext());
        EXPECT_EQ(itemsOf(page.folderPicker()), c.items);
        EXPECT_EQ(page.folderPicker()->currentText(), c.selected);
        // Even the "Unavailable folder" entry carries the stored id, so the page does not replace
        // a default it cannot find.
        EXPECT_EQ(page.folderPicker()->currentData().toString(), c.defaultID);
        EXPECT_EQ(page.showFolderButton()->isVisibleTo(&page), c.showButton);
    }

    // The odd name is drawn literally: no markup, no mnemonic.
    world.preferences.setDefaultCaptureFolderID(QStringLiteral("odd"));
    CaptureSettings page(captureContext());
    page.resize(700, 1600);
    page.show();
    QTest::qWait(10);
    EXPECT_EQ(page.folderPicker()->currentText(), captureOddName);
    page.showFolderButton()->click();
    // The file manager is handed the folder itself as a local file URL, once for one click.
    EXPECT_EQ(revealed, QList<QUrl>{QUrl::fromLocalFile(root + QStringLiteral("/odd"))});
}

TEST_F(CapturePage, PickingAFolderWritesTheIdAndTheSessionFollows)
{
    world.preferences.setDefaultCaptureFolderID(QStringLiteral("removed"));
    CaptureSettings page(captureContext());
    // The value held when the page opens is not copied.
    EXPECT_TRUE(sessionCopies.isEmpty());
    // Goes through the picker as a user would. One choice has to reach both the preference and the
    // session.
    choose(page.folderPicker(), captureOddName);
    EXPECT_EQ(world.preferences.defaultCaptureFolderID(), QStringLiteral("odd"));
    EXPECT_EQ(sessionCopies, QStringList{QStringLiteral("odd")});
    // "Unavailable folder" leaves the list once another option is picked.
    EXPECT_EQ(page.folderPicker()->findText(QStringLiteral("Unavailable folder")), -1);
    choose(page.folderPicker(), QStringLiteral("Choose a folder"));
    // The prompt is an option like the others: picking it stores an empty id, which leaves no
    // folder to show and hides the button.
    EXPECT_EQ(world.preferences.defaultCaptureFolderID(), QString());
    EXPECT_FALSE(page.showFolderButton()->isVisibleTo(&page));

    // A folder that appears in the library is offered at once.
    world.library.allFolders.append(folder(QStringLiteral("late"), QStringLiteral("Late"), QString()));
    // Adding to the library alone changes nothing on the page. It reads the list again when the
    // notice arrives.
    EXPECT_EQ(page.folderPicker()->findText(QStringLiteral("Late")), -1);
    foldersChanged.setObjectName(QStringLiteral("changed"));
    EXPECT_GE(page.folderPicker()->findText(QStringLiteral("Late")), 0);
}

TEST_F(CapturePage, ChooseFolderOpensThePanelAndCancelKeepsTheDefault)
{
    world.preferences.setDefaultCaptureFolderID(model::unsortedFolderID);
    CaptureSettings page(captureContext());
    page.chooseFolderButton()->click();
    // The click just opens the chooser. The test supplies the answer afterwards through
    // folderChosen, and an empty answer means that the user cancelled.
    ASSERT_EQ(world.folderChoosers, 1);
    world.folderChosen(std::nullopt);
    // The answer is handled by the coordinator, so the preference is final once that is idle.
    testsupport::waitFor(world.coordinator->idle());
    EXPECT_EQ(world.preferences.defaultCaptureFolderID(), model::unsortedFolderID);
    EXPECT_TRUE(sessionCopies.isEmpty());

    const QString chosen = world.temp.filePath(QStringLiteral("Chosen"));
    QDir().mkpath(chosen);
    page.chooseFolderButton()->click();
    ASSERT_EQ(world.folderChoosers, 2);
    world.folderChosen(chosen);
    testsupport::waitFor(world.coordinator->idle());
    // The id of the new folder is not known beforehand. The test checks that it differs from the
    // old default and that the same id went to the session.
    const QString id = world.preferences.defaultCaptureFolderID();
    EXPECT_NE(id, model::unsortedFolderID);
    EXPECT_EQ(page.folderPicker()->currentText(), QStringLiteral("Chosen"));
    // A single entry also proves that the cancelled round passed nothing on.
    EXPECT_EQ(sessionCopies, QStringList{id});
    EXPECT_TRUE(page.showFolderButton()->isVisibleTo(&page));
}

TEST_F(CapturePage, TheQualityRowExistsOnlyForJpg)
{
    world.preferences.setCaptureImageFormat(CaptureImageFormat::png);
    // A quality is stored while the format is PNG, to show later that the hidden row took up the
    // stored value.
    world.preferences.setCaptureJPGQuality(model::CaptureJPGQuality::smaller);
    CaptureSettings page(captureContext());
    page.resize(700, 1600);
    page.show();
    EXPECT_EQ(page.formatPicker()->currentText(), QStringLiteral("PNG"));
    EXPECT_FALSE(settingsRowShown(page.qualityRow()));
    // Checked in addition to settingsRowShown, because this asks the widget whether it is really
    // on screen. That needs the page to be shown.
    EXPECT_FALSE(page.qualityRow()->isVisible());

    choose(page.formatPicker(), QStringLiteral("JPG"));
    EXPECT_EQ(world.preferences.captureImageFormat(), CaptureImageFormat::jpg);
    EXPECT_TRUE(page.qualityRow()->isVisible());
    EXPECT_EQ(page.qualityPicker()->currentText(), QStringLiteral("Smaller file"));
    // Right under Format.
    auto *format = page.findChild<QWidget *>(QStringLiteral("capture.format"));
    EXPECT_GT(page.qualityRow()->mapTo(&page, QPoint()).y(), format->mapTo(&page, QPoint()).y());
    choose(page.qualityPicker(), QStringLiteral("High"));
    EXPECT_EQ(world.preferences.captureJPGQuality(), model::CaptureJPGQuality::high);

    // Back to PNG: the row goes, the stored quality stays.
    choose(page.formatPicker(), QStringLiteral("PNG"));
    EXPECT_FALSE(page.qualityRow()->isVisible());
    // Hiding the row must not touch the preference, so the choice is there again when JPG returns.
    EXPECT_EQ(world.preferences.captureJPGQuality(), model::CaptureJPGQuality::high);

    // Exactly one divider between each pair of rows left on the card.
    settings::ui::SettingsSection *imageSaving = page.sections()[2];
    // findChildren also returns hidden dividers, so they are counted by visibility. With the
    // quality row gone one row is left, and one row needs no divider.
    int dividers = 0;
    for (auto *divider : imageSaving->card()->findChildren<kit::QmdSettingsDivider *>())
        dividers += divider->isVisibleTo(&page) ? 1 : 0;
    EXPECT_EQ(dividers, 0);
}

TEST_F(CapturePage, SwitchesWriteTheirPreferences)
{
    // Pairs a row's identifier with the getter of the preference it must write, so a switch wired
    // to the wrong preference fails under its own id.
    struct Case
    {
        const char *id;
        bool (preferences::Preferences::*read)() const;
    };
    const Case cases[] = {
        {"capture.selection", &preferences::Preferences::captureToSelection},
        {"capture.confirmation", &preferences::Preferences::captureConfirmation},
        {"capture.sound", &preferences::Preferences::captureSound},
        {"capture.finder", &preferences::Preferences::revealCapture},
        {"capture.clipboard", &preferences::Preferences::copyCapture},
        {"capture.title", &preferences::Preferences::saveSourceTitle},
        {"capture.url", &preferences::Preferences::saveSourceURL},
        {"capture.timecode", &preferences::Preferences::saveTimecode},
    };
    CaptureSettings page(captureContext());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        settings::ui::SettingsToggle *toggle = page.toggle(QString::fromLatin1(c.id));
        ASSERT_TRUE(toggle);
        // The starting value is read and not assumed, so the test holds whatever the default is.
        const bool before = (world.preferences.*c.read)();
        EXPECT_EQ(toggle->isOn(), before);
        toggle->control()->click();
        EXPECT_EQ((world.preferences.*c.read)(), !before);
        // The second click proves that the switch works in both directions, and it restores the
        // value before the next case.
        toggle->control()->click();
        EXPECT_EQ((world.preferences.*c.read)(), before);
    }
    // A change made elsewhere shows on the switch.
    world.preferences.setCaptureSound(!world.preferences.captureSound());
    EXPECT_EQ(page.toggle(QStringLiteral("capture.sound"))->isOn(), world.preferences.captureSound());
}

TEST_F(CapturePage, FallbackChoicesGoThroughTheCoordinator)
{
    world.preferences.setChromeScreenshotFallback(ScreenshotFallbackMode::ask);
    // The Safari picker belongs to the preference without a browser in its name. The two start
    // with different modes, so swapped pickers would show up at once.
    world.preferences.setScreenshotFallback(ScreenshotFallbackMode::never);
    CaptureSettings page(captureContext());
    EXPECT_EQ(page.chromeFallbackPicker()->currentText(), QStringLiteral("Ask each time"));
    EXPECT_EQ(page.safariFallbackPicker()->currentText(), QStringLiteral("Never"));
    // The two pickers are again given different modes. Had both written to one preference, one of
    // the readings below would be wrong.
    choose(page.chromeFallbackPicker(), QStringLiteral("Automatically"));
    choose(page.safariFallbackPicker(), QStringLiteral("Ask each time"));
    EXPECT_EQ(world.preferences.chromeScreenshotFallback(), ScreenshotFallbackMode::automatic);
    EXPECT_EQ(world.preferences.screenshotFallback(), ScreenshotFallbackMode::ask);
    EXPECT_EQ(page.chromeFallbackPicker()->currentText(), QStringLiteral("Automatically"));
}

TEST_F(CapturePage, ShortcutTextFooterAndManageShortcuts)
{
    shortcuts::ShortcutStore &store = world.coordinator->shortcuts();
    // The callback's result tells whether the system took the chord. Accepting everything makes
    // the outcome independent of the desktop running the test.
    store.replaceGlobal = [](std::optional<preferences::ShortcutChord>) { return true; };
    ASSERT_TRUE(store.restore(preferences::ShortcutCommand::capture));
    auto view = window(SettingsDestination::capture);
    auto *page = qobject_cast<CaptureSettings *>(view->page());
    ASSERT_TRUE(page);
    const QString label = store.label(preferences::ShortcutCommand::capture);
    // The label may be empty after the default is restored. The page has to show "Unassigned"
    // then, not a blank.
    EXPECT_EQ(page->shortcutText()->text(), label.isEmpty() ? QStringLiteral("Unassigned") : label);
    EXPECT_FALSE(page->shortcutSection()->footer()->isVisibleTo(page));

    ASSERT_TRUE(store.clear(preferences::ShortcutCommand::capture));
    EXPECT_EQ(page->shortcutText()->text(), QStringLiteral("Unassigned"));

    // The system refuses the chord: the footer says so while it lasts.
    store.replaceGlobal = [](std::optional<preferences::ShortcutChord>) { return false; };
    // Registers the shortcut again. The changed callback has an effect when registration is tried,
    // so the refusal appears after this call.
    world.coordinator->registerShortcut();
    ASSERT_TRUE(world.coordinator->shortcutUnavailable());
    EXPECT_TRUE(page->shortcutSection()->footer()->isVisibleTo(page));
    EXPECT_EQ(page->shortcutSection()->footer()->text(),
              QStringLiteral("The current shortcut could not be registered. Choose another combination."));
    store.replaceGlobal = [](std::optional<preferences::ShortcutChord>) { return true; };
    world.coordinator->registerShortcut();
    // A later registration that succeeds takes the footer away again, without a new page.
    EXPECT_FALSE(page->shortcutSection()->footer()->isVisibleTo(page));

    // Manage Shortcuts: the Shortcuts page, with the capture command revealed.
    page->manageShortcutsButton()->click();
    EXPECT_EQ(world.preferences.settingsPage(), SettingsDestination::shortcuts);
    EXPECT_TRUE(qobject_cast<shortcuts::ShortcutsSettings *>(view->page()));
    // The command to reveal is passed through the shortcut store, which both pages share.
    EXPECT_EQ(store.revealedCommand(), std::optional(preferences::ShortcutCommand::capture));
}

TEST_F(CapturePage, WhereTheDesktopGivesACauseTheFooterAndTheShortcutsPageSayIt)
{
    // A Wayland session without a session bus: no portal, so no global shortcut.
    shortcuts::GlobalCaptureShortcut hotKey{QDBusConnection(QStringLiteral("no session bus"))};
    // The coordinator gets the shortcut as a pointer through its options. The shortcut is declared
    // first, so it is destroyed after the world that points to it.
    coordinatortest::World desktop([&](capture::CaptureCoordinator::Options &options) { options.hotKey = &hotKey; });
    desktop.coordinator->registerShortcut();
    ASSERT_TRUE(desktop.coordinator->shortcutUnavailable());
    // Taken from the platform's own wording, so the test does not repeat the sentence. It must
    // replace the general text the footer shows when the system just refuses a chord.
    const QString cause =
        platform::desktopSentence(platform::DesktopSentence::captureShortcutNoGlobalShortcuts);

    // Built by hand, because the fixture's context belongs to a different world whose coordinator
    // does not use this shortcut.
    settings::ui::SettingsContext given;
    given.preferences = &desktop.preferences;
    given.capture = desktop.coordinator.get();
    given.shortcuts = &desktop.coordinator->shortcuts();
    // Set before the view is built, so the window opens directly on the capture page.
    desktop.preferences.setSettingsPage(SettingsDestination::capture);
    settings::ui::SettingsView view(std::move(given));
    view.show();
    auto *page = qobject_cast<CaptureSettings *>(view.page());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->shortcutSection()->footer()->isVisibleTo(page));
    EXPECT_EQ(page->shortcutSection()->footer()->text(), cause);

    page->manageShortcutsButton()->click();
    auto *shortcutsPage = qobject_cast<shortcuts::ShortcutsSettings *>(view.page());
    ASSERT_TRUE(shortcutsPage);
    shortcuts::ShortcutSettingRow *row = shortcutsPage->groups()->row(preferences::ShortcutCommand::capture);
    // Both the row and its note can be missing, so they are tested together before the text is
    // read.
    ASSERT_TRUE(row && row->note());
    EXPECT_EQ(row->note()->text(), cause);
}

TEST_F(CapturePage, SearchTargetsLandOnTheirRows)
{
    // Runs once per format because the quality row is hidden for PNG and shown for JPG, so its
    // search target meets both situations.
    for (const CaptureImageFormat format : {CaptureImageFormat::png, CaptureImageFormat::jpg}) {
        SCOPED_TRACE(model::toString(format).toStdString());
        world.preferences.setCaptureImageFormat(format);
        // A new window in each round, built after the format is set, so nothing of the earlier
        // layout or highlight carries over.
        auto view = window(SettingsDestination::capture, captureContext());
        expectEveryTargetLands(*view, SettingsDestination::capture);
    }
}

} // namespace
} // namespace settingspages
