/*
 * Scrolls to a settings row, marks it with a fill and an outline, holds them and fades them out. A
 * request runs through start, show and fadeOut, linked by timers, or by an event filter while the
 * row has no size yet. Each step carries the generation it began with, and cancel raises
 * m_generation, so callbacks left over from an earlier request do nothing. The two highlight
 * widgets are children of the row's parent and not of the reveal object, so either side may go
 * first; QPointers keep track of them.
 */
#include "app/settings/ui/SettingsReveal.h"

#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/KitMotion.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/KitPainting.h"

#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

namespace settings::ui {

// Visibility is tested relative to the window, so a row in a window not yet shown can pass, while
// one inside a collapsed group does not. Null gives false.
bool laidOut(const QWidget *row)
{
    return row && row->width() > 0 && row->height() > 0 && row->isVisibleTo(row->window());
}

// The outline.

SettingsRevealHighlight::SettingsRevealHighlight(QWidget *target, Layer layer, bool increasedContrast)
    : QWidget(target->parentWidget())
    , m_target(target)
    , m_layer(layer)
    , m_increasedContrast(increasedContrast)
{
    setObjectName(layer == Layer::fill ? QStringLiteral("settings.reveal.fill") : QStringLiteral("settings.reveal"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    kit::setAccessibilityHidden(this, true);
    // The highlight is a sibling of the target, so no layout moves it; it watches the target's
    // events to keep up.
    target->installEventFilter(this);
    follow();
    show();
    if (layer == Layer::fill)
        stackUnder(target);
    else
        raise();
}

void SettingsRevealHighlight::setOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

bool SettingsRevealHighlight::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        follow();
    // The event is passed on, so the target still handles its own move or resize.
    return QWidget::eventFilter(watched, event);
}

void SettingsRevealHighlight::follow()
{
    if (!m_target)
        return;
    // Both geometries are in the shared parent's coordinates. A 100 by 30 row at (10, 20) gets a
    // highlight of 108 by 38 at (6, 16).
    setGeometry(m_target->geometry().adjusted(-outset, -outset, outset, outset));
}

void SettingsRevealHighlight::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = kit::kitColors(this).accent;
    const QRectF area = QRectF(rect());
    const kit::KitShape shape = kit::KitShape::roundedRectangle(radius);
    // Multiplies with the alpha of the colours below, so fading needs no change to either of them.
    painter.setOpacity(m_opacity);
    if (m_layer == Layer::fill)
        kit::fillShape(painter, shape, area, kit::withOpacity(accent, fillOpacity(m_increasedContrast)));
    else
        kit::strokeShapeInside(painter, shape, area, kit::withOpacity(accent, 0.85), 2);
}

// The reveal.

SettingsReveal::SettingsReveal(QObject *parent)
    : QObject(parent)
    , m_reduceMotion([] { return kit::DesktopAppearance::shared().reduceMotion(); })
{
}

SettingsReveal::~SettingsReveal()
{
    removeHighlight();
}

void SettingsReveal::removeHighlight()
{
    // A highlight that went away with its page has already cleared its QPointer, and deleting null
    // does nothing.
    delete m_highlight;
    delete m_fill;
}

void SettingsReveal::setTimings(int holdMs, int fadeMs)
{
    m_holdMs = holdMs;
    m_fadeMs = fadeMs;
}

void SettingsReveal::cancel()
{
    // Raised first, so a pending timer or the end of the fade stopped below finds an old
    // generation and returns. A cancelled reveal therefore does not emit finished.
    ++m_generation;
    m_request.reset();
    if (m_waitingFor)
        m_waitingFor->removeEventFilter(this);
    m_waitingFor = nullptr;
    m_waitingScroll = nullptr;
    if (m_fade)
        m_fade->stop();
    removeHighlight();
}

void SettingsReveal::reveal(QWidget *page, QScrollArea *scroll, const SettingsSearchRequest &request)
{
    cancel();
    m_request = request;
    // Emitted before the lookup, so that a slot can still open or create the row.
    Q_EMIT revealing(request);
    QWidget *target = page ? page->findChild<QWidget *>(request.targetID) : nullptr;
    if (!target)
        return;
    start(target, scroll, request, m_generation);
}

void SettingsReveal::highlight(QWidget *target, const SettingsSearchRequest &request)
{
    cancel();
    m_request = request;
    if (target)
        start(target, nullptr, request, m_generation);
}

void SettingsReveal::start(QWidget *target, QScrollArea *scroll, const SettingsSearchRequest &request,
                           quint64 generation)
{
    // A row without a size can be neither centred nor outlined, so the reveal is parked here until
    // eventFilter sees it laid out.
    if (!laidOut(target)) {
        // Revealed as soon as it gets a size, while the request holds.
        m_waitingFor = target;
        m_waitingScroll = scroll;
        target->installEventFilter(this);
        return;
    }
    // After the current update and layout.
    QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(target), scroll = QPointer<QScrollArea>(scroll),
                                 request, generation] {
        if (generation != m_generation || !target)
            return;
        show(target, scroll, request, generation);
    });
}

