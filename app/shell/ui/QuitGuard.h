#pragma once

#include <QObject>

#include <functional>

class QSessionManager;

namespace shell {

class CaptureControl;
class LibraryControl;
class UpdateControl;

// The two sentences of a refused quit.
inline constexpr const char *quitRefusedUpdateMessage =
    "Finish the current capture or file operation before restarting.";
inline constexpr const char *quitRefusedLibraryNotice =
    "Finish the current capture or file operation before quitting Quillmote.";

// Decides whether Quillmote may quit now. A prepared update installation goes
// through at once; running captures, storage operations and library writes
// refuse with both sentences and drop a relaunch requested for that quit;
// otherwise the browsing state is saved first.
bool evaluateQuitGuard(UpdateControl &updates, CaptureControl &capture, LibraryControl &library);

// The application's delegate: every way of quitting (Ctrl+Q, the session
// manager) asks it. Closing the last window never quits; SIGTERM keeps its own
// path and does not come here.
class QuillmoteAppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit QuillmoteAppDelegate(QObject *parent = nullptr);

    // The quit guard; absent until the start-up task installs it.
    std::function<bool()> canTerminate;

    bool shouldTerminate() const { return !canTerminate || canTerminate(); }
    // Quits the application when the guard allows it; answers whether it did.
    bool requestQuit();
    // The session manager's question before logging out.
    void commitData(QSessionManager &manager);
};

} // namespace shell
