// quillmote_settings_shots --out DIR [--dark] [--scale N]
// Writes screenshots of the settings window: every page of the sidebar, a
// search with its results, a revealed row with its guidance, the
// confirmation's preview and the browser connection row in each state, and
// the Extensions, Capture and Appearance pages whole over a coordinator of a
// temporary library, in the states that matter.
#include "app/capture/tests/CoordinatorFixture.h"
#include "app/capture/ui/BrowserConnectionRow.h"
#include "app/capture/ui/CaptureBadgePreview.h"
#include "app/preferences/LoginItemService.h"
#include "app/preferences/Preferences.h"
#include "app/settings/tests/SettingsTestBundle.h"
#include "app/settings/ui/AboutSettings.h"
#include "app/settings/ui/CacheSettings.h"
#include "app/settings/ui/SettingsPageSurface.h"
#include "app/settings/ui/SettingsReveal.h"
#include "app/settings/ui/SettingsSearchSidebar.h"
#include "app/settings/ui/AppearanceSettings.h"
#include "app/settings/ui/SettingsView.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"
#include "platform/UserDefaults.h"
#include "tests/support/ShotsArguments.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Writes `name`.png into `folder`. A failure is printed and returned instead of ending the
// program, so main can go on with the remaining pictures.
bool save(QWidget &widget, const QString &folder, const QString &name)
{
    // Running the event loop for 30 ms lets pending layout and page changes take effect before the
    // picture is taken.
    QTest::qWait(30);
    // grab() renders the widget itself rather than the screen, so other windows lying over it do
    // not show.
    const bool saved = widget.grab().save(folder + u'/' + name + QStringLiteral(".png"), "PNG");
    if (!saved)
        std::fprintf(stderr, "could not write %s\n", qPrintable(name));
    return saved;
}

// Passes its arguments on in the member order of the presentation. An absent detail, action or
// recovery is given as nullopt, which keeps the table of rows in main uniform.
capture::BrowserConnectionPresentation presentation(capture::BrowserConnectionPresentation::State state,
                                                    const QString &status, std::optional<QString> detail,
                                                    std::optional<capture::BrowserConnectionPresentation::Action> action,
                                                    std::optional<capture::BrowserConnectionPresentation::Action> recovery)
{
    return {state, status, std::move(detail), std::move(action), std::move(recovery)};
}

// A login item that waits for the user's approval.
class ShotsApprovalLogin : public preferences::LoginItemBackend
{
public:
    // The status is fixed, and registering or unregistering does nothing and returns no message,
    // so taking the pictures leaves the login items of the machine alone.
    preferences::LoginItemStatus status() const override { return preferences::LoginItemStatus::requiresApproval; }
    std::optional<QString> registerItem() override { return std::nullopt; }
    std::optional<QString> unregisterItem() override { return std::nullopt; }
};

} // namespace

