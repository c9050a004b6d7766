/*
 * Keeps the floating bar in step with the session, the preferences and the presentation. Their
 * change signals lead to refresh(), which rewrites texts, icons and the zoom control from the
 * current values and ends in place() for the geometry. Zoom edits travel the other way:
 * zoomEdited() writes to the preferences for the grid or to the session for an inspected frame.
 * place() also runs by itself when the parent resizes or the compact mode changes; it starts the
 * lift animation, sets the mask and reports a new height.
 */
#include "app/viewer/ui/ViewerDock.h"

#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/viewer/ViewerDockLayout.h"
#include "app/window/WebLink.h"
#include "app/window/ui/ZoomControl.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QRegion>

#include <cmath>
#include <QToolButton>
#include <QVariantAnimation>

namespace viewer::ui {

namespace {

constexpr int sideMargin = 20;

// A frame with its bottom third filled: the filmstrip.
QIcon filmstripIcon(const QColor &colour)
{
    // 40 device pixels at a ratio of 2 give a 20-point canvas, which matches the button's icon
    // size. The coordinates below are in points, so the frame spans 2.5 to 17.5 across.
    QPixmap pixmap(QSize(40, 40));
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.5));
    const QRectF frame(2.5, 3.5, 15, 13);
    painter.drawRoundedRect(frame, 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(4.5, 11.5, 11, 3), 1, 1);
    return QIcon(pixmap);
}

} // namespace

ViewerDock::ViewerDock(library::LibrarySession &session, ViewerPresentation &presentation,
                       preferences::Preferences &preferences, QWidget *parent)
    : QWidget(parent), m_session(session), m_presentation(presentation), m_preferences(preferences)
{
    setObjectName(QStringLiteral("viewerDock"));
    m_inspecting = presentation.chromeShowsPreview();
    // Rising above the filmstrip and sinking back: 0.3 s ease-out.
    m_rise = new QVariantAnimation(this);
    m_rise->setDuration(300);
    m_rise->setEasingCurve(QEasingCurve::OutCubic);
    // The animation drives only y. The x position and the size stay with place(), which may change
    // them while the bar is moving.
    connect(m_rise, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { move(x(), value.toInt()); });

    m_primary = new QPushButton(this);
    m_primary->setObjectName(QStringLiteral("dockPrimaryAction"));
    m_primary->setFocusPolicy(Qt::NoFocus);
    m_primary->setMinimumHeight(36);
    connect(m_primary, &QPushButton::clicked, this, [this] {
        // interactionEnabled() is asked at click time and not reflected in the button's look, so a
        // click during a pause in interaction simply does nothing.
        if (!interactionEnabled())
            return;
        if (!m_inspecting) {
            capture();
            return;
        }
        // The active frame is read again here, because the button's enabled state dates from the
        // last refresh().
        const std::optional<model::FrameItem> frame = m_session.activeFrame();
        if (frame && window::isOpenableWebURL(frame->sourcePlaybackURL()))
            onAction(window::FrameShortcut::openSource);
    });

    m_zoomGroup = new QWidget(this);
    auto *row = new QHBoxLayout(m_zoomGroup);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(dock::gap));
    m_filmstrip = new QToolButton(m_zoomGroup);
    m_filmstrip->setObjectName(QStringLiteral("dockFilmstrip"));
    m_filmstrip->setFocusPolicy(Qt::NoFocus);
    m_filmstrip->setAutoRaise(false);
    m_filmstrip->setFixedSize(36, 36);
    m_filmstrip->setIconSize(QSize(20, 20));
    connect(m_filmstrip, &QToolButton::clicked, this, [this] {
        using Phase = ViewerPresentation::Phase;
        // The toggle is ignored while the preview opens or closes, even though the button can
        // already be visible then.
        const Phase phase = m_presentation.phase();
        if (interactionEnabled() && phase != Phase::opening && phase != Phase::closing
            && m_presentation.chromeShowsPreview())
            onAction(window::FrameShortcut::filmstrip);
    });
    m_zoom = new window::ui::ZoomControl(window::ui::ZoomContext::library(), false, m_zoomGroup);
    m_zoom->setObjectName(QStringLiteral("dockZoom"));
    connect(m_zoom, &window::ui::ZoomControl::valueEdited, this, &ViewerDock::zoomEdited);
    row->addWidget(m_filmstrip);
    row->addWidget(m_zoom);

    using Session = library::LibrarySession;
    // The braced list deduces a single type, so a signal with a different signature needs its own
    // connect, as for the preferences below.
    for (auto signal : {&Session::imageZoomChanged, &Session::fittedImageScaleChanged, &Session::previewIDChanged,
                        &Session::focusedIDChanged, &Session::snapshotChanged, &Session::provisionalGridZoomChanged})
        connect(&session, signal, this, &ViewerDock::refresh);
    connect(&preferences, &preferences::Preferences::gridZoomChanged, this, &ViewerDock::refresh);
    connect(&preferences, &preferences::Preferences::filmstripVisibleChanged, this, &ViewerDock::refresh);
    connect(&presentation, &ViewerPresentation::chromeShowsPreviewChanged, this, [this] {
        m_inspecting = m_presentation.chromeShowsPreview();
        refresh();
    });
    connect(&presentation, &ViewerPresentation::phaseChanged, this, &ViewerDock::refresh);
    // place() works from the parent's size, and a child gets no event of its own when the parent
    // resizes.
    if (parent)
        parent->installEventFilter(this);
    // This first pass reports the height to the empty default callback, since an owner can set
    // onHeightChange only after construction; contentHeight() holds the value for it.
    refresh();
}

