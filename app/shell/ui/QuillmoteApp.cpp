#include "app/shell/ui/QuillmoteApp.h"

#include "app/analytics/UsageRuntime.h"
#include "app/shell/Preferences.h"
#include "app/shell/ui/LibraryWindow.h"
#include "platform/Signposter.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>

namespace shell {

QuillmoteApp::QuillmoteApp()
{
    platform::Signposter(QStringLiteral("Startup")).emitEvent(QStringLiteral("AppInitialization"));
}

QuillmoteApp::~QuillmoteApp() = default;

void QuillmoteApp::showLibraryWindow()
{
    const bool first = !m_libraryWindow;
    if (first)
        m_libraryWindow = std::make_unique<LibraryWindow>();
    m_libraryWindow->show();
    m_libraryWindow->raise();
    m_libraryWindow->activateWindow();
    if (first)
        startUsageAnalytics();
}

// Usage analytics starts when the library window is first shown.
void QuillmoteApp::startUsageAnalytics()
{
    const Preferences preferences(platform::UserDefaults::standard());
    analytics::UsageRuntime::start(preferences.shareUsageStatistics());
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        analytics::UsageAnalytics::shared().activity(analytics::UsageEntry::foreground);
}

} // namespace shell
