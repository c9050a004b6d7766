/*
 * Hosts a toast's content in a frameless top-level window and hangs it at the top centre of a
 * screen. For each request the presenter closes the old panel, builds a new one around the
 * matching content, passes that content's outline as a callback and then presents it. The outline
 * feeds three things: the cached shadow image, the mask that cuts an opaque window, and the region
 * that takes clicks in a translucent one. The shadow margins tie it all together: they are the
 * offset between content and window coordinates, so sizes, placement and outlines all go through
 * them.
 */
#include "app/capture/ui/CaptureNotificationPanel.h"

#include "app/capture/ui/CaptureSavedBadge.h"
#include "app/capture/ui/PanelInputShape.h"
#include "app/capture/ui/ScreenshotOfferCard.h"
#include "platform/MainThread.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <cmath>

namespace capture {

namespace {

// Looks the name up with a blocking round trip to the X server, which creates the atom if it is
// new. The reply is malloc'ed by xcb, hence the deleter; a failed request yields XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    auto cookie = xcb_intern_atom(connection, 0, std::uint16_t(qstrlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Adds _NET_WM_STATE_STICKY: in the property for the window manager's next
// look, and as a request for a manager that already manages the window.
void makeSticky(QWidget *window)
{
    // On platforms other than X11 the interface is null and there is nothing to mark.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(connection, "_NET_WM_STATE_STICKY");
    if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE)
        return;
    // Appending keeps the states already in the property, such as staying on top; replacing would
    // drop them.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = state;
    message.data.data32[0] = 1; // add
    message.data.data32[1] = sticky;
    message.data.data32[3] = 1; // from an application
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // The request goes to the root window with the substructure masks because that is where a
    // window manager listens for state changes of windows it manages.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    // xcb buffers requests; without the flush these could wait until something else is sent.
    xcb_flush(connection);
}

} // namespace

bool CaptureNotificationPanel::compositingActive()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return true; // not X11: the platform composites
    xcb_connection_t *connection = x11->connection();
    // A null name makes xcb read DISPLAY: ":0.1" gives screen 1 and so the selection
    // _NET_WM_CM_S1. When parsing fails, screen 0 is assumed and host is still null, which free
    // accepts.
    char *host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // Asks only for an existing atom. If nobody has ever interned the name, no manager can own the
    // selection.
    auto cookie = xcb_intern_atom(connection, 1, std::uint16_t(name.size()), name.constData());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->atom == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, reply->atom), nullptr),
        &std::free);
    // The atom outlives the manager that created it, so the current owner decides.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

