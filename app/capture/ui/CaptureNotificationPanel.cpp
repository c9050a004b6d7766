#include "app/capture/ui/CaptureNotificationPanel.h"

#include "app/capture/ui/CaptureSavedBadge.h"
#include "app/capture/ui/ScreenshotOfferCard.h"
#include "platform/MainThread.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QRegion>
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

bool CaptureNotificationPanel::compositingActive()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return true; // not X11: the platform composites
    xcb_connection_t *connection = x11->connection();
    char *host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    auto cookie = xcb_intern_atom(connection, 1, std::uint16_t(name.size()), name.constData());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->atom == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, reply->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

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
    const double middle = visible.left() + 0.5 * visible.width();
    const int x = std::max(visible.left(), int(std::lround(middle - 0.5 * size.width())));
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

void CaptureNotificationPanel::setSurfaceShape(std::function<QPainterPath()> shape)
{
    m_surfaceShape = std::move(shape);
    updateMask();
}

void CaptureNotificationPanel::updateMask()
{
    if (!m_surfaceShape || compositingActive()) {
        clearMask();
        return;
    }
    setMask(QRegion(m_surfaceShape().toFillPolygon().toPolygon(), Qt::WindingFill));
}

void CaptureNotificationPanel::present()
{
    adjustSize();
    updateMask();
    positionForPresentation();
    show();
    makeSticky(this);
    raise();
}

void CaptureNotificationPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_surfaceShape)
        updateMask();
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
    case ToastRequest::Kind::text: {
        auto *toast = new CaptureTextToast(request.message, panel);
        panel->setSurfaceShape([toast] { return toast->surfaceShape(); });
        content = toast;
        break;
    }
    case ToastRequest::Kind::badge: {
        CaptureBadgePanelContent::Options options;
        options.tint = request.badgeTint;
        options.reducedMotion = request.reducedMotion;
        options.translucent = CaptureNotificationPanel::compositingActive();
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
