// quillmote_onboarding_shots --out DIR [--dark] [--scale N]
// Writes screenshots of the first-run sheet over a window: the welcome
// screen, the browser screen before and after Chrome connects, the shortcut
// screen (at rest, and with every notice) and its illustration at four
// moments, the saved-frame screen after the first capture, and its
// illustration at two moments.
#include "app/capture/tests/CoordinatorFixture.h"
#include "app/onboarding/OnboardingCoordinator.h"
#include "app/onboarding/ui/OnboardingPresentation.h"
#include "app/onboarding/ui/OnboardingSavedFrameIllustration.h"
#include "app/onboarding/ui/OnboardingShortcutIllustration.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"
#include "platform/UserDefaults.h"
#include "tests/support/ShotsArguments.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

bool save(QWidget &widget, const QString &folder, const QString &name)
{
    // The artwork renders on its own thread: give it a moment.
    QTest::qWait(400);
    const bool saved = widget.grab().save(folder + u'/' + name + QStringLiteral(".png"), "PNG");
    if (!saved)
        std::fprintf(stderr, "could not write %s\n", qPrintable(name));
    return saved;
}

} // namespace

int main(int argc, char **argv)
{
    const testsupport::ShotsArguments arguments = testsupport::shotsArguments(argc, argv);
    const QString out = arguments.out;
    const bool dark = arguments.dark;
    QApplication app(argc, argv);
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: quillmote_onboarding_shots --out DIR [--dark] [--scale N]\n");
        return 2;
    }
    QDir().mkpath(out);
    QApplication::setPalette(dark ? kitgallery::darkPalette() : kitgallery::lightPalette());
    bool ok = true;
    {
        coordinatortest::World world;
        QTemporaryDir folder;
        platform::UserDefaults defaults(folder.filePath(QStringLiteral("onboarding.json")));
        analytics::UsageAnalytics usage{std::nullopt, true};
        onboarding::OnboardingCoordinator coordinator(defaults, usage);

        QWidget window;
        window.resize(900, 660);
        onboarding::ui::OnboardingModalContext context;
        context.onboarding = &coordinator;
        context.capture = world.coordinator.get();
        onboarding::ui::OnboardingPresentation presentation(context, &window);
        window.show();
        coordinator.start();
        ok &= save(window, out, QStringLiteral("welcome"));

        coordinator.continueFromWelcome();
        world.polled = capture::CaptureBridgeStatus{.state = "Not Connected", .captureHandlerReady = true};
        testsupport::waitFor(world.coordinator->refreshAccess());
        ok &= save(window, out, QStringLiteral("browser-not-connected"));

        world.polled = capture::CaptureBridgeStatus{.state = "Ready", .chromeConnected = true,
                                                    .captureHandlerReady = true};
        testsupport::waitFor(world.coordinator->refreshAccess());
        ok &= save(window, out, QStringLiteral("browser-connected"));

        // The first capture turns the sheet to the saved frame; its celebration lasts about a second.
        world.frames.push_back(coordinatortest::frameOf(1280, 720));
        world.captureNow();
        QTest::qWait(1200);
        ok &= save(window, out, QStringLiteral("saved-frame"));
        if (const std::optional<model::FrameItem> frame = world.coordinator->lastSavedFrame()) {
            for (const int ms : {250, 550}) {
                platform::ManualClock clock;
                onboarding::ui::OnboardingSavedFrameServices services;
                services.clock = &clock;
                onboarding::ui::OnboardingSavedFrameIllustration illustration(*frame, false, 7.0 / 9.0, nullptr,
                                                                              services);
                illustration.resize(560, 249);
                illustration.show();
                if (!QTest::qWaitFor([&] { return illustration.celebrationStarted(); }, 5'000))
                    std::fprintf(stderr, "the saved frame's thumbnail did not load\n");
                clock.advance(std::chrono::milliseconds(ms));
                ok &= save(illustration, out, QStringLiteral("saved-frame-illustration-%1ms").arg(ms));
            }
        } else {
            std::fprintf(stderr, "no frame was saved\n");
            ok = false;
        }

        world.library.candidates.clear();
        presentation.modal()->setRoute(std::nullopt);
        presentation.modal()->setRoute(onboarding::OnboardingPresentationRoute::browser);
        ok &= save(window, out, QStringLiteral("browser-choose-folder"));

        // The shortcut screen at rest, still waiting for a capture folder.
        world.coordinator->preferences().setReducedMotion(true);
        presentation.modal()->setRoute(onboarding::OnboardingPresentationRoute::shortcut);
        ok &= save(window, out, QStringLiteral("shortcut"));

        // Every notice at once: no capture chord, the browser gone.
        world.coordinator->shortcuts().clear(preferences::ShortcutCommand::capture);
        world.polled = capture::CaptureBridgeStatus{.state = "Not Connected", .captureHandlerReady = true};
        testsupport::waitFor(world.coordinator->refreshAccess());
        ok &= save(window, out, QStringLiteral("shortcut-notices"));
    }
    {
        // The shortcut illustration at four moments of its loop.
        platform::ManualClock clock;
        onboarding::ui::OnboardingShortcutIllustration illustration(
            preferences::ShortcutChord{1, preferences::ShortcutChord::command | preferences::ShortcutChord::shift},
            false, &clock);
        illustration.resize(illustration.sizeHint());
        illustration.show();
        std::chrono::milliseconds at{0};
        for (const auto moment : {0, 1120, 4100, 4500}) {
            clock.advance(std::chrono::milliseconds(moment) - at);
            at = std::chrono::milliseconds(moment);
            ok &= save(illustration, out, QStringLiteral("shortcut-illustration-%1ms").arg(moment));
        }
    }
    return ok ? 0 : 1;
}
