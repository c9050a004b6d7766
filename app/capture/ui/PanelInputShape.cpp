/*
 * Limits which part of an X11 window receives pointer input. The Qt region is scaled from logical
 * to device pixels, rectangle by rectangle, and sent to the X Shape extension as the window's
 * input shape. The Xlib functions are looked up at run time, so a missing library gives false and
 * not an error at load.
 */
#include "app/capture/ui/PanelInputShape.h"

#include <QGuiApplication>
#include <QRectF>
#include <QRegion>
#include <QWindow>

#include <dlfcn.h>
#include <vector>

// After Qt: Xlib's macros (None, Bool, Status…) would clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace capture {

bool setPanelInputShape(QWindow *window, const QRegion &region)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!window || !x11 || !x11->display())
        return false;
    using Combine = decltype(&XShapeCombineRectangles);
    using Flush = decltype(&XFlush);
    struct Functions
    {
        Combine combine = nullptr;
        Flush flush = nullptr;
    };
    // Looked up once per process and kept, a failed lookup included: later calls don't try again.
    // The library handles stay open because the function pointers need them.
    static const Functions functions = [] {
        Functions found;
        void *shape = ::dlopen("libXext.so.6", RTLD_LAZY | RTLD_LOCAL);
        void *xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (shape && xlib) {
            found.combine = reinterpret_cast<Combine>(::dlsym(shape, "XShapeCombineRectangles"));
            found.flush = reinterpret_cast<Flush>(::dlsym(xlib, "XFlush"));
        }
        return found;
    }();
    if (!functions.combine || !functions.flush)
        return false;

    const qreal ratio = window->devicePixelRatio();
    std::vector<XRectangle> rectangles;
    for (const QRect &rect : region) {
        // Rounds outwards, so a fractional scale cuts off no edge pixel: at ratio 1.5, x 1 and
        // width 3 span 1.5 to 6 and become x 1, width 5.
        const QRect device = QRectF(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio)
                                 .toAlignedRect();
        rectangles.push_back({short(device.x()), short(device.y()), static_cast<unsigned short>(device.width()),
                              static_cast<unsigned short>(device.height())});
    }
    Display *display = x11->display();
    // ShapeSet replaces the earlier input shape. An empty region sends no rectangles, and the
    // window then takes no clicks.
    functions.combine(display, ::Window(window->winId()), ShapeInput, 0, 0, rectangles.data(),
                      int(rectangles.size()), ShapeSet, Unsorted);
    // Xlib queues requests; without the flush the new shape could wait in the buffer.
    functions.flush(display);
    return true;
}

} // namespace capture
