#include "app/settings/ui/SettingsWebLink.h"

#include "app/settings/GeneralSettingsRules.h"

#include <QProcess>

namespace settings::ui {

bool openSettingsWebLink(const QUrl &url)
{
    if (!isOpenableWebLink(url))
        return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace settings::ui
