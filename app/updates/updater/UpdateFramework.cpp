/*
 * Builds UpdaterError values in the updater's own domain; failure() keeps the default code
 * updaterFailure, while withCode() sets another.
 */
#include "app/updates/updater/UpdateFramework.h"

namespace updater {

UpdaterError UpdaterError::failure(const QString &sentence)
{
    UpdaterError error;
    error.description = sentence;
    return error;
}

UpdaterError UpdaterError::withCode(int code, const QString &sentence)
{
    UpdaterError error;
    error.code = code;
    error.description = sentence;
    return error;
}

} // namespace updater
