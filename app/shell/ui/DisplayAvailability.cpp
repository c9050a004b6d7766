#include "app/shell/ui/DisplayAvailability.h"

#include <xcb/xcb.h>

namespace shell {

std::optional<QString> displayProblem()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return std::nullopt; // offscreen, wayland, vnc...: Qt reports its own failures

    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return std::nullopt;
        return QStringLiteral("Quillmote cannot open its window because no graphical display is available "
                              "(DISPLAY is not set).");
    }
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed)
        return QStringLiteral("Quillmote cannot open its window because the display \"%1\" cannot be reached.")
            .arg(QString::fromLocal8Bit(display));
    return std::nullopt;
}

} // namespace shell
