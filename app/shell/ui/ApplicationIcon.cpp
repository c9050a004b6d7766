#include "app/shell/ui/ApplicationIcon.h"

#include "platform/Bundle.h"

namespace shell {

// The bundle's own pictures; the icon theme (whose index costs a read of its
// own at start) only for a bundle without them.
QIcon applicationIcon(const platform::Bundle &bundle)
{
    QIcon icon;
    for (const int size : {48, 128, 256})
        if (const auto path = bundle.resourcePath(QStringLiteral("AppIcon-%1").arg(size), QStringLiteral("png")))
            icon.addFile(*path, QSize(size, size));
    if (!icon.isNull())
        return icon;
    return QIcon::fromTheme(bundle.identifier());
}

} // namespace shell
