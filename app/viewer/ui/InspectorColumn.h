#pragma once

#include "app/viewer/InspectorFacts.h"
#include "app/viewer/ui/FrameInfoPanel.h"
#include "app/viewer/ui/InspectorSummaryView.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace library {
class LibrarySession;
}
namespace shortcuts {
class ShortcutStore;
}

namespace viewer::ui {

// The inspector column's content: one frame's info panel while the user's
// action concerns exactly one frame (the preview, or a one-frame selection),
// otherwise the summary of the selection or of the folder view.
class InspectorColumn : public QWidget
{
    Q_OBJECT

public:
    InspectorColumn(library::LibrarySession &session, std::function<void()> onClose, QWidget *parent = nullptr);

    InspectorContent::ContentID contentID() const { return m_contentID; }
    FrameInfoPanel *infoPanel() const { return m_info; }
    InspectorSummaryView *summary() const { return m_summary; }

    // Whether the column is shown: file facts are read only then.
    void setMetadataActive(bool active);
    bool metadataActive() const { return m_active; }
    void setReducedMotion(bool reduced);
    // The store that words the "Open Source" tool tip, read when shown.
    std::function<const shortcuts::ShortcutStore *()> shortcuts = [] { return nullptr; };

    // Re-reads the session (queued after its changes).
    void refresh();

private:
    void queueRefresh();

    library::LibrarySession &m_session;
    std::function<void()> m_onClose;
    InspectorContent::ContentID m_contentID = InspectorContent::ContentID::summary;
    QPointer<FrameInfoPanel> m_info;
    QPointer<InspectorSummaryView> m_summary;
    // Until the window shows the column.
    bool m_active = false;
    bool m_reducedMotion = false;
    bool m_queued = false;
    bool m_stale = false;
};

} // namespace viewer::ui
