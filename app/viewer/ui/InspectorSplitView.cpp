/*
 * Lays out the detail pane, the clipped inspector column and the divider by hand, with the model
 * deciding the geometry. Input from the divider, assistive technology, the host or a resize is
 * handed to the model with a fresh surroundings() snapshot, then apply() copies the model's frames
 * to the widgets. apply() also starts the display link when the model's spring runs; tick()
 * advances the spring and stops the link once it has settled. A change to the model needs an
 * apply() after it, or the widgets keep their old places.
 */
#include "app/viewer/ui/InspectorSplitView.h"

#include "app/grid/motion/DisplayLink.h"
#include "platform/Clock.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace viewer::ui {

namespace {

using G = viewer::InspectorSplitModel;

// The divider for assistive technology: a vertical splitter whose value is
// the column's width in whole points, settable within the width range.
class AccessibleDivider final : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleDivider(InspectorResizeDivider *divider) : QAccessibleWidget(divider, QAccessible::Splitter) {}

    InspectorResizeDivider *divider() const { return static_cast<InspectorResizeDivider *>(widget()); }
    InspectorSplitView *owner() const { return divider()->owner(); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QStringLiteral("Inspector width");
        if (t == QAccessible::Help || t == QAccessible::Description)
            return QStringLiteral("Drag to resize the inspector, or use the arrow keys.");
        if (t == QAccessible::Value)
            return owner() ? QString::number(owner()->model().accessibleValue()) : QString();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Closed, the divider is both disabled and invisible; open with resizing off, it is
        // disabled only.
        s.disabled = !divider()->active();
        s.invisible = !owner() || !owner()->model().isPresented();
        return s;
    }

    QVariant currentValue() const override
    {
        return owner() ? QVariant(owner()->model().accessibleValue()) : QVariant();
    }
    void setCurrentValue(const QVariant &value) override
    {
        // Numbers only; text and anything else is ignored.
        if (!owner() || !divider()->active())
            return;
        const int type = value.metaType().id();
        if (type != QMetaType::Double && type != QMetaType::Int && type != QMetaType::LongLong &&
            type != QMetaType::Float && type != QMetaType::UInt && type != QMetaType::ULongLong)
            return;
        owner()->setPreferredWidth(value.toDouble());
    }
    QVariant maximumValue() const override
    {
        return owner() ? QVariant(owner()->model().accessibleRange().upper) : QVariant();
    }
    QVariant minimumValue() const override
    {
        return owner() ? QVariant(owner()->model().accessibleRange().lower) : QVariant();
    }
    QVariant minimumStepSize() const override { return G::keyStep; }
};

QAccessibleInterface *accessibleDividerFactory(const QString &, QObject *object)
{
    // Qt offers other objects here too; null leaves them to the other factories.
    if (auto *divider = qobject_cast<InspectorResizeDivider *>(object))
        return new AccessibleDivider(divider);
    return nullptr;
}

double eventSeconds(const QInputEvent *event)
{
    return double(event->timestamp()) / 1000.0;
}

double splitViewUptimeSeconds()
{
    return double(QDeadlineTimer::current().deadlineNSecs()) / 1e9;
}

} // namespace

InspectorResizeDivider::InspectorResizeDivider(InspectorSplitView *owner) : QWidget(owner), m_owner(owner)
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleDividerFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("inspectorDivider"));
    setAccessibleName(QStringLiteral("Inspector width"));
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::SizeHorCursor);
}

bool InspectorResizeDivider::active() const
{
    return m_owner && m_owner->model().isPresented() && m_owner->model().isEnabled();
}

void InspectorResizeDivider::paintEvent(QPaintEvent *)
{
    // One device pixel at the boundary between the detail pane and the column.
    QPainter painter(this);
    // At a ratio of 2 the line is 0.5 logical units wide, which is one device pixel.
    const double ratio = devicePixelRatioF() >= 1 ? devicePixelRatioF() : 1;
    painter.fillRect(QRectF(0, 0, 1.0 / ratio, height()), palette().color(QPalette::Mid));
}

void InspectorResizeDivider::mousePressEvent(QMouseEvent *event)
{
    if (!active() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The divider moves under the pointer during a drag, so its own coordinates would shift; the
    // split's stay put.
    const QPointF point = mapTo(m_owner, event->position());
    m_owner->beginResize(point.x(), eventSeconds(event));
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void InspectorResizeDivider::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_owner)
        return;
    const QPointF point = mapTo(m_owner, event->position());
    m_owner->resizeTo(point.x(), eventSeconds(event));
}

void InspectorResizeDivider::mouseReleaseEvent(QMouseEvent *)
{
    // A release can come without a drag, for instance after a refused press, and must not end a
    // resize that did not begin.
    if (m_owner && m_owner->model().isDragging())
        m_owner->endResize();
}

void InspectorResizeDivider::keyPressEvent(QKeyEvent *event)
{
    // Closed or disabled: the key is consumed without effect.
    if (!active())
        return;
    switch (event->key()) {
    case Qt::Key_Escape:
        m_owner->onClose();
        return;
    case Qt::Key_Left:
        m_owner->step(true);
        return;
    case Qt::Key_Right:
        m_owner->step(false);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

InspectorSplitView::InspectorSplitView(platform::Clock *clock, QWidget *parent)
    : QWidget(parent), m_clock(clock ? *clock : platform::Clock::system())
{
    setObjectName(QStringLiteral("inspectorSplit"));
    // Empty widgets fill both places until install(), so the layout code has no null to handle.
    m_detail = new QWidget(this);
    m_clip = new QWidget(this);
    m_clip->setObjectName(QStringLiteral("inspectorClip"));
    m_inspector = new QWidget(m_clip);
    m_divider = new InspectorResizeDivider(this);
    m_model.onWidthCommitted = [this](double width) { onWidthCommitted(width); };
    m_model.willBeginDirectResize = [this] { Q_EMIT willBeginDirectResize(); };
    m_link = std::make_unique<grid::motion::DisplayLink>(m_clock, [this](double now) { tick(now); });
    // Remembers where focus last was inside the detail pane, for configure() to return it there.
    // isAncestorOf() is false for the pane itself, which is the fallback anyway.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && m_detail->isAncestorOf(now))
            m_lastDetailFocus = now;
    });
}

