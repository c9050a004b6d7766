/*
 * Shows one command's shortcut as a painted capsule and swaps in a key recorder while that command
 * is being recorded. Clicks only change the store; four store signals lead back to
 * ShortcutBindingControl::refresh, which picks the accessory page, refreshes the pill and creates
 * or drops the recorder. The recording command therefore lives in the store, not in the widgets.
 * Both classes hold the store through a QPointer and test it before use, because it can be
 * destroyed before they are.
 */
#include "app/shortcuts/ui/ShortcutBindingControl.h"

#include "app/shortcuts/ui/ShortcutRecorder.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>

namespace shortcuts {

namespace {

// Shared by the pill, the accessory slot and, through the pill's size hint, the body, so changing
// pages never alters the row's height.
constexpr int kPillHeight = 30;

int pillWidth(bool compact)
{
    return compact ? 144 : 176;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Lightness runs from 0 to 255 and is split in the middle: a window colour of #202020 gives 32 and
// counts as dark, #f0f0f0 gives 240 and does not.
bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

ShortcutPill::ShortcutPill(ShortcutCommand command, ShortcutStore &store, bool compact, QWidget *parent)
    : QAbstractButton(parent), m_command(command), m_store(&store), m_compact(compact), m_clear(new QToolButton(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(pillWidth(compact), kPillHeight);
    setToolTip(QStringLiteral("Change ") + preferences::title(command) + QStringLiteral(" shortcut"));
    setAccessibleDescription(QStringLiteral("Press new keys to apply immediately. Escape cancels; Delete clears."));

    m_clear->setAutoRaise(true);
    m_clear->setFocusPolicy(Qt::StrongFocus);
    m_clear->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
    m_clear->setFixedSize(24, 24);
    m_clear->setCursor(Qt::ArrowCursor);
    const QString clearText = QStringLiteral("Clear ") + preferences::title(command) + QStringLiteral(" shortcut");
    m_clear->setToolTip(clearText);
    m_clear->setAccessibleName(clearText);
    // The pill's own focus handlers don't receive the button's focus events, so they are watched
    // through eventFilter.
    m_clear->installEventFilter(this);
    connect(m_clear, &QToolButton::clicked, this, [this] {
        if (m_store)
            m_store->clear(m_command);
    });
    refresh();
}

QSize ShortcutPill::sizeHint() const
{
    return {pillWidth(m_compact), kPillHeight};
}

// Marks both sides of a conflict: with conflict B and failure command A, the pills of A and B
// return true and the others false. A failure that carries no conflict marks no pill.
bool ShortcutPill::hasConflict() const
{
    if (!m_store || !m_store->failure() || !m_store->failure()->conflict)
        return false;
    return *m_store->failure()->conflict == m_command || m_store->failureCommand() == m_command;
}

// Reads the explicit hide flag rather than isVisible(), which would also be false while a parent
// window is not shown yet.
bool ShortcutPill::clearShown() const
{
    return !m_clear->isHidden();
}

// The pill is not connected to the store's signals itself, so its owner has to call this after a
// change.
void ShortcutPill::refresh()
{
    if (!m_store)
        return;
    const QString label = m_store->label(m_command);
    setText(label.isEmpty() ? QStringLiteral("Record shortcut") : label);
    setAccessibleName(preferences::title(m_command) + QStringLiteral(", ")
                      + (label.isEmpty() ? QStringLiteral("unassigned") : label) + QStringLiteral(". Record shortcut"));
    updateClear();
    // The conflict outline can change while the text stays the same, so a repaint is requested in
    // any case.
    update();
}

void ShortcutPill::updateClear()
{
    const bool assigned = m_store && !m_store->bindings(m_command).isEmpty();
    // Counting the button's own focus keeps it shown when Tab moves from the pill into it;
    // otherwise the pill's loss of focus would hide it before it could be used.
    const bool engaged = m_hovering || hasFocus() || m_clear->hasFocus();
    m_clear->setVisible(assigned && engaged);
}

void ShortcutPill::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // No layout manages the button. In a 176 by 30 pill it lands at x = 176 - 24 - 3 = 149 and y =
    // (30 - 24) / 2 = 3; in the compact one x is 117.
    m_clear->move(width() - m_clear->width() - 3, (height() - m_clear->height()) / 2);
}

void ShortcutPill::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_hovering = true;
    updateClear();
    update();
}

void ShortcutPill::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovering = false;
    updateClear();
    update();
}

void ShortcutPill::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    updateClear();
}

