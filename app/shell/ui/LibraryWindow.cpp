/*
 * Builds the main window in one of two shapes, settled in the constructor: with a session, a
 * content root with toolbar, viewer, undo manager and frame actions; without one, two centred
 * labels. In the second shape the pointers to those parts stay null, so methods that read the
 * content test it first. The frame action wiring is made before the content and has to outlive it,
 * which the destructor sees to.
 */
#include "app/shell/ui/LibraryWindow.h"

#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/updates/ui/UpdatePresentationRoute.h"
#include "platform/Clock.h"
#include "app/shell/ui/ViewerStage.h"
#include "app/shell/ui/FrameActionWiring.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"
#include "app/viewer/FrameMoveFolderPicker.h"
#include "app/viewer/ui/FrameMenuWidget.h"
#include "app/viewer/ui/InspectionView.h"
#include "app/window/ui/LibraryDetailPane.h"
#include "app/window/ui/LibraryGridHost.h"
#include "app/window/ui/LibraryToolbar.h"
#include "app/window/ui/LibraryWindowRoot.h"

#include <QLabel>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace shell {

LibraryWindow::LibraryWindow(library::LibrarySession *session, preferences::Preferences *preferences, QWidget *parent)
    : QMainWindow(parent), m_session(session)
{
    setObjectName(QStringLiteral("library"));
    setWindowTitle(QStringLiteral("Quillmote"));
    setMinimumSize(window::ui::LibraryWindowRoot::minimumWindowSize);
    resize(defaultSize);

    if (m_session) {
        // The root and the viewer receive the preferences by reference, so a fallback is kept in a
        // member and not in a local.
        if (!preferences) {
            m_ownPreferences = std::make_unique<preferences::Preferences>(platform::UserDefaults::standard());
            preferences = m_ownPreferences.get();
        }
        // The wiring comes before the root, whose constructor needs gridServices(), and is
        // attached once the root exists.
        m_frameActionWiring = std::make_unique<FrameActionWiring>(*m_session);
        m_content = new window::ui::LibraryWindowRoot(*m_session, *preferences, m_frameActionWiring->gridServices(), this);
        m_undoManager = new platform::UndoManager(this);
        m_content->setUndoManager(m_undoManager);
        m_frameActionWiring->attach(*m_content, *this);
        m_content->onInspectorWidthCommitted = [this](double width) { m_inspectorWidth = width; };
        m_grid = m_content->detail()->gridHost()->grid();
        // "Add Folder…" of the move surfaces: a directory dialog, then connect and move.
        m_content->moveToNewFolder = [this](const QSet<QString> &ids, std::function<void(bool)> done) {
            const auto choose = viewer::ui::moveFolderChooser(this);
            viewer::FrameMoveFolderPicker::present(*m_session, ids, m_content->undoManager(), choose, std::move(done),
                                                   platform::Clock::system());
        };
        m_viewer = new ViewerStage(*m_session, *preferences, *m_content);
        m_viewer->view()->frameMenu = [menu = &m_frameActionWiring->menu()](const QString &id, QWidget *parent) {
            return menu->viewerMenu(id, parent);
        };
        addToolBar(Qt::TopToolBarArea, m_content->toolbar());
        setUnifiedTitleAndToolBarOnMac(true);
        setCentralWidget(m_content);
        // Going on would build the empty state and put it in the content's place as central
        // widget.
        return;
    }

    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("emptyState"));
    m_emptyState = content;
    auto *layout = new QVBoxLayout(content);
    layout->addStretch();

    auto *title = new QLabel(tr("No frames here yet"), content);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);

    auto *description = new QLabel(QStringLiteral("Capture a frame from a video to start your library."), content);
    description->setTextFormat(Qt::PlainText);
    description->setAlignment(Qt::AlignCenter);
    description->setForegroundRole(QPalette::PlaceholderText);

    layout->addWidget(title);
    layout->addWidget(description);
    layout->addStretch();
    setCentralWidget(content);
}

// Left to Qt, the content would be deleted by the base class destructor, after the unique_ptr
// members are gone. Deleted here, it leaves its parent's child list, so Qt does not delete it
// again. Without a session the pointer is null and the delete does nothing.
LibraryWindow::~LibraryWindow()
{
    // The grid goes before the frame actions it holds.
    delete m_content;
}

void LibraryWindow::presentUpdates(updates::UpdateController &updates, onboarding::OnboardingCoordinator *onboarding)
{
    // Later calls change nothing, even with another controller or coordinator.
    if (!m_updateRoute)
        m_updateRoute = new updates::ui::UpdatePresentationRoute(updates, onboarding, this);
}

void LibraryWindow::setInspectorWidth(double width)
{
    // Stored even without content, so inspectorWidth() returns it in both shapes.
    m_inspectorWidth = width;
    if (m_content)
        m_content->setInspectorWidth(width);
}

bool LibraryWindow::showsEmptyState() const
{
    if (!m_content)
        return true;
    return m_content->detail()->gridHost()->overlay() != window::ui::LibraryGridHost::Overlay::none;
}

preferences::FrameActions LibraryWindow::frameActions() const
{
    // Actions that were set win over the content's. With neither, the default-constructed member
    // is returned.
    return m_content && !m_frameActionsSet ? m_content->frameActions() : m_frameActions;
}

// Without a window manager nothing holds the size hints: a resize from outside
// below the minimum is undone.
void LibraryWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Each dimension is raised on its own: with a minimum of 480 × 560, a resize to 400 × 700 asks
    // for 480 × 700. The correction waits for the event loop, so it does not nest inside this
    // event, and reads the size afresh because it may have changed by then. The resize it causes
    // is already allowed, which ends the cycle.
    const QSize allowed = event->size().expandedTo(minimumSize());
    if (allowed != event->size())
        QTimer::singleShot(0, this, [this] { resize(size().expandedTo(minimumSize())); });
}

void LibraryWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored, and do not count as new content.
    if (!event->spontaneous())
        Q_EMIT contentShown();
}

} // namespace shell
