/*
 * Builds the split with the detail pane and a new inspector column in it, and carries state down
 * and requests up between them and the window. Window state goes through configure(), which stores
 * it and applies it from a zero-delay timer. Committed widths and close requests come back through
 * the callbacks set in wrap(). After stop(), which the destructor also calls, a timer still
 * waiting does nothing.
 */
#include "app/viewer/ui/InspectorHosting.h"

#include "app/viewer/ui/InspectorColumn.h"
#include "app/viewer/ui/InspectorSplitView.h"

#include <QTimer>

namespace viewer::ui {

InspectorHosting::InspectorHosting(library::LibrarySession &session, platform::Clock *clock, QObject *parent)
    : QObject(parent), m_session(session), m_clock(clock)
{
}

InspectorHosting::~InspectorHosting()
{
    stop();
}

QWidget *InspectorHosting::wrap(QWidget *detail)
{
    auto *split = new InspectorSplitView(m_clock);
    auto *column = new InspectorColumn(m_session, [this] { closeRequested(); });
    // Looked up at each call, so a store provider assigned after wrap() is still used.
    column->shortcuts = [this] { return shortcuts ? shortcuts() : nullptr; };
    split->install(detail, column);
    split->onWidthCommitted = [this](double width) { widthCommitted(width); };
    split->onClose = [this] { closeRequested(); };
    m_split = split;
    m_column = column;
    return split;
}


void InspectorHosting::configure(bool presented, double width, bool reducedMotion, bool enabled)
{
    // Overwritten even when a timer is waiting: three calls in one turn lead to one application,
    // with the third call's values.
    m_pending = Configuration{presented, width, reducedMotion, enabled};
    if (m_scheduled || !m_active)
        return;
    m_scheduled = true;
    QPointer<InspectorHosting> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_active)
            return;
        self->m_scheduled = false;
        const std::optional<Configuration> pending = std::exchange(self->m_pending, std::nullopt);
        if (!pending || !self->m_split)
            return;
        // File facts are read only while the column is shown.
        if (self->m_column) {
            self->m_column->setReducedMotion(pending->reducedMotion);
            self->m_column->setMetadataActive(pending->presented);
        }
        self->m_split->configure(pending->presented, pending->width, pending->reducedMotion, pending->enabled);
    });
}

void InspectorHosting::stop()
{
    m_active = false;
    m_pending.reset();
    if (m_split)
        m_split->stop();
}

} // namespace viewer::ui