InspectorSplitView::~InspectorSplitView()
{
    stop();
}

void InspectorSplitView::install(QWidget *detail, QWidget *inspector)
{
    // The previous widgets are destroyed at once, so neither argument may be one already installed
    // here.
    delete m_detail;
    delete m_inspector;
    m_detail = detail;
    m_inspector = inspector;
    m_detail->setParent(this);
    m_inspector->setParent(m_clip);
    // setParent() puts the new detail pane on top of its siblings and leaves it hidden. Hence the
    // raises, clip first and divider last so that it can be grabbed over both, and the show()
    // calls.
    m_clip->raise();
    m_divider->raise();
    m_detail->show();
    m_inspector->show();
    m_model.place(surroundings());
    apply();
}

InspectorSplitModel::Surroundings InspectorSplitView::surroundings() const
{
    InspectorSplitModel::Surroundings around;
    around.width = width();
    around.height = height();
    around.scale = devicePixelRatioF() >= 1 ? devicePixelRatioF() : 1;
    around.hasWindow = isVisible();
    around.live = !m_model.isDragging() && (QGuiApplication::mouseButtons() & Qt::LeftButton);
    around.uptime = splitViewUptimeSeconds();
    return around;
}

bool InspectorSplitView::springRunning() const
{
    return m_model.springRunning();
}

void InspectorSplitView::configure(bool presented, double width, bool reducedMotion, bool enabled)
{
    // Focus inside the closing column goes back to the detail pane.
    QWidget *focused = QApplication::focusWidget();
    // Decided before the model is configured, because isPresented() then still gives the old
    // state. Only a change from open to closed with focus on the divider or inside the column
    // counts.
    const bool handBack = !presented && m_model.isPresented() && focused &&
                          (focused == m_divider || m_inspector->isAncestorOf(focused));
    m_model.configure(presented, width, reducedMotion, enabled, surroundings());
    apply();
    if (handBack) {
        QPointer<QWidget> target = m_lastDetailFocus ? m_lastDetailFocus : QPointer<QWidget>(m_detail);
        QPointer<QWidget> was = focused;
        // Runs on a later turn of the event loop and checks again: if the column has reopened or
        // focus has moved on meanwhile, focus is left alone. A deleted widget makes was null,
        // which matches only when nothing has focus.
        QTimer::singleShot(0, this, [this, target, was] {
            if (m_model.isPresented() || QApplication::focusWidget() != was.data())
                return;
            if (target)
                target->setFocus(Qt::OtherFocusReason);
        });
    }
}

void InspectorSplitView::apply()
{
    const InspectorSplitModel::Frames &frames = m_model.frames();
    // toAlignedRect() grows to whole units: a left edge of 700.5 with width 299.5 becomes 700 and
    // 300, so no part of the frame is cut off.
    m_detail->setGeometry(frames.detail.toAlignedRect());
    m_clip->setGeometry(frames.clip.toAlignedRect());
    m_clip->setVisible(!frames.clipHidden);
    m_inspector->setGeometry(frames.inspector.toAlignedRect());
    // The handle straddles the boundary; its hairline is its left edge.
    m_divider->setGeometry(frames.divider.toAlignedRect());
    m_divider->setVisible(!frames.dividerHidden);
    if (m_model.springRunning() && !m_link->isRunning()) {
        // Marks the next tick as the first. A link already running keeps its time, so a
        // configure() in mid-motion does not restart the timing.
        m_lastTick = -1;
        m_link->start();
    }
    if (m_model.displayedWidth() != m_shownWidth) {
        // Stored before the signal, so a slot that leads back into apply() does not report the
        // same width twice. The initial -1 makes the first apply() report even a width of 0.
        m_shownWidth = m_model.displayedWidth();
        Q_EMIT displayedWidthChanged(m_shownWidth);
        QAccessibleValueChangeEvent event(m_divider, m_model.accessibleValue());
        QAccessible::updateAccessibility(&event);
    }
}

void InspectorSplitView::tick(double now)
{
    // The first tick has no predecessor and counts as one frame at 60 Hz, about 0.0167 s. After
    // that, a tick at 10.020 following one at 10.000 gives 0.020 s.
    const double elapsed = m_lastTick < 0 ? 1.0 / 60.0 : now - m_lastTick;
    m_lastTick = now;
    const bool running = m_model.advance(elapsed, surroundings());
    apply();
    if (!running)
        m_link->stop();
}

void InspectorSplitView::stop()
{
    if (m_link)
        m_link->stop();
}

void InspectorSplitView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manager is in use, so a new size reaches the children only through the model.
    m_model.place(surroundings());
    apply();
}

void InspectorSplitView::beginResize(double x, double time)
{
    m_model.beginResize(x, time, surroundings());
    apply();
}

void InspectorSplitView::resizeTo(double x, double time)
{
    m_model.resize(x, time, surroundings());
    apply();
}

void InspectorSplitView::endResize()
{
    m_model.endResize(surroundings());
    apply();
}

void InspectorSplitView::setPreferredWidth(double width)
{
    m_model.setPreferredWidth(width, surroundings());
    apply();
}

void InspectorSplitView::step(bool widen)
{
    m_model.step(widen, surroundings());
    apply();
}

} // namespace viewer::ui
