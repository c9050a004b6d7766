/*
 * Builds the library session from what is already stored, then brings the capture folder
 * preference into line with it.
 */
#include "app/shell/ui/AppLibrarySession.h"

#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/storage/FileOperations.h"
#include "app/storage/FolderConnections.h"

#include "platform/UserDefaults.h"

namespace shell {

std::unique_ptr<library::LibrarySession> createAppLibrarySession(platform::UserDefaults &defaults,
                                                                 preferences::Preferences &preferences)
{
    library::LibrarySession::Options options;
    // Settled before the session is constructed, since the answer is one of its options.
    options.restoreSession = library::LibrarySession::hasStoredLibrary(
        defaults, storage::UnsortedInbox::defaultLocation(), storage::FileOperations::defaultOperationsRoot());
    options.becomesUserLibrary = true;
    options.defaults = &defaults;
    auto session = std::make_unique<library::LibrarySession>(std::move(options));
    // The session has to exist first, as it supplies the ID that overwrites the preference.
    preferences.setDefaultCaptureFolderID(session->defaultCaptureFolderID());
    return session;
}

} // namespace shell