bool SettingsReveal::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_waitingFor && (event->type() == QEvent::Resize || event->type() == QEvent::Show)
        && laidOut(m_waitingFor) && m_request) {
        QWidget *target = m_waitingFor;
        // Stops waiting before start is called, because start may begin a new wait, and so that
        // later resizes do not reveal the row again.
        target->removeEventFilter(this);
        m_waitingFor = nullptr;
        start(target, m_waitingScroll, *m_request, m_generation);
    }
    return QObject::eventFilter(watched, event);
}

void SettingsReveal::show(QWidget *target, QScrollArea *scroll, const SettingsSearchRequest &request,
                          quint64 generation)
{
    if (scroll && scroll->widget()) {
        // Centred, without animation.
        const QPoint inContent = target->mapTo(scroll->widget(), QPoint(0, target->height() / 2));
        QScrollBar *bar = scroll->verticalScrollBar();
        // Puts the row's middle at the viewport's middle. With the row at 900 and a viewport 400
        // high that is 700, held to the bar's range, so rows near either end are shown off centre.
        bar->setValue(std::clamp(inContent.y() - scroll->viewport()->height() / 2, bar->minimum(), bar->maximum()));
    }
    const bool contrast = kit::DesktopAppearance::shared().increasedContrast();
    m_fill = new SettingsRevealHighlight(target, SettingsRevealHighlight::Layer::fill, contrast);
    m_highlight = new SettingsRevealHighlight(target, SettingsRevealHighlight::Layer::outline, contrast);
    kit::announce(target, request.title);
    Q_EMIT announced(request.title);
    QTimer::singleShot(m_holdMs, this, [this, generation] { fadeOut(generation); });
}

void SettingsReveal::fadeOut(quint64 generation)
{
    // The hold may end after a newer request, or after the page took its highlight along.
    if (generation != m_generation || !m_highlight)
        return;
    const auto done = [this, generation] {
        if (generation != m_generation)
            return;
        removeHighlight();
        Q_EMIT finished();
    };
    // Asked when the fade is due and not at the start, so a change during the hold still counts.
    if (m_reduceMotion() || m_fadeMs <= 0) {
        done();
        return;
    }
    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    m_fade->setDuration(m_fadeMs);
    m_fade->setEasingCurve(kit::easeOut());
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // Both layers get the same value and fade as one; either may have been deleted meanwhile.
        for (SettingsRevealHighlight *layer : {m_fill.data(), m_highlight.data()})
            if (layer)
                layer->setOpacity(value.toDouble());
    });
    connect(m_fade, &QVariantAnimation::finished, this, done);
    // The animation deletes itself when it stops, and m_fade then becomes null.
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace settings::ui
