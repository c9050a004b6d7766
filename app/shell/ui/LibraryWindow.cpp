#include "app/shell/ui/LibraryWindow.h"

#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/library/LibrarySession.h"

#include <QLabel>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace shell {

LibraryWindow::LibraryWindow(library::LibrarySession *session, Preferences *preferences, QWidget *parent)
    : QMainWindow(parent), m_session(session)
{
    setObjectName(QStringLiteral("library"));
    setWindowTitle(QStringLiteral("Quillmote"));
    resize(defaultSize);

    m_stack = new QStackedWidget(this);
    auto *content = new QWidget(m_stack);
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
    m_stack->addWidget(content);

    if (m_session) {
        m_grid = new grid::ui::NativeLibraryGrid(*m_session, preferences, {}, m_stack);
        m_stack->addWidget(m_grid);
        connect(m_session, &library::LibrarySession::snapshotChanged, this, &LibraryWindow::showContent);
    }
    setCentralWidget(m_stack);
    showContent();
}

bool LibraryWindow::showsEmptyState() const
{
    return m_stack->currentWidget() == m_emptyState;
}

// The grid replaces the empty state once the library has frames.
void LibraryWindow::showContent()
{
    const bool hasFrames = m_session
        && (m_session->snapshot().totalCount() > 0 || !m_session->snapshot().collection().isEmpty());
    m_stack->setCurrentWidget(hasFrames ? static_cast<QWidget *>(m_grid) : m_emptyState);
}

void LibraryWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        Q_EMIT contentShown();
}

} // namespace shell