void ShortcutPill::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    updateClear();
}

bool ShortcutPill::eventFilter(QObject *watched, QEvent *event)
{
    // Only observes: the event still goes on to the button through the base class result.
    if (watched == m_clear && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        updateClear();
    return QAbstractButton::eventFilter(watched, event);
}

void ShortcutPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool assigned = m_store && !m_store->bindings(m_command).isEmpty();
    const QPalette &pal = palette();
    const QColor primary = pal.color(QPalette::WindowText);
    QColor fill = assigned ? (isDark(pal) ? pal.color(QPalette::Button) : QColor(Qt::white)) : withAlpha(primary, 0.035);

    // The inset leaves room for the 2 pixel pen, which is centred on the path and would otherwise
    // be cut off at the widget's edge. A height of 30 becomes 28, so the corner radius is 14 and
    // the ends are half circles.
    const QRectF capsule = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(path, fill);
    // A conflict takes precedence over the hover shade.
    QPen pen = hasConflict() ? QPen(QColor(Qt::red), 2) : QPen(withAlpha(primary, m_hovering ? 0.24 : 0.12), 1);
    painter.setPen(pen);
    painter.drawPath(path);
    if (hasFocus()) {
        painter.setPen(QPen(pal.color(QPalette::Highlight), 2));
        painter.drawPath(path);
    }

    QFont font = this->font();
    font.setWeight(assigned ? QFont::Medium : QFont::Normal);
    painter.setFont(font);
    painter.setPen(assigned ? primary : pal.color(QPalette::PlaceholderText));
    // 27 is the clear button's 24 plus its 3 pixel margin. Taking it off both sides keeps the text
    // centred and clear of the button, leaving 122 pixels, or 90 when compact.
    painter.drawText(rect().adjusted(27, 0, -27, 0), Qt::AlignCenter, text());
}

// Members initialise in declaration order, so m_accessory must stay declared before m_cancel and
// m_restore, and m_body before m_pill, as each stack is passed on as a parent.
ShortcutBindingControl::ShortcutBindingControl(ShortcutCommand command, ShortcutStore &store, bool compact,
                                               QWidget *parent)
    : QWidget(parent)
    , m_command(command)
    , m_store(&store)
    , m_compact(compact)
    , m_accessory(new QStackedWidget(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), m_accessory))
    , m_restore(new QToolButton(m_accessory))
    , m_body(new QStackedWidget(this))
    , m_pill(new ShortcutPill(command, store, compact, m_body))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_accessory, 0, Qt::AlignVCenter);
    layout->addWidget(m_body, 0, Qt::AlignVCenter);

    m_accessory->setFixedSize(48, kPillHeight);
    // The order of the addWidget calls fixes the page numbers that refresh() selects and
    // accessory() returns; this empty page is 0 and holds the space when there is nothing to
    // offer.
    m_accessory->addWidget(new QWidget(m_accessory));
    m_cancel->setFlat(true);
    m_cancel->setAccessibleName(QStringLiteral("Cancel recording ") + preferences::title(command));
    m_accessory->addWidget(m_cancel);
    m_restore->setAutoRaise(true);
    m_restore->setFixedSize(28, 28);
    m_restore->setIcon(QIcon::fromTheme(QStringLiteral("edit-undo"), style()->standardIcon(QStyle::SP_ArrowBack)));
    m_restore->setToolTip(restoreHelp(command));
    m_restore->setAccessibleName(restoreHelp(command));
    // A stack gives its page the whole slot, so the holder's layout is what centres the 28 pixel
    // button within 48 by 30.
    auto *restoreHolder = new QWidget(m_accessory);
    auto *restoreLayout = new QHBoxLayout(restoreHolder);
    restoreLayout->setContentsMargins(0, 0, 0, 0);
    restoreLayout->addWidget(m_restore, 0, Qt::AlignCenter);
    m_accessory->addWidget(restoreHolder);

    // Fixed to the pill's size, so the recorder has to fit the same space and neighbouring widgets
    // don't move when it appears.
    m_body->setFixedSize(m_pill->sizeHint());
    m_body->addWidget(m_pill);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_store)
            m_store->setRecording(std::nullopt);
    });
    connect(m_restore, &QToolButton::clicked, this, [this] {
        if (m_store)
            m_store->restore(m_command);
    });
    connect(m_pill, &ShortcutPill::clicked, this, &ShortcutBindingControl::startRecording);
    // The braced list deduces a single type, so a signal added here needs the same signature as
    // the others.
    for (auto signal : {&ShortcutStore::archiveChanged, &ShortcutStore::recordingChanged,
                        &ShortcutStore::failureChanged, &ShortcutStore::layoutRevisionChanged})
        connect(&store, signal, this, &ShortcutBindingControl::refresh);
    // The signals only report later changes, so the first state is read here.
    refresh();
}

