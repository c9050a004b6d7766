#include "app/shell/ui/ApplicationIcon.h"

#include "platform/Bundle.h"

namespace shell {

QIcon applicationIcon(const platform::Bundle &bundle)
{
    QIcon icon;
    for (const int size : {48, 128, 256})
        if (const auto path = bundle.resourcePath(QStringLiteral("AppIcon-%1").arg(size), QStringLiteral("png")))
            icon.addFile(*path, QSize(size, size));
    return QIcon::fromTheme(bundle.identifier(), icon);
}

} // namespace shell
