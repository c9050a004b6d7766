#pragma once

#include "app/grid/ui/NativeLibraryGrid.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;

namespace library {
class LibrarySession;
}
namespace preferences {
class Preferences;
}

namespace window::ui {

class ContentUnavailableView;

// The grid in the detail pane, and over it what the user sees while the
// current view has no frames: a progress line while folders are being read,
// otherwise the empty state chosen by search, filters and destination.
class LibraryGridHost : public QWidget
{
    Q_OBJECT

public:
    enum class Overlay { none, progress, emptyState };

    LibraryGridHost(library::LibrarySession &session, preferences::Preferences *preferences,
                    grid::ui::GridServices services = {}, QWidget *parent = nullptr);

    grid::ui::NativeLibraryGrid *grid() const { return m_grid; }
    Overlay overlay() const { return m_overlay; }
    ContentUnavailableView *emptyState() const { return m_empty; }
    QWidget *progress() const { return m_progress; }

    // Asked when Escape is pressed in the grid; true means handled.
    std::function<bool()> onEscape = [] { return false; };
    // The grid gained (true) or lost (false) the keyboard focus.
    std::function<void(bool)> onKeyboardFocus = [](bool) {};

    void refresh();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    library::LibrarySession &m_session;
    grid::ui::NativeLibraryGrid *m_grid;
    QWidget *m_progress;
    ContentUnavailableView *m_empty;
    Overlay m_overlay = Overlay::none;
    bool m_contentPainted = false;
};

} // namespace window::ui
