// quillmote_updates_shots --out DIR [--dark] [--scale N]
// Writes screenshots of the update permission sheet over a window and of the
// Updates settings page: with a release history and an offer, beta off and
// on, and in a build without update configuration.
#include "app/analytics/tests/UsageRecorderTesting.h"
#include "app/onboarding/OnboardingCoordinator.h"
#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"
#include "app/updates/ReleaseHistorySource.h"
#include "app/updates/UpdateController.h"
#include "app/updates/ui/UpdatePresentationRoute.h"
#include "app/updates/ui/UpdatesSettings.h"
#include "platform/UserDefaults.h"
#include "tests/support/ShotsArguments.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Takes the picture by rendering the widget into a pixmap, so it needs no screen capture. A
// failure is printed and returned rather than ending the run, which lets main go on with the other
// shots. With name "updates-page-history" the file is folder/updates-page-history.png.
bool save(QWidget &widget, const QString &folder, const QString &name)
{
    // Sections rebuilt just now are painted once the queued work has run.
    QTest::qWait(300);
    const bool saved = widget.grab().save(folder + u'/' + name + QStringLiteral(".png"), "PNG");
    if (!saved)
        std::fprintf(stderr, "could not write %s\n", qPrintable(name));
    return saved;
}

// A store whose refresh hands back the history it already has.
class ShotsHistory final : public updates::ReleaseHistorySource
{
public:
    explicit ShotsHistory(updates::ReleaseHistory history) : m_history(std::move(history)) {}
    std::optional<updates::ReleaseHistory> cachedHistory() const override { return m_history; }
    // The stop token has no name because nothing in here waits, so there is nothing to cut short.
    QCoro::Task<updates::ReleaseHistory> refresh(std::stop_token) const override
    {
        // A local copy is made because the method is const: m_history cannot be moved from, while
        // the local can be handed over by co_return.
        updates::ReleaseHistory history = m_history;
        co_return history;
    }

private:
    updates::ReleaseHistory m_history;
};

// The notes are three lists told apart by position. An empty pair of braces leaves that list
// empty, as in release 2.3 below, which fills just the third.
updates::UpdateRelease shotsRelease(const char *version, qint64 build, const char *date, const char *channel,
                                    const char *minimumSystem, updates::UpdateRelease::Notes notes)
{
    updates::UpdateRelease release;
    release.version = QString::fromUtf8(version);
    release.build = build;
    release.date = QString::fromUtf8(date);
    release.channel = QString::fromUtf8(channel);
    release.minimumSystemVersion = QString::fromUtf8(minimumSystem);
    release.notes = std::move(notes);
    return release;
}

updates::ReleaseHistory shotsHistory()
{
    updates::ReleaseHistory history;
    // Newest first, from build 250 down to 220. The entries differ on purpose of layout: one is on
    // the beta channel, one has a text long enough to wrap and an ampersand, and one has no notes.
    // The last needs system 99.0, above the 12.4.0 that main gives the page, while 12.0.0 and
    // 11.0.0 are below it.
    history.releases = {
        shotsRelease("2.5 beta 1", 250, "2026-12-10", "beta", "12.0.0",
                     {{QStringLiteral("Folders can be pinned to the sidebar.")}, {}, {}}),
        shotsRelease("2.4", 240, "2026-11-28", "stable", "12.0.0",
                     {{QStringLiteral("Search the library by page title & site.")},
                      {QStringLiteral("The grid scrolls more smoothly with thousands of frames."),
                       QStringLiteral("Captures from long videos keep their exact position, to the frame, even when "
                                      "the page reloads while the capture is saved.")},
                      {QStringLiteral("Renaming a folder no longer loses its favorites.")}}),
        shotsRelease("2.3", 230, "2026-10-02", "stable", "11.0.0",
                     {{}, {}, {QStringLiteral("The inspector shows the capture's source again.")}}),
        shotsRelease("2.2", 220, "2026-08-15", "stable", "99.0", {}),
    };
    return history;
}

// Both addresses lie under .test, a top-level domain reserved for testing, so they name no host in
// the public DNS.
updates::UpdateConfiguration shotsConfiguration()
{
    return updates::UpdateConfiguration{QUrl(QStringLiteral("https://updates.quillmote.test/feed")),
                                        QUrl(QStringLiteral("https://updates.quillmote.test/history.json")),
                                        QByteArray(32, 'k')};
}

} // namespace