// Returns 2 without an output folder, 1 when a picture or a wait failed, and 0 otherwise. A
// failure does not stop the run; later pictures are still attempted.
int main(int argc, char **argv)
{
    // Read before QApplication exists, whose constructor may remove the options Qt recognises from
    // argc and argv.
    const testsupport::ShotsArguments arguments = testsupport::shotsArguments(argc, argv);
    const QString out = arguments.out;
    const bool dark = arguments.dark;
    QApplication app(argc, argv);
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: quillmote_settings_shots --out DIR [--dark] [--scale N]\n");
        return 2;
    }
    QDir().mkpath(out);
    // Set for the whole application before the first widget is built, so every window below starts
    // with the chosen colours.
    QApplication::setPalette(dark ? kitgallery::darkPalette() : kitgallery::lightPalette());
    // The settings file lives in a temporary folder, so the user's own settings are neither read
    // nor changed. The folder is declared before the objects that use it and is destroyed after
    // them.
    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("settings.json")));
    preferences::Preferences preferences(defaults);
    shortcuts::ShortcutStore store(preferences);
    // Collected with &=, which does not short-circuit: the call on the right still runs when an
    // earlier step has already failed.
    bool ok = true;

    // The context holds plain pointers, so preferences and store are declared before every view
    // that receives it and outlive them.
    settings::ui::SettingsContext context;
    context.preferences = &preferences;
    context.shortcuts = &store;
    settings::ui::SettingsView view(context);
    view.reveal().setTimings(60'000, 0);
    view.show();
    for (const preferences::SettingsDestination page : preferences::allSettingsDestinations) {
        // The view is not told to change page directly; writing the preference is enough, and the
        // wait inside save() gives it time to follow.
        preferences.setSettingsPage(page);
        ok &= save(view, out, QStringLiteral("settings-page-") + preferences::toString(page).toLower());
    }
    // The Storage page measured over its allowance, wide and narrow, with
    // the maintenance group open.
    {
        // A copy, so the invented measurement stays with the two Storage pictures and does not
        // reach the other views.
        settings::ui::SettingsContext storageContext = context;
        storageContext.measureCache = []() -> QCoro::Task<images::CacheStorageSummary> {
            images::CacheStorageSummary summary;
            // The three amounts add up to 3'592'300'000, which is 592'300'000 above the allowance
            // of 3'000'000'000 set below. Changing one of them can lose the over-allowance state
            // this picture is meant to show.
            summary.usage.thumbnails = 2'640'000'000;
            summary.usage.index = 910'000'000;
            summary.usage.temporary = 42'300'000;
            summary.usage.frameCount = 12'345;
            // A fixed date and time keep the text of the last sync from depending on when the
            // program runs.
            summary.usage.lastSync = model::Date::fromDateTime(QDateTime(QDate(2026, 12, 17), QTime(18, 40)));
            summary.allowance = 3'000'000'000;
            co_return summary;
        };
        // Completes without doing anything, so no real cache is configured.
        storageContext.configureCacheAllowance = [](QString) -> QCoro::Task<void> { co_return; };
        settings::ui::CacheSettings storage(storageContext);
        storage.setMaintenanceExpanded(true);
        storage.resize(620, 900);
        storage.show();
        // The summary comes from a coroutine, so the picture waits for it, for at most two
        // seconds. After a timeout the picture is still written, but the program returns 1.
        ok &= QTest::qWaitFor([&] { return storage.measurement().summary().has_value(); }, 2000);
        ok &= save(storage, out, QStringLiteral("settings-storage-over-allowance"));
        // Narrow: the legend flows onto further lines (shot inside a wider frame).
        QWidget frame;
        frame.setAutoFillBackground(true);
        auto *frameLayout = new QHBoxLayout(&frame);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        settings::ui::CacheSettings narrow(storageContext);
        // The page is held at 330 inside a frame 520 wide; the stretch added after it takes up the
        // rest, so the page cannot grow and its legend has to wrap.
        narrow.setFixedWidth(330);
        frameLayout->addWidget(&narrow);
        frameLayout->addStretch();
        frame.resize(520, 1000);
        frame.show();
        ok &= QTest::qWaitFor([&] { return narrow.measurement().summary().has_value(); }, 2000);
        ok &= save(frame, out, QStringLiteral("settings-storage-narrow"));
        // addWidget made this stack object a child of the frame, and a parent deletes its
        // children. Taking it out and clearing the parent ends that ownership before both go out
        // of scope.
        frameLayout->removeWidget(&narrow);
        narrow.setParent(nullptr);
    }
    // A search, then its first result revealed with its guidance.
    preferences.setSettingsPage(preferences::SettingsDestination::shortcuts);
    QLineEdit *field = view.sidebar().searchField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("privacy"));
    ok &= save(view, out, QStringLiteral("settings-search-privacy"));
    // Without clearing, the next word would be appended to the previous query.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("filmstrip"));
    QTest::keyClick(field, Qt::Key_Return);
    // The highlight appears some time after Return, so the picture waits until there is one.
    ok &= QTest::qWaitFor([&] { return view.reveal().currentHighlight() != nullptr; }, 2000);
    ok &= save(view, out, QStringLiteral("settings-reveal-shortcut"));
    // A reveal on a page surface, with the guidance line above it.
    const auto capturePage = [](preferences::SettingsDestination, settings::ui::SettingsContext &) -> QWidget * {
        // Both parameters are ignored: whichever page the view asks for, it gets this small
        // surface with one section for the format and one for the summary.
        auto *surface = new settings::ui::SettingsPage;
        auto *section = surface->addSection(QStringLiteral("Image"), QStringLiteral("Frames are saved in this format."));
        auto *format = new settings::ui::SettingsPicker(QStringLiteral("Format"));
        format->control()->addItems({QStringLiteral("PNG"), QStringLiteral("JPG")});
        QWidget *formatRow =
            settings::ui::withSettingsIcon(format, QStringLiteral("viewfinder"), preferences::NamedColor::red);
        // Search finds a row by its object name, so this must equal the target of the entry being
        // revealed. It is set on the widget returned by withSettingsIcon, which is the one added
        // to the section, and not on the picker inside it.
        formatRow->setObjectName(QStringLiteral("capture.format"));
        section->addRow(formatRow);
        section->addRow(new settings::ui::SettingsToggle(QStringLiteral("Copy to clipboard"), true,
                                                         QStringLiteral("Paste the saved image anywhere.")));
        section->addRow(new settings::ui::SettingsActionRow(QStringLiteral("Saved frames"), QStringLiteral("Choose…")));
        surface->addSection(QStringLiteral("Summary"))
            ->addRow(new settings::ui::SettingsSummary(QStringLiteral("Storage usage"),
                                                       QStringLiteral("1.2 GB in 3 folders")));
        return surface;
    };
    // Shares its preferences with the first view, so a page change made by either one reaches
    // both.
    settings::ui::SettingsView revealView(context, capturePage);
    revealView.reveal().setTimings(60'000, 0);
    preferences.setCaptureImageFormat(model::CaptureImageFormat::png);
    revealView.show();
    revealView.sidebar().searchField()->setFocus();
    QTest::keyClicks(revealView.sidebar().searchField(), QStringLiteral("jpg"));
    QTest::keyClick(revealView.sidebar().searchField(), Qt::Key_Return);
    ok &= QTest::qWaitFor([&] { return revealView.reveal().currentHighlight() != nullptr; }, 2000);
    ok &= save(revealView, out, QStringLiteral("settings-reveal-guidance"));
    revealView.hide();

    // The confirmation's preview.
    capture::CaptureBadgePreview preview(preferences);
    preview.resize(560, 180);
    preview.show();
    // Together with the wait in save() the preview gets about 330 ms before it is pictured.
    QTest::qWait(300);
    ok &= save(preview, out, QStringLiteral("capture-badge-preview"));

    // Whole pages over a coordinator; a folder name with markup shows literally.
    {
        // The world brings its own preferences, library and coordinator, so changes in this block
        // do not touch the preferences used by the other pictures.
        coordinatortest::World world;
        const QString root = world.temp.path();
        world.library.allFolders = {
            model::LibraryFolder{model::unsortedFolderID, QStringLiteral("Unsorted"),
                                 model::Url::fromLocalFile(root + QStringLiteral("/Unsorted")), false,
                                 model::FolderStatus::ready()},
            model::LibraryFolder{QStringLiteral("odd"), QStringLiteral("<b>x</b>&Y"),
                                 model::Url::fromLocalFile(root + QStringLiteral("/odd")), false,
                                 model::FolderStatus::ready()},
        };
        // Makes the folder with markup in its name the default one, so the Capture page has that
        // name to display.
        world.preferences.setDefaultCaptureFolderID(QStringLiteral("odd"));
        world.preferences.setCaptureImageFormat(model::CaptureImageFormat::png);
        settings::ui::SettingsContext pages;
        pages.preferences = &world.preferences;
        pages.capture = world.coordinator.get();
        pages.shortcuts = &world.coordinator->shortcuts();
        settings::ui::SettingsView full(pages);
        // Much taller than a usual window, so that long pages fit into one picture without
        // scrolling.
        full.resize(940, 1500);
        full.show();
        const auto shoot = [&](preferences::SettingsDestination page, const QString &name) {
            world.preferences.setSettingsPage(page);
            // The page is pictured after the connection check has ended; otherwise the row could
            // be caught in its checking state.
            ok &= QTest::qWaitFor([&] { return !world.coordinator->checkingConnection(); }, 2000);
            ok &= save(full, out, QStringLiteral("settings-full-") + name);
        };
        shoot(preferences::SettingsDestination::extensions, QStringLiteral("extensions"));
        shoot(preferences::SettingsDestination::capture, QStringLiteral("capture"));
        // JPG with its quality row, a failed capture and a refused chord.
        world.preferences.setCaptureImageFormat(model::CaptureImageFormat::jpg);
        world.captureNow();
        // Returning false plays a system that refuses the chord. It has to be in place before
        // registerShortcut() below, which makes the attempt.
        world.coordinator->shortcuts().replaceGlobal = [](std::optional<preferences::ShortcutChord>) { return false; };
        world.coordinator->registerShortcut();
        // The Capture page is still the current one from the earlier picture, so setting it again
        // would change nothing. Going to General first makes the next call a real page change.
        world.preferences.setSettingsPage(preferences::SettingsDestination::general);
        shoot(preferences::SettingsDestination::capture, QStringLiteral("capture-jpg-failure"));
        world.preferences.setCaptureConfirmation(false);
        shoot(preferences::SettingsDestination::appearance, QStringLiteral("appearance"));
        // After a confirmed reset, with the confirmation on.
        world.preferences.setCaptureConfirmation(true);
        // The cast gives null if another page is showing. The reset is then skipped, though the
        // picture is still taken.
        if (auto *appearance = qobject_cast<settings::ui::AppearanceSettings *>(full.page())) {
            // The confirmation's buttons are looked up right after this request. The one to click
            // is found by its accept role, so a new label on it does not break the run.
            appearance->requestReset();
            for (auto *button : appearance->resetConfirmation()->buttons())
                if (appearance->resetConfirmation()->buttonRole(button) == QMessageBox::AcceptRole)
                    button->click();
        }
        // The sheet's closing and the new layout settle first.
        QTest::qWait(300);
        ok &= save(full, out, QStringLiteral("settings-full-appearance-reset"));
    }

    // The connection row in each state.
    using State = capture::BrowserConnectionPresentation::State;
    using Action = capture::BrowserConnectionPresentation::Action;
    using Kind = Action::Kind;
    // Each entry fixes one whole state of the row: what it displays, how many Chrome profiles it
    // is told about and whether the extension is bundled. A new state needs only a new entry,
    // since the loop below builds a row from each.
    const struct
    {
        const char *name;
        settings::ConnectionBrowser browser;
        capture::BrowserConnectionPresentation presentation;
        // One connected entry has 1 profile and another has 3, with otherwise equal presentations,
        // so any difference between those two rows comes from this count.
        int profiles;
        bool bundled; // Install opens the bundled extension folder
    } rows[] = {
        {"chrome-connected", settings::ConnectionBrowser::chrome,
         presentation(State::connected, QStringLiteral("Connected"), std::nullopt, Action{Kind::chromeSettings, {}},
                      std::nullopt),
         1, false},
        {"chrome-connected-profiles", settings::ConnectionBrowser::chrome,
         presentation(State::connected, QStringLiteral("Connected"), std::nullopt, Action{Kind::chromeSettings, {}},
                      std::nullopt),
         3, false},
        {"chrome-checking", settings::ConnectionBrowser::chrome,
         presentation(State::checking, QStringLiteral("Checking…"), std::nullopt, Action{Kind::openChrome, {}},
                      std::nullopt),
         0, false},
        {"chrome-not-installed", settings::ConnectionBrowser::chrome,
         presentation(State::notInstalled, QStringLiteral("Not installed"), QStringLiteral("Install Chrome first."),
                      Action{Kind::getChrome, {}}, std::nullopt),
         0, false},
        {"chrome-waiting", settings::ConnectionBrowser::chrome,
         presentation(State::waiting, QStringLiteral("Extension not installed"), std::nullopt,
                      Action{Kind::getExtension, {}}, Action{Kind::repair, {}}),
         0, false},
        {"chrome-closed", settings::ConnectionBrowser::chrome,
         presentation(State::closed, QStringLiteral("Chrome is not running"), QStringLiteral("Open Chrome to connect."),
                      std::nullopt, std::nullopt),
         0, false},
        {"chrome-needs-attention", settings::ConnectionBrowser::chrome,
         presentation(State::needsAttention, QStringLiteral("Setup required"),
                      QStringLiteral("The native host could not be registered."), Action{Kind::getExtension, {}},
                      Action{Kind::repair, {}}),
         0, false},
        {"chrome-install-bundled", settings::ConnectionBrowser::chrome,
         presentation(State::waiting, QStringLiteral("Waiting for connection"),
                      QStringLiteral("Install opens the extension’s folder. In chrome://extensions, turn on "
                                     "Developer mode, choose Load unpacked and select that folder: "
                                     "/usr/lib/quillmote/Quillmote.app/Contents/Resources/DevelopmentExtension"),
                      Action{Kind::getExtension, {}}, std::nullopt),
         0, true},
        {"safari-unavailable", settings::ConnectionBrowser::safari,
         presentation(State::unavailable, QStringLiteral("Not available on this system"),
                      QStringLiteral("Safari does not run here."), std::nullopt, std::nullopt),
         0, false},
        {"safari-disabled", settings::ConnectionBrowser::safari,
         presentation(State::disabled, QStringLiteral("Extension turned off"), std::nullopt,
                      Action{Kind::safariSettings, {}}, std::nullopt),
         0, false},
    };
    QWidget rowsWindow;
    auto *layout = new QVBoxLayout(&rowsWindow);
    for (const auto &row : rows) {
        capture::BrowserConnectionActions actions;
        const int profiles = row.profiles;
        // The count and the flag are captured by value, so the callback does not depend on the
        // loop variable after this pass.
        actions.state = [profiles, bundled = row.bundled] {
            settings::BrowserConnectionRowInput input;
            input.bundledExtension = bundled;
            for (int i = 0; i < profiles; ++i)
                input.chromeProfiles.push_back({"0000000" + std::to_string(i) + "-aaaa", i < 2 ? "Work" : "Home", "chrome"});
            return input;
        };
        auto *widget = new capture::BrowserConnectionRow(row.browser, actions, &rowsWindow);
        // The state is set directly instead of being worked out from a browser, so the rows look
        // the same whatever is installed on the machine.
        widget->setPresentation(row.presentation);
        layout->addWidget(widget);
    }
    // The height is taken from the size hint after all rows have been added, so the window has
    // room for the whole list.
    rowsWindow.resize(520, rowsWindow.sizeHint().height());
    rowsWindow.show();
    ok &= save(rowsWindow, out, QStringLiteral("connection-rows"));
    rowsWindow.hide();

    // General and About with a configured bundle: a login item waiting for
    // approval beside the privacy policy link, and the version after Copy.
    QTemporaryDir bundleRoot;
    // The views keep a pointer to this bundle, so it is declared before them, and the temporary
    // folder it is built in comes before both.
    const platform::Bundle bundle = settingstest::makeBundle(
        bundleRoot.path(), {{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "812"}},
        settingstest::bridgeConfigurationText({{"supportURL", "https://quillmote.app/support"},
                                               {"privacyURL", "https://quillmote.app/privacy"},
                                               {"downloadURL", "http://quillmote.app/download"}}));
    settings::ui::SettingsContext configured = context;
    configured.bundle = &bundle;
    // Replaces the real login item with the one that reports a pending approval; the empty
    // function after it keeps the system settings from being opened.
    configured.loginItemBackend = [] { return std::make_unique<ShotsApprovalLogin>(); };
    configured.openLoginItemsSettings = [] {};
    // The first view follows the same preferences and would otherwise stay on screen changing
    // pages along with the new one.
    view.hide();
    preferences.setSettingsPage(preferences::SettingsDestination::general);
    settings::ui::SettingsView configuredView(configured);
    configuredView.show();
    ok &= save(configuredView, out, QStringLiteral("settings-general-approval"));
    preferences.setSettingsPage(preferences::SettingsDestination::about);
    // The view needs a moment to swap its page. Asked too early, page() could still return
    // General, the cast below would give null and the Copy click would be skipped.
    QTest::qWait(30);
    if (auto *about = qobject_cast<settings::ui::AboutSettings *>(configuredView.page()))
        about->copyButton()->click();
    ok &= save(configuredView, out, QStringLiteral("settings-about-configured"));
    return ok ? 0 : 1;
}
