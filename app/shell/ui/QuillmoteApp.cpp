#include "app/shell/ui/QuillmoteApp.h"

#include "app/shell/ui/LibraryWindow.h"
#include "platform/Signposter.h"

namespace shell {

QuillmoteApp::QuillmoteApp()
{
    platform::Signposter(QStringLiteral("Startup")).emitEvent(QStringLiteral("AppInitialization"));
}

QuillmoteApp::~QuillmoteApp() = default;

void QuillmoteApp::showLibraryWindow()
{
    if (!m_libraryWindow)
        m_libraryWindow = std::make_unique<LibraryWindow>();
    m_libraryWindow->show();
    m_libraryWindow->raise();
    m_libraryWindow->activateWindow();
}

} // namespace shell