void ViewerDock::setShortcuts(const shortcuts::ShortcutStore *store)
{
    // The pointer is kept and not owned. While it is null, the tooltips show their text without a
    // shortcut.
    m_shortcuts = store;
    m_zoom->setShortcuts(store);
    refresh();
}

void ViewerDock::setCompact(bool compact)
{
    m_zoom->setCompact(compact);
    place();
}

void ViewerDock::zoomEdited(double value)
{
    // m_inspecting is a copy updated by signal, so it is passed along with the presentation's own
    // current answer. A refused edit must still refresh, or the control would keep showing a value
    // that was not stored.
    if (!dock::acceptsZoomWrite(interactionEnabled(), m_presentation.phase(), m_inspecting,
                                m_presentation.chromeShowsPreview())) {
        refresh(); // the control shows the value that holds
        return;
    }
    if (!m_inspecting) {
        m_preferences.setGridZoom(value);
        return;
    }
    // Zero stands for fit. With a zoom of 2, an edit to 0 makes a fit request and writes 0; with a
    // zoom already at 0 it makes only the request. Any other value is written only if it differs.
    if (value == 0) {
        // Fit again even when the zoom already reads 0, so the canvas animates back.
        m_session.setFitRequest(QUuid::createUuid());
        if (m_session.imageZoom() != 0)
            m_session.setImageZoom(0);
    } else if (m_session.imageZoom() != value) {
        m_session.setImageZoom(value);
    }
}