int main(int argc, char **argv)
{
    // Read before QApplication is constructed, because that takes the options it knows itself out
    // of argv.
    const testsupport::ShotsArguments arguments = testsupport::shotsArguments(argc, argv);
    const QString out = arguments.out;
    const bool dark = arguments.dark;
    QApplication app(argc, argv);
    // Wrong usage ends with 2, which a caller can tell from the 1 of a failed shot.
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: quillmote_updates_shots --out DIR [--dark] [--scale N]\n");
        return 2;
    }
    QDir().mkpath(out);
    // Set before the first widget exists, so the three scenes below are drawn in the same colors.
    QApplication::setPalette(dark ? kitgallery::darkPalette() : kitgallery::lightPalette());
    QApplication::setWindowIcon(QIcon(QStringLiteral(QUILLMOTE_SHOTS_ICON)));
    // Each scene keeps its settings in a file of its own in here, so no scene sees a value another
    // has stored. The folder is deleted when main returns.
    QTemporaryDir folder;
    // Collected with &=, which evaluates its right side even when ok is already false, so one
    // failed shot does not keep the later ones from being taken.
    bool ok = true;

    // The sheet over a window, in a launch after setup was completed.
    {
        platform::UserDefaults defaults(folder.filePath(QStringLiteral("sheet.json")));
        // Stored before the coordinator is constructed, so the value is there whenever the
        // coordinator reads it.
        defaults.setValue(onboarding::OnboardingCoordinator::progressKey, QStringLiteral("completed"));
        analytics::testing::RecorderHarness usage;
        onboarding::OnboardingCoordinator onboarding(defaults, *usage.recorder);
        updates::UpdateController::Options options;
        options.configuration = shotsConfiguration();
        options.defaults = &defaults;
        options.version = QStringLiteral("2.3");
        options.build = 230;
        updates::UpdateController controller(options);
        QWidget window;
        window.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&window);
        auto *content = new QLabel(QStringLiteral("Library"), &window);
        content->setAlignment(Qt::AlignCenter);
        layout->addWidget(content);
        window.resize(900, 600);
        updates::ui::UpdatePresentationRoute route(controller, &onboarding, &window);
        window.show();
        // A sheet that did not appear makes the run fail, although the picture is still written
        // and can be looked at.
        ok &= route.sheetShown();
        ok &= save(window, out, QStringLiteral("updates-permission-sheet"));
    }

    // The page with a history and an offer waiting for the user, beta off, then on.
    {
        platform::UserDefaults defaults(folder.filePath(QStringLiteral("page.json")));
        defaults.setValue(QString::fromUtf8(updates::automaticChecksKey), true);
        // The time is 9:41 in the local zone, stored as UTC. In a zone one hour ahead the text is
        // 2026-12-17T08:41:00.000Z, which converts back to 9:41 there.
        defaults.setValue(QString::fromUtf8(updates::lastCheckedKey),
                          QDateTime(QDate(2026, 12, 17), QTime(9, 41)).toUTC().toString(Qt::ISODateWithMs));
        updates::UpdateController::Options options;
        options.configuration = shotsConfiguration();
        options.defaults = &defaults;
        options.version = QStringLiteral("2.3");
        options.build = 230;
        options.historyStore = std::make_shared<ShotsHistory>(shotsHistory());
        updates::UpdateController controller(options);
        // The offer is set by hand instead of through a check. Build 240 and version 2.4 match the
        // stable entry in shotsHistory() and are newer than the running build 230.
        controller.setPhase(updates::UpdatePhase::available);
        controller.setAvailableBuild(240);
        controller.setAvailableVersion(QStringLiteral("2.4"));
        controller.setMessage(QStringLiteral("Quillmote 2.4 is available."));
        updates::ui::UpdatesSettings::Options pageOptions;
        // The system version and the locale are fixed so that they do not vary with the machine
        // that takes the pictures.
        pageOptions.runningSystemVersion = QStringLiteral("12.4.0");
        pageOptions.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        updates::ui::UpdatesSettings page(controller, pageOptions);
        page.resize(640, 1500);
        page.show();
        // Runs the event loop until the refresh has ended, for at most 2000 ms. A timeout counts
        // as a failure, but the picture is taken all the same.
        ok &= QTest::qWaitFor([&] { return !controller.refreshingHistory(); }, 2000);
        ok &= save(page, out, QStringLiteral("updates-page-history"));
        // The page stays open and goes on with the same controller, so this shot also shows that
        // it follows changes made after it was built.
        controller.setPhase(updates::UpdatePhase::idle);
        controller.setBetaUpdates(true);
        ok &= save(page, out, QStringLiteral("updates-page-history-beta"));
    }

    // A build without update configuration.
    {
        platform::UserDefaults defaults(folder.filePath(QStringLiteral("plain.json")));
        // The configuration and the history store are left at their defaults here, which is the
        // whole difference this scene is about.
        updates::UpdateController::Options options;
        options.defaults = &defaults;
        options.version = QStringLiteral("2.3");
        options.build = 230;
        updates::UpdateController controller(options);
        updates::ui::UpdatesSettings page(controller);
        page.resize(640, 560);
        page.show();
        ok &= save(page, out, QStringLiteral("updates-page-unconfigured"));
    }
    return ok ? 0 : 1;
}
