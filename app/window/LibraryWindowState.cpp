/*
 * Keeps the view state that belongs to one window and emits a signal when a value changes. Whether
 * the sidebar shows combines a stored preference with a temporary automatic hide, so a preview can
 * hide it without touching the preference. Sidebar and preview changes stamp the motion context
 * first and alter the values afterwards, so code reacting to a change finds the reason already in
 * place.
 */
#include "app/window/LibraryWindowState.h"

#include "app/preferences/Preferences.h"

#include <chrono>

namespace window {

namespace {

// Seconds of system uptime (the monotonic clock).
double monotonicSeconds()
{
    // The steady clock never jumps back when the wall clock is set, but its start is arbitrary, so
    // a value makes sense only next to others from the same clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr double sidebarMotionSeconds = 0.65;

} // namespace

// An empty uptime falls back to the monotonic clock. A supplied one must count in seconds, as the
// deadline adds seconds to it.
LibraryWindowState::LibraryWindowState(preferences::Preferences &preferences, std::function<double()> uptime,
                                       QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_uptime(uptime ? std::move(uptime) : std::function<double()>(monotonicSeconds))
{
}

// An equal value returns early without a signal, which also ends loops where a slot writes the
// same value back. The member is assigned before the signal, so slots read the new value.
#define WINDOW_STATE_SETTER(name, member, signal)                                                                      \
    void LibraryWindowState::name(bool value)                                                                          \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        Q_EMIT signal();                                                                                               \
    }

WINDOW_STATE_SETTER(setAutomaticallyHidden, m_automaticallyHidden, automaticallyHiddenChanged)
WINDOW_STATE_SETTER(setInfoPresented, m_infoPresented, infoPresentedChanged)
WINDOW_STATE_SETTER(setChoosingMoveDestination, m_choosingMoveDestination, choosingMoveDestinationChanged)
WINDOW_STATE_SETTER(setPreparingShare, m_preparingShare, preparingShareChanged)
WINDOW_STATE_SETTER(setSearchPresented, m_searchPresented, searchPresentedChanged)
#undef WINDOW_STATE_SETTER

void LibraryWindowState::setShareURLs(const std::optional<UrlList> &value)
{
    // No list and an empty list compare as different, so going from one to the other still emits.
    if (m_shareURLs == value)
        return;
    m_shareURLs = value;
    Q_EMIT shareURLsChanged();
}

void LibraryWindowState::requestSearchActivation()
{
    // The new UUID marks each request as distinct, and the signal is sent even when search is
    // already open.
    m_searchActivation = QUuid::createUuid();
    Q_EMIT searchActivationChanged();
}

bool LibraryWindowState::sidebarShown() const
{
    return m_preferences.sidebarVisible() && !m_automaticallyHidden;
}

// At an uptime of 100 the deadline is 100.65; with reduced motion it is 0 instead of a time ahead.
double LibraryWindowState::sidebarDeadline(bool reducedMotion) const
{
    return reducedMotion ? 0 : m_uptime() + sidebarMotionSeconds;
}

// Target, stamp and animation signal precede the preference, so listeners to the preference see
// them ready. The automatic hide is dropped last, or it would keep a sidebar hidden that was just
// asked for.
void LibraryWindowState::setSidebarVisible(bool visible, bool reducedMotion)
{
    m_motion.sidebarTargetVisible = visible;
    m_motion.stamp(model::LibraryMotionContext::Reason::sidebarToggle, sidebarDeadline(reducedMotion));
    Q_EMIT sidebarAnimation(!reducedMotion);
    m_preferences.setSidebarVisible(visible);
    setAutomaticallyHidden(false);
}

// With the preference on and the sidebar automatically hidden, a hide request returns early, so
// the temporary hide is not written into the preference. A show request in that state goes on and
// lifts the hide.
void LibraryWindowState::requestColumns(bool hide, bool reducedMotion)
{
    // A request that matches what is shown changes nothing.
    if ((m_preferences.sidebarVisible() && hide == m_automaticallyHidden) || (!m_preferences.sidebarVisible() && hide))
        return;
    m_motion.sidebarTargetVisible = !hide;
    m_motion.stamp(model::LibraryMotionContext::Reason::sidebarToggle, sidebarDeadline(reducedMotion));
    m_preferences.setSidebarVisible(!hide);
    setAutomaticallyHidden(false);
}

// Only opening or closing the preview moves the sidebar; with before and after equal, just the
// stamp is made.
void LibraryWindowState::previewChanged(bool before, bool after)
{
    m_motion.stamp(model::LibraryMotionContext::Reason::preview);
    if (before && !after) {
        setAutomaticallyHidden(false);
    } else if (!before && after) {
        setAutomaticallyHidden(m_preferences.hideSidebar() && m_preferences.sidebarVisible());
        setSearchPresented(false);
    }
}

void LibraryWindowState::prepareClose()
{
    m_motion.stamp(model::LibraryMotionContext::Reason::preview);
    // If previewChanged reports the close afterwards, it sets the same value and emits nothing
    // more.
    setAutomaticallyHidden(false);
}

void LibraryWindowState::reducedMotionChanged(bool reducedMotion)
{
    // Only turning reduced motion on replaces the stamp; turning it off leaves the context as it
    // was.
    if (reducedMotion)
        m_motion.stamp(model::LibraryMotionContext::Reason::directResize);
}

} // namespace window