void ViewerDock::refresh()
{
    const auto hint = [this](preferences::ShortcutCommand command, const QString &text) {
        return m_shortcuts ? m_shortcuts->hint(command, text) : text;
    };
    if (m_inspecting) {
        const std::optional<model::FrameItem> frame = m_session.activeFrame();
        const bool source = frame && window::isOpenableWebURL(frame->sourcePlaybackURL());
        m_primary->setText(tr("Open Source"));
        m_primary->setDefault(false);
        m_primary->setEnabled(source);
        m_primary->setToolTip(source ? hint(preferences::ShortcutCommand::source, tr("Open Source"))
                                     : tr("No source link saved"));
    } else {
        m_primary->setText(tr("Capture"));
        m_primary->setDefault(true);
        m_primary->setEnabled(true);
        m_primary->setToolTip(hint(preferences::ShortcutCommand::capture, tr("Capture frame")));
    }
    const bool strip = m_preferences.filmstripVisible();
    const QString stripText = strip ? tr("Hide filmstrip") : tr("Show filmstrip");
    // A hidden widget takes no room in the row, so this has to happen before place() measures the
    // group.
    m_filmstrip->setVisible(m_inspecting);
    m_filmstrip->setToolTip(hint(preferences::ShortcutCommand::filmstrip, stripText));
    m_filmstrip->setAccessibleName(stripText);
    m_filmstrip->setIcon(filmstripIcon(strip ? palette().color(QPalette::Highlight)
                                             : palette().color(QPalette::PlaceholderText)));
    m_zoom->setContext(m_inspecting ? window::ui::ZoomContext::image(m_session.fittedImageScale())
                                    : window::ui::ZoomContext::library());
    m_zoom->setValue(dock::zoomShown(m_inspecting, m_session.imageZoom(), m_session.provisionalGridZoom(),
                                     m_preferences.gridZoom()));
    // Last, because the texts and the visibility set above change the size hints that place()
    // reads.
    place();
}

void ViewerDock::place()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    // The primary button gets at least 120 by 36 points, so a hint of 96 by 30 becomes 120 by 36
    // and a longer translation still widens it.
    const QSizeF primary = m_primary->sizeHint().expandedTo(QSize(120, 36));
    m_zoomGroup->adjustSize();
    const QSizeF zoom = m_zoomGroup->sizeHint();
    // Never below 1: a parent 600 wide leaves 560, while one 30 wide would give -10.
    const double width = std::max(host->width() - 2 * sideMargin, 1);
    const QSizeF size = dock::arrangementSize(width, primary, zoom);
    const double lift = m_preferences.filmstripVisible() && m_inspecting ? dock::filmstripLift : 0;
    const int y = int(host->height() - dock::bottomPadding - size.height() - lift);
    // Only a changed lift animates. The first placement has no earlier lift to compare with, and a
    // hidden bar or reduced motion does not start an animation.
    const bool rises = m_lift && *m_lift != lift && !m_reducedMotion && isVisible();
    m_lift = lift;
    if (rises) {
        m_rise->stop();
        // Starting from the present y lets a toggle in mid-flight turn the bar round without a
        // jump.
        m_rise->setStartValue(geometry().y());
        m_rise->setEndValue(y);
        setGeometry(sideMargin, geometry().y(), int(width), int(std::ceil(size.height())));
        m_rise->start();
    } else if (m_rise->state() == QAbstractAnimation::Running) {
        // A parent resize during the animation moves only its end, so the bar lands at the new
        // bottom edge while y carries on from where it is.
        m_rise->setEndValue(y);
        setGeometry(sideMargin, geometry().y(), int(width), int(std::ceil(size.height())));
    } else {
        setGeometry(sideMargin, y, int(width), int(std::ceil(size.height())));
    }
    const dock::Placement placement = dock::arrange(QRectF(QPointF(0, 0), size), primary, zoom);
    // The dock itself has no layout; both groups are placed by hand in its own coordinates.
    m_primary->setGeometry(placement.primary.toRect());
    m_zoomGroup->setGeometry(placement.zoom.toRect());
    // The pointer reaches the grid or the viewer between the controls.
    setMask(QRegion(placement.primary.toRect()) | QRegion(placement.zoom.toRect()));
    raise();
    if (size.height() != m_contentHeight) {
        // Stored before the call, so a callback that leads back into place() finds the height
        // unchanged and does not report it again.
        m_contentHeight = size.height();
        onHeightChange(m_contentHeight);
    }
}

bool ViewerDock::eventFilter(QObject *watched, QEvent *event)
{
    // The filter only watches: the event goes on to the parent as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace viewer::ui
