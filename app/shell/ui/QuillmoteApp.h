#pragma once

#include <QObject>

#include <memory>

namespace shell {

class LibraryWindow;

// The application's entry object: creates the long-lived controllers once and
// declares the scenes.
class QuillmoteApp : public QObject
{
    Q_OBJECT

public:
    QuillmoteApp();
    ~QuillmoteApp() override;

    // Shows the library window, or brings it to the front when it is open.
    void showLibraryWindow();
    LibraryWindow *libraryWindow() const { return m_libraryWindow.get(); }

private:
    void startUsageAnalytics();

    std::unique_ptr<LibraryWindow> m_libraryWindow;
};

} // namespace shell
