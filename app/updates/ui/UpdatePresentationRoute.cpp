/*
 * Covers the host window with a child widget that carries the permission sheet, and tells the
 * controller whether update windows may come up. Onboarding steps and the host's first show lead
 * into evaluate(), which reports to the controller and ends in updateSheet(); the controller's
 * changed signal goes straight to updateSheet(). That method compares the wanted state with
 * sheetShown() and builds or removes the sheet. While it shows, the host's minimum size and its
 * children's accessibility flags are altered, and both are given back afterwards.
 */
#include "app/updates/ui/UpdatePresentationRoute.h"

#include "app/onboarding/OnboardingCoordinator.h"
#include "app/shortcuts/ui/ShortcutKeyRouter.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/updates/UpdateController.h"
#include "app/updates/ui/UpdatePermissionView.h"

#include <QEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace updates::ui {

UpdatePresentationRoute::UpdatePresentationRoute(UpdateController &updates,
                                                 onboarding::OnboardingCoordinator *onboarding, QWidget *host)
    : QWidget(host)
    , m_updates(updates)
    , m_onboarding(onboarding)
    , m_host(host)
{
    setObjectName(QStringLiteral("updates.route"));
    setFocusPolicy(Qt::NoFocus);
    // Keys go to the sheet, as to a window-modal dialog, and run no window command.
    setProperty(shortcuts::sheetOverlayProperty, true);
    hide();
    host->installEventFilter(this);
    connect(&m_updates, &UpdateController::changed, this, &UpdatePresentationRoute::updateSheet);
    if (m_onboarding)
        connect(m_onboarding, &onboarding::OnboardingCoordinator::stepChanged, this,
                &UpdatePresentationRoute::evaluate);
    // An already visible host has had its Show event, so the first evaluation cannot wait for the
    // filter.
    if (host->isVisible())
        evaluate();
}

UpdatePresentationRoute::~UpdatePresentationRoute()
{
    if (m_host)
        m_host->removeEventFilter(this);
}

// A missing coordinator, or one destroyed since and cleared from the QPointer, counts as no step
// showing. updateSheet() still needs one before it shows anything.
bool UpdatePresentationRoute::canPresent() const
{
    return !m_onboarding || !m_onboarding->step().has_value();
}

// Each new value of canPresent() goes to the controller; a true one may raise
// the question, except during a first run.
void UpdatePresentationRoute::evaluate()
{
    m_evaluated = true;
    const bool value = canPresent();
    // The empty optional differs from both values, so the first evaluation reports even false;
    // after that an unchanged value is not sent again.
    if (m_canPresent != value) {
        m_canPresent = value;
        m_updates.setPresentationAllowed(value);
        if (value && canPresent() && m_onboarding && m_onboarding->consentEligibleThisLaunch())
            m_updates.requestPermissionIfNeeded();
    }
    updateSheet();
}

void UpdatePresentationRoute::updateSheet()
{
    const bool wanted = m_evaluated && m_updates.permissionPending() && canPresent() && m_onboarding
                        && m_onboarding->consentEligibleThisLaunch();
    if (wanted == sheetShown())
        return;
    if (wanted) {
        // A new sheet each time, with its checkbox cleared.
        m_sheet = new UpdatePermissionView(m_updates, this);
        m_sheet->adjustSize();
        m_hostMinimum = m_host->minimumSize();
        // A minimum of 400 x 500 and a sheet of 560 x 300 give 560 x 500, so the window cannot be
        // made smaller than the card. The old minimum is saved first for the way back.
        m_host->setMinimumSize(m_hostMinimum->expandedTo(m_sheet->size()));
        place();
        hideWindowFromAssistiveTechnology(true);
        m_sheet->show();
        show();
        raise();
        m_sheet->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Answered or withdrawn: the sheet may be inside its own button's click.
    UpdatePermissionView *sheet = m_sheet;
    // Cleared before hiding, so sheetShown() is already false if a step below leads back into this
    // method.
    m_sheet = nullptr;
    sheet->hide();
    sheet->deleteLater();
    hide();
    hideWindowFromAssistiveTechnology(false);
    if (m_hostMinimum)
        m_host->setMinimumSize(*std::exchange(m_hostMinimum, std::nullopt));
}

void UpdatePresentationRoute::hideWindowFromAssistiveTechnology(bool hidden)
{
    if (hidden) {
        m_hiddenFromAssistiveTechnology.clear();
        // Widgets that are hidden already are not listed, so the way back does not reveal what
        // something else had hidden.
        for (QObject *child : m_host->children()) {
            auto *widget = qobject_cast<QWidget *>(child);
            if (!widget || widget == this || widget->isWindow() || qobject_cast<QMenuBar *>(widget)
                || kit::isAccessibilityHidden(widget))
                continue;
            kit::setAccessibilityHidden(widget, true);
            m_hiddenFromAssistiveTechnology << widget;
        }
        return;
    }
    // A widget that the onboarding sheet has covered meanwhile (it disables
    // what it covers) stays hidden: the onboarding sheet gives it back.
    for (const QPointer<QWidget> &widget : std::as_const(m_hiddenFromAssistiveTechnology)) {
        if (widget && widget->isEnabled())
            kit::setAccessibilityHidden(widget, false);
    }
    m_hiddenFromAssistiveTechnology.clear();
}

void UpdatePresentationRoute::place()
{
    setGeometry(m_host->rect());
    if (!m_sheet)
        return;
    // In a host of 1000 x 700 a card of 560 x 300 lands at (220, 200).
    QRect card(QPoint(), m_sheet->size());
    card.moveCenter(rect().center());
    m_sheet->move(card.topLeft());
}

bool UpdatePresentationRoute::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host) {
        switch (event->type()) {
        case QEvent::Show:
            if (!m_evaluated)
                evaluate();
            break;
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            if (sheetShown())
                place();
            break;
        case QEvent::ChildAdded:
            // A new child is stacked on top of its siblings and would otherwise cover the sheet.
            if (sheetShown())
                raise();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpdatePresentationRoute::paintEvent(QPaintEvent *)
{
    if (!m_sheet)
        return;
    // The sheet's shadow; the window itself stays as it is.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(m_sheet->geometry());
    constexpr int layers = 12;
    // The layers overlap: the outermost reaches 24 pixels out, the innermost 2, each moved down by
    // 6. Where all twelve lie on each other the faint alpha of 4 adds up to about 44 of 255,
    // fading outwards.
    for (int i = layers; i >= 1; --i) {
        const double spread = i * 2.0;
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-spread, -spread + 6, spread, spread + 6),
                            UpdatePermissionView::cornerRadius + spread, UpdatePermissionView::cornerRadius + spread);
        painter.fillPath(path, QColor(0, 0, 0, 4));
    }
}

void UpdatePresentationRoute::mousePressEvent(QMouseEvent *event)
{
    // Clicks beside the sheet reach nothing underneath.
    event->accept();
}

} // namespace updates::ui