CaptureNotificationPanel::CaptureNotificationPanel(bool acceptsKeyboardFocus, bool ignoresMouseEvents, QWidget *parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | (acceptsKeyboardFocus ? Qt::WindowFlags() : Qt::WindowFlags(Qt::WindowDoesNotAcceptFocus))
                  | (ignoresMouseEvents ? Qt::WindowFlags(Qt::WindowTransparentForInput) : Qt::WindowFlags()))
    , m_acceptsKeyboardFocus(acceptsKeyboardFocus)
    , m_translucent(compositingActive())
{
    platform::assertMainThread("CaptureNotificationPanel");
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without a compositor an alpha channel is not blended but shown as it
    // is: the window stays opaque (filled with the window colour) and is cut
    // to its content's outline instead.
    setAttribute(Qt::WA_TranslucentBackground, m_translucent);
    setAttribute(Qt::WA_TransparentForMouseEvents, ignoresMouseEvents);
    setObjectName(QStringLiteral("CaptureNotificationPanel"));
    setWindowTitle(QStringLiteral("Quillmote"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The panel takes the size it is given: a content that grows is fitted
    // through the coordinator, which knows whether it is still the current toast.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
}

// With frames of 1920 by 1080 side by side, the point (2000, 100) gives index 1. A point in no
// frame with fallback 5 gives 0. Where frames overlap, as with mirrored screens, the lower index
// wins.
std::optional<int> CaptureNotificationPanel::screenIndex(QPoint point, const QList<QRect> &frames, int fallback)
{
    for (int i = 0; i < frames.size(); ++i)
        if (frames[i].contains(point))
            return i;
    if (frames.isEmpty())
        return std::nullopt;
    return fallback >= 0 && fallback < frames.size() ? fallback : 0;
}

// A 300 by 60 panel on a 1920 by 1080 area with inset 22 lands at (810, 22). One wider than the
// area starts at its left edge. One 1070 high moves up to y = 10 so that its bottom stays visible;
// bottom() is the last row inside the rectangle, hence the + 1.
QPoint CaptureNotificationPanel::placement(const QRect &visible, QSize size, double topInset)
{
    const double middle = visible.left() + 0.5 * visible.width();
    const int x = std::max(visible.left(), int(std::lround(middle - 0.5 * size.width())));
    const int y = std::min(visible.top() + int(std::lround(topInset)), visible.bottom() + 1 - size.height());
    return {x, y};
}

void CaptureNotificationPanel::positionForPresentation()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    // indexOf gives -1 when there is no primary screen; that becomes 0 below.
    const int fallback = int(screens.indexOf(QGuiApplication::primaryScreen()));
    QList<QRect> frames;
    for (QScreen *screen : screens)
        frames.append(screen->geometry());
    const auto index = screenIndex(QCursor::pos(), frames, fallback < 0 ? 0 : fallback);
    if (!index)
        return;
    // Remembered so that later resizes keep the panel here even if the mouse has moved to another
    // screen.
    presentationScreen = screens[*index];
    // The content hangs from the top; the shadow's room lies around it.
    move(placement(screens[*index]->availableGeometry(), contentSize(), topInset)
         - QPoint(m_shadowMargins.left(), m_shadowMargins.top()));
}

void CaptureNotificationPanel::positionAfterResize()
{
    // The pointer turns null when the screen object is destroyed, and the list check covers one
    // that is no longer in use. Either way the panel is placed afresh, by the mouse.
    if (presentationScreen && QGuiApplication::screens().contains(presentationScreen.data())) {
        move(placement(presentationScreen->availableGeometry(), contentSize(), topInset)
             - QPoint(m_shadowMargins.left(), m_shadowMargins.top()));
        return;
    }
    positionForPresentation();
}

// With blur 14 and offset 5 the margins are 14 left and right, 9 above and 19 below. Changing them
// shifts the content inside the window, so the cached shadow is dropped.
void CaptureNotificationPanel::setHasShadow(bool shadow)
{
    const double blur = shadowBlur;
    m_shadowMargins = shadow && m_translucent
        ? QMargins(int(std::ceil(blur)), int(std::ceil(blur - shadowOffsetY)), int(std::ceil(blur)),
                   int(std::ceil(blur + shadowOffsetY)))
        : QMargins();
    layout()->setContentsMargins(m_shadowMargins);
    m_shadow = QImage();
    update();
}

QSize CaptureNotificationPanel::contentSize() const
{
    return size().shrunkBy(m_shadowMargins);
}

// Counterpart of contentSize(): with a shadow, content of 300 by 60 makes a window of 328 by 88.
void CaptureNotificationPanel::setContentSize(QSize size)
{
    resize(size.grownBy(m_shadowMargins));
}

void CaptureNotificationPanel::observeContentSize(QWidget *content, std::function<void(QSizeF)> resized)
{
    // One widget is observed at a time; a null content or an empty callback ends the observation.
    if (m_observed)
        m_observed->removeEventFilter(this);
    m_observed = content;
    m_resized = std::move(resized);
    if (m_observed && m_resized)
        m_observed->installEventFilter(this);
}

bool CaptureNotificationPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_observed && event->type() == QEvent::Resize && m_resized) {
        const QSize size = static_cast<QResizeEvent *>(event)->size();
        // The panel itself laying the content out is no change of the content's own.
        if (size != contentSize())
            m_resized(QSizeF(size));
    }
    // The event is passed on, so the content still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Asks the callback anew each time, so the outline follows the content's present size. Without a
// callback the path is empty.
QPainterPath CaptureNotificationPanel::surfaceInPanel() const
{
    if (!m_surfaceShape)
        return {};
    return m_surfaceShape().translated(m_shadowMargins.left(), m_shadowMargins.top());
}