QString ShortcutBindingControl::restoreHelp(ShortcutCommand command)
{
    const auto defaults = preferences::defaults(command);
    const QString labels =
        defaults.isEmpty() ? QStringLiteral("Unassigned") : ShortcutStore::chordsLabel(defaults);
    return QStringLiteral("Restore ") + preferences::title(command) + QStringLiteral(" to default (") + labels
           + QLatin1Char(')');
}

int ShortcutBindingControl::accessory() const
{
    return m_accessory->currentIndex();
}

void ShortcutBindingControl::startRecording()
{
    if (!m_store)
        return;
    // Cleared before recording starts, so that the new recorder is not coloured by an earlier
    // conflict.
    m_store->clearFailure();
    m_store->setRecording(m_command);
}

void ShortcutBindingControl::refresh()
{
    if (!m_store)
        return;
    // An empty optional equals no command, so this is false in each control when nothing is being
    // recorded.
    const bool recording = m_store->recording() == m_command;
    // Recording wins over customization: a customized command shows Cancel (1) while it is
    // recorded and restore (2) afterwards.
    m_accessory->setCurrentIndex(recording ? 1 : m_store->isCustomized(m_command) ? 2 : 0);
    m_pill->refresh();
    // Refresh runs repeatedly during one recording; the pointer test keeps the existing recorder
    // instead of stacking up another.
    if (recording && !m_recorder) {
        m_recorder = new ShortcutRecorder(m_command, *m_store, m_body);
        m_body->addWidget(m_recorder);
        m_body->setCurrentWidget(m_recorder);
    } else if (!recording && m_recorder) {
        // Read before the page changes, because hiding the recorder takes its focus away.
        const bool hadFocus = m_recorder->hasFocus();
        m_body->setCurrentWidget(m_pill);
        // Deletion waits for the event loop, so a refresh reached from the recorder's own handler
        // doesn't destroy it in mid-call. The pointer is reset at once, so later refreshes treat
        // it as gone.
        m_recorder->deleteLater();
        m_recorder = nullptr;
        if (hadFocus)
            m_pill->setFocus(Qt::OtherFocusReason);
    }
    if (m_recorder) {
        // Chosen anew on each refresh, since a conflict can arise while recording. Red gives a
        // #ff0000 border and text over rgba(255, 0, 0, 20), a faint tint as alpha runs to 255.
        const QColor accent = m_pill->hasConflict() ? QColor(Qt::red) : palette().color(QPalette::Highlight);
        m_recorder->setStyleSheet(QStringLiteral("QLineEdit { border: 2px solid %1; border-radius: 14px;"
                                                 " background: rgba(%2, %3, %4, 20); color: %1; }")
                                      .arg(accent.name())
                                      .arg(accent.red())
                                      .arg(accent.green())
                                      .arg(accent.blue()));
    }
}

} // namespace shortcuts
