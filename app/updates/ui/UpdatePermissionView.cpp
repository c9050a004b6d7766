/*
 * Draws a card of fixed width that asks whether to check for updates automatically, and hands the
 * answer to the UpdateController. The buttons and the Escape and Return keys all end in decline()
 * or accept(), which apply the preferences and then resolve the request. Neither closes the view
 * itself. While the card has the focus it claims the answer keys ahead of window shortcuts and
 * moves Tab round its own controls.
 */
#include "app/updates/ui/UpdatePermissionView.h"

#include "app/ui-kit/ui/CompatibleAppearance.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/updates/UpdateController.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace updates::ui {
namespace {

// The desktop's font stands for the 13 pt system font.
QFont permissionFont(const QWidget *widget, double points, QFont::Weight weight = QFont::Normal)
{
    QFont font = widget->font();
    // Sizes are given on the 13 point scale and follow the desktop's font. With a 10 point desktop
    // font, 15 becomes 10 * 15 / 13, about 11.5 points.
    font.setPointSizeF(QApplication::font().pointSizeF() * points / 13);
    font.setWeight(weight);
    return font;
}

} // namespace

UpdatePermissionView::UpdatePermissionView(UpdateController &updates, QWidget *parent)
    : QWidget(parent)
    , m_updates(updates)
    , m_automaticDownloads(new QCheckBox(QStringLiteral("Automatically download and install updates")))
    , m_decline(new QPushButton(QStringLiteral("Don\u2019t Check")))
    , m_accept(new QPushButton(QStringLiteral("Check Automatically")))
{
    setObjectName(QStringLiteral("updates.permission"));
    setFixedWidth(sheetWidth);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground, false);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(24);
    row->setAlignment(Qt::AlignTop);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("updates.permission.icon"));
    icon->setFixedSize(72, 72);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(72, 72), devicePixelRatioF()));
    // The icon is decoration, so screen readers pass over it and go to the text.
    kit::setAccessibilityHidden(icon, true);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(18);
    row->addLayout(column, 1);

    auto *title = new QLabel(QStringLiteral("Check for updates automatically?"), this);
    title->setObjectName(QStringLiteral("updates.permission.title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(permissionFont(title, 15, QFont::Bold));
    column->addWidget(title);

    auto *detail = new QLabel(QStringLiteral("Quillmote can check for new versions in the background. You can always "
                                             "check manually from the Quillmote menu."),
                              this);
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);
    detail->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(detail);

    // The check box and both buttons were created without a parent, so the view takes ownership of
    // them in this constructor.
    m_automaticDownloads->setParent(this);
    m_automaticDownloads->setObjectName(QStringLiteral("updates.permission.automatic-downloads"));
    column->addWidget(m_automaticDownloads);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton *button : {m_decline, m_accept}) {
        button->setParent(this);
        // Return always answers with the default button, whichever has focus.
        button->setAutoDefault(false);
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    }
    m_decline->setObjectName(QStringLiteral("updates.permission.decline"));
    m_accept->setObjectName(QStringLiteral("updates.permission.accept"));
    m_accept->setDefault(true);
    kit::compatibleGlassButton(m_accept, true);
    column->addLayout(buttons);

    connect(m_decline, &QPushButton::clicked, this, &UpdatePermissionView::decline);
    connect(m_accept, &QPushButton::clicked, this, &UpdatePermissionView::accept);
    // Giving the view the focus puts it on the accept button.
    setFocusProxy(m_accept);
    adjustSize();
}

void UpdatePermissionView::decline()
{
    // Both preferences go off, even if the downloads box was ticked. They are applied before the
    // request is resolved, so whatever follows from resolving it already finds the answer in
    // place.
    m_updates.applyAutomaticPreferences(false, false);
    m_updates.resolvePermission();
}

void UpdatePermissionView::accept()
{
    m_updates.applyAutomaticPreferences(true, m_automaticDownloads->isChecked());
    m_updates.resolvePermission();
}

namespace {

bool isAnswerKey(const QKeyEvent &event)
{
    // The Enter key on the keypad carries the keypad modifier, so that one is allowed.
    // Shift+Return or Ctrl+Escape is not an answer.
    if (event.modifiers() & ~Qt::KeypadModifier)
        return false;
    return event.key() == Qt::Key_Escape || event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

} // namespace

// Escape and Return belong to the sheet, not to a window shortcut under it.
bool UpdatePermissionView::event(QEvent *event)
{
    // Accepting the override makes Qt deliver the key as an ordinary key press, which then reaches
    // keyPressEvent(), instead of triggering a shortcut.
    if (event->type() == QEvent::ShortcutOverride && isAnswerKey(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Also receives keys that a focused child did not use, since Qt passes an ignored key press on to
// the parent.
void UpdatePermissionView::keyPressEvent(QKeyEvent *event)
{
    if (!isAnswerKey(*event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        decline();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void UpdatePermissionView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A card a little lighter than the window under it, with a hairline edge.
    const QColor window = palette().color(QPalette::Window);
    // Lightness runs from 0 to 255, so 128 divides dark themes from light ones.
    const bool dark = window.lightness() < 128;
    QPainterPath shape;
    // The inset of half a pixel puts the middle of the one pixel pen on pixel centres, which keeps
    // the edge sharp and inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    // lighter() multiplies the brightness, so a dark colour needs the larger factor to show a
    // difference: 40 becomes 54 at 135, while 236 becomes about 250 at 106.
    painter.fillPath(shape, dark ? window.lighter(135) : window.lighter(106));
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(dark ? 0.18f : 0.10f);
    painter.strokePath(shape, QPen(edge, 1));
}

// Tab stays inside the sheet, as in a window-modal dialog.
bool UpdatePermissionView::focusNextPrevChild(bool next)
{
    // The order of this list is the Tab order.
    const QList<QWidget *> chain = {m_automaticDownloads, m_decline, m_accept};
    QList<QWidget *> usable;
    for (QWidget *widget : chain) {
        // Leaves out controls that are hidden, disabled or closed to Tab focus, so the focus does
        // not land on one that cannot take it.
        if (widget->isVisibleTo(this) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus))
            usable << widget;
    }
    if (usable.isEmpty())
        return false;
    // Gives -1 when the focus is on none of these controls. Tab then starts at the first and
    // Shift+Tab at the last.
    const qsizetype at = usable.indexOf(QApplication::focusWidget());
    const qsizetype count = usable.size();
    // Adding count - 1 steps back by one without going below zero. With three controls, back from
    // 0 is (0 + 2) % 3 = 2, and forward from 2 is (2 + 1) % 3 = 0.
    const qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    usable[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace updates::ui
