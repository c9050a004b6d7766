#pragma once

#include <QString>

namespace platform {

// Starts an executable with no arguments and no shell, its standard streams
// on the null device, without waiting for it. False when it could not be
// started; `error` then receives the reason as one sentence.
bool launchDetached(const QString &executablePath, QString *error = nullptr);

} // namespace platform
