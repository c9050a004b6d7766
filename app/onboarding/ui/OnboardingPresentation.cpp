/*
 * Lays the onboarding sheet over a host window as a child widget and shows it while the
 * coordinator has a route. stepChanged() is the centre: it hands the route to the modal, and on
 * the way in or out it also covers or uncovers the host's other widgets. An event filter on the
 * host keeps the overlay sized, centred and on top. Newly saved frames and application activity
 * are passed on to the coordinator and the modal.
 */
#include "app/onboarding/ui/OnboardingPresentation.h"

#include "app/capture/CaptureCoordinator.h"
#include "app/onboarding/OnboardingCoordinator.h"
#include "app/onboarding/ui/OnboardingCard.h"
#include "app/shortcuts/ui/ShortcutKeyRouter.h"
#include "app/ui-kit/ui/KitAccessibility.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>

namespace onboarding::ui {
namespace {

constexpr double sheetRadius = 16;

QRegion roundedRegion(const QSize &size, double radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(), size), radius, radius);
    // The curve is flattened and rounded to whole pixels, so the mask has hard edges.
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace

OnboardingPresentation::OnboardingPresentation(OnboardingModalContext context, QWidget *host)
    : QWidget(host)
    , m_context(context)
    , m_host(host)
    , m_modal(new OnboardingModal(context, this))
{
    setObjectName(QStringLiteral("onboarding.presentation"));
    setFocusPolicy(Qt::NoFocus);
    // Keys go to the sheet, as to a window-modal dialog, and run no window command.
    setProperty(shortcuts::sheetOverlayProperty, true);
    // Set once, which is enough because the modal fixes its own size in its constructor.
    m_modal->setMask(roundedRegion(m_modal->size(), sheetRadius));
    host->installEventFilter(this);
    if (m_context.onboarding)
        connect(m_context.onboarding, &OnboardingCoordinator::stepChanged, this, &OnboardingPresentation::stepChanged);
    if (capture::CaptureCoordinator *capture = m_context.capture) {
        // Remembers a frame saved before the overlay existed, so a later signal about it is not
        // taken for a new save.
        if (const auto &frame = capture->lastSavedFrame())
            m_lastSavedFrameID = frame->id;
        connect(capture, &capture::CaptureCoordinator::lastSavedFrameChanged, this,
                &OnboardingPresentation::lastSavedFrameChanged);
    }
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The hidden and suspended states are not passed on; only gaining or losing activity is.
        if (state == Qt::ApplicationActive || state == Qt::ApplicationInactive)
            m_modal->applicationStateChanged(state == Qt::ApplicationActive);
    });
    // An explicit hide keeps the overlay from appearing along with its host; stepChanged() then
    // shows it if a route is already set.
    hide();
    stepChanged();
}

OnboardingPresentation::~OnboardingPresentation()
{
    if (m_host)
        m_host->removeEventFilter(this);
}

std::optional<OnboardingPresentationRoute> OnboardingPresentation::route() const
{
    return m_context.onboarding ? m_context.onboarding->route() : std::nullopt;
}

void OnboardingPresentation::stepChanged()
{
    const std::optional<OnboardingPresentationRoute> next = route();
    if (next) {
        m_modal->setRoute(next);
        if (!isVisible()) {
            // Covering comes first because it can raise the host's minimum size and so enlarge it;
            // place() then centres the card in the final rectangle.
            cover(true);
            place();
            show();
            raise();
            m_modal->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (isVisible()) {
        hide();
        cover(false);
    }
    // Cleared after hiding, so the empty card is not seen and the modal reports no step for it.
    m_modal->setRoute(std::nullopt);
}

void OnboardingPresentation::lastSavedFrameChanged()
{
    const auto &frame = m_context.capture->lastSavedFrame();
    std::optional<QString> id = frame ? std::optional(frame->id) : std::nullopt;
    // The signal may come for a frame already known. From a to a nothing happens, from a to b the
    // save is reported, and from b to none only the memory is cleared.
    if (id == m_lastSavedFrameID)
        return;
    m_lastSavedFrameID = id;
    if (id && m_context.onboarding)
        m_context.onboarding->didSaveFrame(m_context.capture->lastSavedUsageOperation());
}

void OnboardingPresentation::cover(bool covered)
{
    if (covered) {
        m_covered.clear();
        for (QObject *child : m_host->children()) {
            auto *widget = qobject_cast<QWidget *>(child);
            if (!widget || widget == this || widget->isWindow() || qobject_cast<QMenuBar *>(widget))
                continue;
            // A widget that was already disabled stays off the list, so uncovering does not enable
            // it by mistake.
            if (!widget->isEnabled())
                continue;
            widget->setEnabled(false);
            kit::setAccessibilityHidden(widget, true);
            m_covered << widget;
        }
        // The card never hangs over the window's edges.
        m_hostMinimum = m_host->minimumSize();
        // Each dimension takes the larger value: a minimum of 800 × 400 becomes 800 × 560.
        m_host->setMinimumSize(m_hostMinimum->expandedTo(QSize(OnboardingLayout::cardSide, OnboardingLayout::cardSide)));
        return;
    }
    for (const QPointer<QWidget> &widget : std::as_const(m_covered)) {
        // A widget destroyed while covered has become null in the list.
        if (!widget)
            continue;
        widget->setEnabled(true);
        kit::setAccessibilityHidden(widget, false);
    }
    m_covered.clear();
    // The saved minimum is taken out as it is restored, so a second uncover leaves the host's size
    // limits alone.
    if (m_hostMinimum)
        m_host->setMinimumSize(*std::exchange(m_hostMinimum, std::nullopt));
}

void OnboardingPresentation::place()
{
    setGeometry(m_host->rect());
    QRect card(QPoint(), m_modal->size());
    // In a 1000 × 800 host the 560 card lands at 220, 120.
    card.moveCenter(rect().center());
    m_modal->move(card.topLeft());
}

bool OnboardingPresentation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        if (isVisible())
            place();
    }
    // A new child is stacked above its siblings, so the overlay moves back to the top.
    if (watched == m_host && event->type() == QEvent::ChildAdded && isVisible())
        raise();
    return QWidget::eventFilter(watched, event);
}

void OnboardingPresentation::paintEvent(QPaintEvent *)
{
    // The sheet's shadow: the window itself stays as it is.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(m_modal->geometry());
    constexpr int layers = 12;
    // Twelve faint layers overlap, so the shadow is darkest at the card and fades outwards. All
    // are shifted down by 6: the widest, with a spread of 24, reaches 18 above the card and 30
    // below.
    for (int i = layers; i >= 1; --i) {
        const double spread = i * 2.0;
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-spread, -spread + 6, spread, spread + 6), sheetRadius + spread,
                            sheetRadius + spread);
        painter.fillPath(path, QColor(0, 0, 0, 4));
    }
}

void OnboardingPresentation::keyPressEvent(QKeyEvent *event)
{
    // Only the coordinator closes the sheet.
    if (event->key() == Qt::Key_Escape) {
        // Accepting ends the key here; an ignored one would go on to the host.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingPresentation::mousePressEvent(QMouseEvent *event)
{
    // Clicks beside the card reach nothing underneath.
    event->accept();
}

} // namespace onboarding::ui
