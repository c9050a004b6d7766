#pragma once

#include "app/viewer/ui/InspectorColumn.h"
#include "app/viewer/ui/InspectorSplitView.h"
#include "app/window/InspectorColumnHost.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace library {
class LibrarySession;
}
namespace platform {
class Clock;
}
namespace shortcuts {
class ShortcutStore;
}

namespace viewer::ui {

// Hosts the window's detail pane and the inspector column in the resizable
// split. The window's state reaches the split at most once per turn of the
// event loop, always the latest; the committed width goes back to the window.
class InspectorHosting final : public QObject, public window::InspectorColumnHost
{
    Q_OBJECT

public:
    InspectorHosting(library::LibrarySession &session, platform::Clock *clock = nullptr, QObject *parent = nullptr);
    ~InspectorHosting() override;

    QWidget *wrap(QWidget *detail) override;
    void configure(bool presented, double width, bool reducedMotion, bool enabled) override;

    InspectorSplitView *split() const { return m_split; }
    InspectorColumn *column() const { return m_column; }
    std::function<const shortcuts::ShortcutStore *()> shortcuts = [] { return nullptr; };
    bool configurationScheduled() const { return m_scheduled; }
    // No configuration reaches the split afterwards, and its spring stops.
    void stop();

private:
    struct Configuration
    {
        bool presented = false;
        double width = 0;
        bool reducedMotion = false;
        bool enabled = true;
    };

    library::LibrarySession &m_session;
    platform::Clock *m_clock;
    QPointer<InspectorSplitView> m_split;
    QPointer<InspectorColumn> m_column;
    std::optional<Configuration> m_pending;
    bool m_scheduled = false;
    bool m_active = true;
};

} // namespace viewer::ui
