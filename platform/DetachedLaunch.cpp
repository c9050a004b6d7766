/*
 * The QProcess only carries the settings into startDetached(), so the launched program outlives
 * this local object; a failure's text is read before the object goes.
 */
#include "platform/DetachedLaunch.h"

#include <QProcess>

namespace platform {

bool launchDetached(const QString &executablePath, QString *error)
{
    QProcess process;
    process.setProgram(executablePath);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    if (error)
        *error = process.errorString();
    return false;
}

} // namespace platform
