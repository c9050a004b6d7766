#include "app/capture/ui/CaptureNotificationPanel.h"

#include "app/capture/ui/ScreenshotOfferCard.h"
#include "platform/MainThread.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <cmath>

namespace capture {

namespace {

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
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(connection, "_NET_WM_STATE_STICKY");
    if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE)
        return;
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
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

} // namespace

CaptureNotificationPanel::CaptureNotificationPanel(bool acceptsKeyboardFocus, bool ignoresMouseEvents, QWidget *parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | (acceptsKeyboardFocus ? Qt::WindowFlags() : Qt::WindowFlags(Qt::WindowDoesNotAcceptFocus))
                  | (ignoresMouseEvents ? Qt::WindowFlags(Qt::WindowTransparentForInput) : Qt::WindowFlags()))
    , m_acceptsKeyboardFocus(acceptsKeyboardFocus)
{
    platform::assertMainThread("CaptureNotificationPanel");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents, ignoresMouseEvents);
    setObjectName(QStringLiteral("CaptureNotificationPanel"));
    setWindowTitle(QStringLiteral("Quillmote"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

std::optional<int> CaptureNotificationPanel::screenIndex(QPoint point, const QList<QRect> &frames, int fallback)
{
    for (int i = 0; i < frames.size(); ++i)
        if (frames[i].contains(point))
            return i;
    if (frames.isEmpty())
        return std::nullopt;
    return fallback >= 0 && fallback < frames.size() ? fallback : 0;
}

QPoint CaptureNotificationPanel::placement(const QRect &visible, QSize size, double topInset)
{
    const int x = std::max(visible.left(), int(std::lround(visible.center().x() + 0.5 - 0.5 * size.width())));
    const int y = std::min(visible.top() + int(std::lround(topInset)), visible.bottom() + 1 - size.height());
    return {x, y};
}

void CaptureNotificationPanel::positionForPresentation()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    const int fallback = int(screens.indexOf(QGuiApplication::primaryScreen()));
    QList<QRect> frames;
    for (QScreen *screen : screens)
        frames.append(screen->geometry());
    const auto index = screenIndex(QCursor::pos(), frames, fallback < 0 ? 0 : fallback);
    if (!index)
        return;
    presentationScreen = screens[*index];
    move(placement(screens[*index]->availableGeometry(), size(), topInset));
}

void CaptureNotificationPanel::positionAfterResize()
{
    if (presentationScreen && QGuiApplication::screens().contains(presentationScreen.data())) {
        move(placement(presentationScreen->availableGeometry(), size(), topInset));
        return;
    }
    positionForPresentation();
}

void CaptureNotificationPanel::present()
{
    adjustSize();
    positionForPresentation();
    show();
    makeSticky(this);
    raise();
}

void CaptureNotificationPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A card that grows or shrinks stays on its screen, hanging from the top.
    if (isVisible())
        positionAfterResize();
}

void CaptureNotificationPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        onDismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PanelToastPresenter::present(const ToastRequest &request)
{
    close();
    const bool focus = request.sizesToContent && !request.ignoresMouseEvents;
    auto *panel = new CaptureNotificationPanel(focus, request.ignoresMouseEvents);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->topInset = request.topInset;
    panel->onDismiss = request.onDismiss ? request.onDismiss : [] {};
    QWidget *content = nullptr;
    switch (request.kind) {
    case ToastRequest::Kind::text:
        content = new CaptureTextToast(request.message, panel);
        break;
    case ToastRequest::Kind::badge:
        content = new CaptureBadgeContent(request.width, request.height, request.badgeKind, request.thumbnail,
                                          request.badgeFinished ? request.badgeFinished : [] {}, panel);
        break;
    case ToastRequest::Kind::offer:
        content = new ScreenshotOfferCard(request.answer, panel);
        break;
    }
    panel->layout()->addWidget(content);
    m_panel = panel;
    panel->present();
    if (request.kind == ToastRequest::Kind::offer)
        content->setFocus(Qt::OtherFocusReason);
}

void PanelToastPresenter::close()
{
    if (m_panel)
        m_panel->close();
    m_panel = nullptr;
}

void PanelToastPresenter::resize(QSize size)
{
    if (!m_panel)
        return;
    m_panel->resize(size);
    m_panel->positionAfterResize();
}

QSize PanelToastPresenter::contentSize() const
{
    return m_panel ? m_panel->size() : QSize();
}

} // namespace capture
