/*
 * Provides capture without a coordinator: start registers the global hot key and launches the
 * bridge, a menu request is only logged, and an update is approved at once. A fixture launch,
 * recognised from the arguments, makes start do nothing.
 */
#include "app/shell/ui/InertControllers.h"

#include "app/shortcuts/GlobalCaptureShortcut.h"
#include "app/shortcuts/ShortcutStore.h"
#include "platform/Log.h"

namespace shell {
namespace {

const QLoggingCategory &shortcutLog()
{
    return platform::log::category("shortcuts");
}

} // namespace

bool isFixtureLaunch(const QStringList &arguments)
{
    // Whole arguments are compared, so "--performance-frames" followed by a separate value counts,
    // but "--performance-frames=500" does not.
    return arguments.contains(QStringLiteral("--performance-frames"))
           || arguments.contains(QStringLiteral("--portable-fixture"));
}

ShellCapture::ShellCapture(shortcuts::ShortcutStore &shortcuts, shortcuts::GlobalCaptureShortcut &hotKey,
                           std::function<void()> startBridge, bool fixtureLaunch,
                           const std::optional<bridge::BridgeConfiguration> &configuration)
    : m_shortcuts(shortcuts)
    , m_hotKey(hotKey)
    , m_startBridge(std::move(startBridge))
    , m_fixtureLaunch(fixtureLaunch)
    , m_bridgeLocations(bridge::BridgeLocations::derive(configuration))
{
}

void ShellCapture::start()
{
    if (m_started || m_fixtureLaunch)
        return;
    // Set before the attempts below, so a failed registration is not retried by a later call. In a
    // fixture launch it stays false.
    m_started = true;
    // Without X11 or a Wayland session's portal there is no global shortcut;
    // that is the desktop's nature, not a fault, so a normal start stays quiet.
    if (!m_hotKey.isAvailable())
        qCInfo(shortcutLog()) << "The global capture shortcut is unavailable: no X11 display and no desktop portal.";
    else if (const auto chords = m_shortcuts.bindings(preferences::ShortcutCommand::capture);
             !chords.isEmpty() && !m_hotKey.registerChord(chords.first()))
        qCWarning(shortcutLog()) << "The global capture shortcut" << chords.first().label()
                                 << "is taken by another application.";
    // Runs whatever became of the hot key; an empty function is skipped.
    if (m_startBridge)
        m_startBridge();
}

void ShellCapture::captureFromMenu()
{
    qCInfo(shortcutLog()) << "Capture Frame requested from the menu";
}

void ShellCapture::prepareForUpdate(std::function<void(bool)> done)
{
    // Set before `done` runs, so the callback already sees the preparing state. It lasts until
    // setPreparingForUpdate(false).
    m_preparingForUpdate = true;
    done(true);
}

} // namespace shell
