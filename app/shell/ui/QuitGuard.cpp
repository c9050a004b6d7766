/*
 * Puts a yes-or-no check in front of a quit request and a session logout. The delegate asks
 * canTerminate, and evaluateQuitGuard works out such an answer from the update, capture and
 * library controls. Asking has side effects: a refusal leaves messages behind, and a normal
 * approval saves the browsing state.
 */
#include "app/shell/ui/QuitGuard.h"

#include "app/shell/launch/Relaunch.h"
#include "app/shell/ui/Controllers.h"

#include <QApplication>
#include <QSessionManager>

namespace shell {

bool evaluateQuitGuard(UpdateControl &updates, CaptureControl &capture, LibraryControl &library)
{
    // Tested before the busy checks, so running work does not hold up a prepared installation;
    // this path also skips saveBrowsingState.
    if (updates.installationPrepared())
        return true;
    const bool working = capture.busy() || capture.storageOperationRunning() || library.hasActiveWrites();
    if (!working) {
        library.saveBrowsingState();
        return true;
    }
    // A relaunch asked for with this quit goes with it: a later quit of the
    // user's own must not start Quillmote again.
    launch::cancelRelaunch();
    updates.setMessage(QString::fromUtf8(quitRefusedUpdateMessage));
    library.setNotice(QString::fromUtf8(quitRefusedLibraryNotice));
    if (updates.phase() == UpdateControl::Phase::installing)
        updates.bringUpdateWindowToFront();
    return false;
}

QuillmoteAppDelegate::QuillmoteAppDelegate(QObject *parent)
    : QObject(parent)
{
    QApplication::setQuitOnLastWindowClosed(false);
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::commitDataRequest, this, &QuillmoteAppDelegate::commitData);
}

bool QuillmoteAppDelegate::requestQuit()
{
    if (!shouldTerminate())
        return false;
    QCoreApplication::quit();
    return true;
}

void QuillmoteAppDelegate::commitData(QSessionManager &manager)
{
    // The guard runs even when the session manager allows no interaction, but its refusal can
    // cancel the logout only when interaction is allowed.
    if (!shouldTerminate() && manager.allowsInteraction()) {
        manager.cancel();
        manager.release();
    }
}

} // namespace shell
