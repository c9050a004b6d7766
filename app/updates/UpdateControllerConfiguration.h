#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace updates {

// The update configuration as the controller reads it: only whether there is
// one. The full configuration, read from the bundle, lives with the release
// history; this declaration stands in for it until then.
struct UpdateConfiguration
{
    QUrl feedURL;
    QByteArray publicKey;
    QUrl releaseHistoryURL;
};

} // namespace updates