// Paints the shadow alone; the content is a child widget and draws itself on top.
void CaptureNotificationPanel::paintEvent(QPaintEvent *)
{
    if (m_shadowMargins.isNull() || !m_surfaceShape)
        return;
    const qreal ratio = devicePixelRatioF();
    // The cached image is measured in device pixels, so a new pixel ratio also rebuilds it.
    if (m_shadow.isNull() || m_shadow.size() != size() * ratio) {
        // The outline filled, blurred by shrinking and enlarging it twice, and
        // the outline itself cut out again: the content's translucent fill must
        // not darken over its own shadow.
        QImage shape(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        shape.setDevicePixelRatio(ratio);
        shape.fill(Qt::transparent);
        {
            QPainter painter(&shape);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(surfaceInPanel().translated(0, shadowOffsetY),
                             QColor(0, 0, 0, qRound(shadowOpacity * 255)));
        }
        // At ratio 1 the factor is 14 / 3, about 4.67, so 328 by 88 shrinks to 70 by 18 and back.
        // The lower bound of 1 pixel keeps the small image from being empty.
        const double factor = std::max(2.0, shadowBlur * ratio / 3);
        const QSize small(std::max(1, int(shape.width() / factor)), std::max(1, int(shape.height() / factor)));
        for (int pass = 0; pass < 2; ++pass)
            shape = shape.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .scaled(size() * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Set again after scaling, so that the outline below is still painted in logical
        // coordinates.
        shape.setDevicePixelRatio(ratio);
        {
            QPainter painter(&shape);
            painter.setRenderHint(QPainter::Antialiasing);
            // Clear erases to transparent whatever the brush colour is.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillPath(surfaceInPanel(), Qt::black);
        }
        m_shadow = shape;
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_shadow);
}

// The callback is kept and called for masks, input regions and shadows, so whatever it captures
// must live as long as the panel.
void CaptureNotificationPanel::setSurfaceShape(std::function<QPainterPath()> shape)
{
    m_surfaceShape = std::move(shape);
    updateMask();
}

// A translucent window needs no mask, which would cut off the shadow, but does need an input
// region. An opaque one is cut to the outline, and the mask keeps clicks outside it away as well.
void CaptureNotificationPanel::updateMask()
{
    if (!m_surfaceShape || m_translucent) {
        clearMask();
        updateInputShape();
        return;
    }
    setMask(QRegion(surfaceInPanel().toFillPolygon().toPolygon(), Qt::WindingFill));
}

// Does nothing until the native window exists, which is why present() calls it again after show().
void CaptureNotificationPanel::updateInputShape()
{
    // The shadow's room is part of the window but must not catch clicks: only
    // the content takes them.
    if (m_shadowMargins.isNull() || !m_surfaceShape || !windowHandle()
        || testAttribute(Qt::WA_TransparentForMouseEvents))
        return;
    setPanelInputShape(windowHandle(), QRegion(surfaceInPanel().toFillPolygon().toPolygon(), Qt::WindingFill));
}

// The order matters: mask and position depend on the size, and the input region needs the native
// window. The mask is updated explicitly because Qt holds back resize events while a widget is
// hidden.
void CaptureNotificationPanel::present()
{
    adjustSize();
    updateMask();
    positionForPresentation();
    show();
    updateInputShape();
    makeSticky(this);
    raise();
}

void CaptureNotificationPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Shadow and mask were made for the old size. Before the panel is visible, present() does the
    // placing.
    m_shadow = QImage();
    if (m_surfaceShape)
        updateMask();
    // A card that grows or shrinks stays on its screen, hanging from the top.
    if (isVisible())
        positionAfterResize();
}

void CaptureNotificationPanel::keyPressEvent(QKeyEvent *event)
{
    // Escape reports the dismissal and leaves closing to the callback, which therefore must not be
    // empty.
    if (event->key() == Qt::Key_Escape) {
        onDismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PanelToastPresenter::present(const ToastRequest &request)
{
    close();
    // The panel takes the keyboard when the toast both sizes to its content and accepts clicks.
    const bool focus = request.sizesToContent && !request.ignoresMouseEvents;
    auto *panel = new CaptureNotificationPanel(focus, request.ignoresMouseEvents);
    // The panel has no parent, so closing it is what frees it.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->topInset = request.topInset;
    panel->onDismiss = request.onDismiss ? request.onDismiss : [] {};
    // A window that takes clicks has a shadow; the badge draws its own.
    panel->setHasShadow(!request.ignoresMouseEvents);
    QWidget *content = nullptr;
    switch (request.kind) {
    case ToastRequest::Kind::text: {
        auto *toast = new CaptureTextToast(request.message, panel);
        // Capturing the raw pointer works because the content is a child of the panel that holds
        // the callback. The other kinds do the same.
        panel->setSurfaceShape([toast] { return toast->surfaceShape(); });
        content = toast;
        break;
    }
    case ToastRequest::Kind::badge: {
        CaptureBadgePanelContent::Options options;
        options.tint = request.badgeTint;
        options.reducedMotion = request.reducedMotion;
        // The badge takes the panel's own finding, so both agree on whether to blend.
        options.translucent = panel->translucent();
        options.preferences = request.preferences;
        auto *badge = new CaptureBadgePanelContent(request.width, request.height, request.badgeKind, request.thumbnail,
                                                   request.badgeFinished ? request.badgeFinished : [] {}, options,
                                                   panel);
        panel->setSurfaceShape([badge] { return badge->cardShape(); });
        content = badge;
        break;
    }
    case ToastRequest::Kind::offer: {
        auto *card = new ScreenshotOfferCard(request.answer, panel);
        panel->setSurfaceShape([card] { return card->surfaceShape(); });
        content = card;
        break;
    }
    }
    panel->layout()->addWidget(content);
    if (request.sizesToContent && request.resized)
        panel->observeContentSize(content, request.resized);
    // Stored before presenting, so that a resize() called back meanwhile reaches the new panel.
    m_panel = panel;
    panel->present();
    if (request.kind == ToastRequest::Kind::offer)
        content->setFocus(Qt::OtherFocusReason);
}

void PanelToastPresenter::close()
{
    if (m_panel)
        m_panel->close();
    // Deletion on close is deferred to the event loop, so the pointer is cleared here to make the
    // panel count as gone at once.
    m_panel = nullptr;
}

void PanelToastPresenter::resize(QSize size)
{
    if (!m_panel)
        return;
    m_panel->setContentSize(size);
    // Resizing moves only a visible panel by itself; this covers a hidden one too.
    m_panel->positionAfterResize();
}

QSize PanelToastPresenter::contentSize() const
{
    // Without a toast the size is invalid, not zero by zero.
    return m_panel ? m_panel->contentSize() : QSize();
}

} // namespace capture
