#pragma once

class QRegion;
class QWindow;

namespace capture {

// Makes only `region` (in the window's coordinates) of an X window take
// clicks; the rest lets them through to what lies below. libXext is opened at
// the first call. False off X11 or without the shape extension's library.
bool setPanelInputShape(QWindow *window, const QRegion &region);

} // namespace capture
