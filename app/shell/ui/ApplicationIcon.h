#pragma once

#include <QIcon>

namespace platform {
class Bundle;
}

namespace shell {

// The application's icon, for every window: the desktop's icon theme may
// replace it under the bundle identifier; otherwise the bundle's rendered
// AppIcon-<size>.png resources.
QIcon applicationIcon(const platform::Bundle &bundle);

} // namespace shell
