/*
 * Moves the viewer between grid and preview in steps: open() and close() publish a pending
 * transition, start() makes it the running one and puts the pose at its end state, and complete()
 * settles the phase. The current transition id ties these steps together, so a call with an
 * outdated id returns without effect. The rectangle and expansion last given to setRendered() let
 * an interrupted movement continue from what is on screen. The private setters signal only when a
 * value really differs.
 */
#include "app/viewer/ViewerPresentation.h"

#include <algorithm>
#include <utility>

namespace viewer {

ViewerPresentation::ViewerPresentation(QObject *parent)
    : QObject(parent)
{
}

ViewerPresentation::~ViewerPresentation() = default;

void ViewerPresentation::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void ViewerPresentation::setPendingTransition(std::optional<Transition> transition)
{
    if (m_pendingTransition == transition)
        return;
    m_pendingTransition = std::move(transition);
    Q_EMIT pendingTransitionChanged();
}

void ViewerPresentation::setRunningTransition(std::optional<Transition> transition)
{
    if (m_runningTransition == transition)
        return;
    m_runningTransition = std::move(transition);
    Q_EMIT runningTransitionChanged();
}

void ViewerPresentation::setChromeShowsPreview(bool shows)
{
    if (m_chromeShowsPreview == shows)
        return;
    m_chromeShowsPreview = shows;
    Q_EMIT chromeShowsPreviewChanged();
}

void ViewerPresentation::renewFocusRequest()
{
    // A fresh id differs from the last one, so this signals on each call, even when the phase
    // stays the same.
    m_focusRequest = QUuid::createUuid();
    Q_EMIT focusRequestChanged();
}

void ViewerPresentation::setOpenStart(std::optional<QRectF> rect)
{
    if (m_openStart == rect)
        return;
    m_openStart = rect;
    Q_EMIT openStartChanged();
}

void ViewerPresentation::setOpenExpansion(double expansion)
{
    if (m_openExpansion == expansion)
        return;
    m_openExpansion = expansion;
    Q_EMIT openExpansionChanged();
}

void ViewerPresentation::setCloseStart(std::optional<QRectF> rect)
{
    if (m_closeStart == rect)
        return;
    m_closeStart = rect;
    Q_EMIT closeStartChanged();
}

void ViewerPresentation::setCloseExpansion(double expansion)
{
    if (m_closeExpansion == expansion)
        return;
    m_closeExpansion = expansion;
    Q_EMIT closeExpansionChanged();
}

void ViewerPresentation::setRendered(const QRectF &rect, double expansion)
{
    m_renderedRect = rect;
    m_renderedExpansion = expansion;
}

void ViewerPresentation::expansionFromRendered()
{
    // While a movement runs, start() has already put the pose at the end state, so the drawn
    // expansion is copied back. An opening cut off half way has pose 1 but rendered 0.5, and
    // becomes 0.5 here.
    if (m_phase == Phase::opening || m_phase == Phase::closing)
        m_motion.setExpansion(m_renderedExpansion);
}

void ViewerPresentation::prepareTransition(bool preview, bool reducedMotion, bool fadeOnly)
{
    m_motion.clearSettlement();
    Transition transition;
    transition.id = QUuid::createUuid();
    transition.preview = preview;
    // Reduced motion wins over a fade: the duration is 0 and fadeOnly is cleared below.
    transition.duration = reducedMotion ? 0.0 : (fadeOnly ? fadeDuration : transitionDuration);
    transition.reducedMotion = reducedMotion;
    transition.fadeOnly = fadeOnly && !reducedMotion;
    m_transitionID = transition.id;
    // The id is set and the running transition cleared before the pending one is published,
    // because a listener may call start() from within that signal. Clearing afterwards would wipe
    // the transition just started.
    setRunningTransition(std::nullopt);
    setPendingTransition(transition);
    m_dismissal = {}; // an earlier dismissal is dropped unrun
}

void ViewerPresentation::cancelTransition()
{
    setPendingTransition(std::nullopt);
    setRunningTransition(std::nullopt);
    // Without a current id, a late complete() for the cancelled transition returns early.
    m_transitionID.reset();
    m_dismissal = {};
}

void ViewerPresentation::open(bool reducedMotion)
{
    const Phase from = m_phase;
    expansionFromRendered();
    if (from == Phase::grid) {
        m_motion.reset();
        m_motion.setExpansion(0);
        m_renderedExpansion = 0;
        m_renderedRect.reset();
    }
    // Only an interrupted closing passes on its drawn rectangle; other openings grow from the
    // thumbnail. A closing cut off at 0.4 reopens with a start expansion of 0.4.
    setOpenStart(from == Phase::closing ? m_renderedRect : std::nullopt);
    setOpenExpansion(m_motion.pose().expansion);
    setCloseStart(std::nullopt);
    setPhase(Phase::opening);
    renewFocusRequest();
    prepareTransition(true, reducedMotion, false);
}

void ViewerPresentation::close(bool reducedMotion, bool fadeOnly, std::function<void()> completion)
{
    expansionFromRendered();
    setPhase(Phase::closing);
    // Must follow setPhase(), since it acts only while closing, and precede prepareTransition(),
    // since a start from there sets the pose's expansion to 0.
    rebaseReturn();
    prepareTransition(false, reducedMotion, fadeOnly);
    // Stored last because prepareTransition() empties m_dismissal.
    m_dismissal = std::move(completion);
}

void ViewerPresentation::start(Transition transition)
{
    if (!m_pendingTransition || m_pendingTransition->id != transition.id)
        return;
    setPendingTransition(std::nullopt);
    setRunningTransition(transition);
    setChromeShowsPreview(transition.preview);
    // The model jumps to the end state; the canvas animates from the screen.
    ViewerInteraction::Pose pose = ViewerInteraction::Pose::rest();
    pose.expansion = transition.preview ? 1 : 0;
    m_motion.setPose(pose);
}

void ViewerPresentation::complete(Transition transition)
{
    if (!m_transitionID || *m_transitionID != transition.id)
        return;
    m_transitionID.reset();
    setRunningTransition(std::nullopt);
    setPhase(transition.preview ? Phase::preview : Phase::grid);
    // Taken out before the call, so it runs once and a close() made from inside it can store its
    // own action.
    std::function<void()> dismissal = std::exchange(m_dismissal, {});
    if (dismissal)
        dismissal();
}

void ViewerPresentation::beginInteraction()
{
    // Has to come before the phase changes, as it does nothing in the preview phase. The gesture
    // then begins at the expansion on screen.
    expansionFromRendered();
    cancelTransition();
    m_motion.clearSettlement();
    setCloseStart(std::nullopt);
    setOpenStart(std::nullopt);
    setPhase(Phase::preview);
    setChromeShowsPreview(true);
}

void ViewerPresentation::rebaseReturn()
{
    if (m_phase != Phase::closing)
        return;
    setCloseStart(m_renderedRect);
    // The floor keeps imageRect() from dividing by zero when the image has already shrunk to the
    // thumbnail.
    setCloseExpansion(std::max(m_motion.pose().expansion, 0.0001));
}

void ViewerPresentation::reduceActiveTransition()
{
    const std::optional<Transition> active = m_pendingTransition ? m_pendingTransition : m_runningTransition;
    if (!active || active->reducedMotion)
        return;
    // Held aside because prepareTransition() empties m_dismissal; the replacement transition has a
    // new id but keeps the same closing action.
    std::function<void()> dismissal = std::exchange(m_dismissal, {});
    const bool wasRunning = !m_pendingTransition && m_runningTransition;
    prepareTransition(active->preview, true, false);
    m_dismissal = std::move(dismissal);
    if (wasRunning)
        start(*m_pendingTransition);
}

void ViewerPresentation::deactivate()
{
    // A waiting closing action is dropped here without being run.
    cancelTransition();
    m_motion.clearSettlement();
    setPhase(Phase::grid);
    setChromeShowsPreview(false);
}

} // namespace viewer
