/*
 * Builds a scrolling column of rows over a fixed footer and keeps both in step with the session.
 * Clicking a row only sets the session's destination; the highlight comes back through
 * destinationChanged, so the session stays the single source of the selection. Folder rows are
 * thrown away and made anew on foldersChanged, while snapshotChanged just rewrites the counts on
 * the rows that exist. Reordering spans three places: dragFolderRow marks a drag as running,
 * eventFilter records the gap it was dropped at, and a queued call then moves the folder. While
 * that mark is set, rebuilds are held back.
 */
#include "app/window/ui/LibrarySidebar.h"

#include "app/library/LibrarySession.h"
#include "app/window/ui/FolderRow.h"
#include "app/window/ui/SidebarRow.h"
#include "app/window/ui/WindowSymbols.h"
#include "app/window/ui/WindowWording.h"

#include <QDrag>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace window::ui {

namespace {

// Kind alone is not enough: two folder destinations share a kind and differ only in folderID. An
// empty b matches nothing, so no row is selected while the session has no destination.
bool sameDestination(const model::Destination &a, const std::optional<model::Destination> &b)
{
    return b && a.kind == b->kind && a.folderID == b->folderID;
}

} // namespace

LibrarySidebar::LibrarySidebar(library::LibrarySession &session, QWidget *parent) : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("librarySidebar"));
    setMinimumWidth(minimumWidth);
    setMaximumWidth(maximumWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sidebarList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(8, 8, 8, 8);
    m_list->setSpacing(1);
    // The content gets its layout before it is handed over; QScrollArea does not show a widget
    // whose layout is added afterwards.
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    m_recents = addRow(new SidebarRow(QStringLiteral("Recents"), QStringLiteral("clock"), model::Destination::recents(), content));
    m_favorite = addRow(new SidebarRow(QStringLiteral("Favorite"), QStringLiteral("heart"), model::Destination::favorite(), content));
    m_unsortedPlain = addRow(new SidebarRow(QStringLiteral("Unsorted"), QStringLiteral("tray"), model::Destination::unsorted(), content));
    // This row stands in only while the session has no inbox folder. refreshCounts never touches
    // it, so its zero is set once here.
    m_unsortedPlain->setCount(0);

    m_sectionHeader = new QToolButton(content);
    m_sectionHeader->setObjectName(QStringLiteral("foldersSection"));
    m_sectionHeader->setText(QStringLiteral("Folders"));
    m_sectionHeader->setAutoRaise(true);
    m_sectionHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_sectionHeader->setArrowType(Qt::DownArrow);
    QFont headerFont = m_sectionHeader->font();
    headerFont.setBold(true);
    headerFont.setPointSizeF(headerFont.pointSizeF() * 0.85);
    m_sectionHeader->setFont(headerFont);
    m_sectionHeader->setForegroundRole(QPalette::PlaceholderText);
    connect(m_sectionHeader, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    m_list->addSpacing(10);
    m_list->addWidget(m_sectionHeader, 0, Qt::AlignLeft);

    m_folderBox = new QWidget(content);
    m_folderList = new QVBoxLayout(m_folderBox);
    m_folderList->setContentsMargins(0, 0, 0, 0);
    m_folderList->setSpacing(1);
    // Not made through addRow, because this row belongs to the folder box rather than the outer
    // list: it has to collapse with the section. Its chosen signal is therefore connected by hand.
    m_allFolders = new SidebarRow(QStringLiteral("All folders"), QStringLiteral("rectangle.stack"),
                                  model::Destination::allFolders(), m_folderBox);
    connect(m_allFolders, &SidebarRow::chosen, this, &LibrarySidebar::choose);
    m_folderList->addWidget(m_allFolders);
    m_list->addWidget(m_folderBox);
    // Folder rows dragged within the section land here; the rows themselves
    // take only frame references.
    m_folderBox->setAcceptDrops(true);
    // The box is a plain QWidget with no drag handlers of its own, so its drag events are answered
    // in eventFilter.
    m_folderBox->installEventFilter(this);
    // The line is a child of the box but not in its layout, so eventFilter can place it freely
    // over the rows without moving them.
    m_dropLine = new QWidget(m_folderBox);
    m_dropLine->setObjectName(QStringLiteral("folderDropLine"));
    m_dropLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropLine->setAutoFillBackground(true);
    m_dropLine->setBackgroundRole(QPalette::Highlight);
    m_dropLine->hide();
    runDrag = [](QDrag *drag) { return drag->exec(Qt::MoveAction); };
    // The stretch keeps the rows at the top when the column is taller than they are. Later
    // insertions go in by index, ahead of it.
    m_list->addStretch();

    auto *footer = new QWidget(this);
    auto *footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(14, 14, 14, 14);
    footerColumn->setSpacing(10);
    m_sampleCaption = new QLabel(QStringLiteral("Sample library"), footer);
    m_sampleCaption->setObjectName(QStringLiteral("sampleCaption"));
    m_sampleCaption->setTextFormat(Qt::PlainText);
    m_sampleCaption->setAlignment(Qt::AlignCenter);
    m_sampleCaption->setForegroundRole(QPalette::PlaceholderText);
    QFont captionFont = m_sampleCaption->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.8);
    m_sampleCaption->setFont(captionFont);
    footerColumn->addWidget(m_sampleCaption);
    m_addFolder = new QPushButton(QStringLiteral("Add folder"), footer);
    m_addFolder->setObjectName(QStringLiteral("addFolder"));
    m_addFolder->setIcon(symbolIcon(QStringLiteral("plus"), palette().color(QPalette::WindowText), 12));
    m_addFolder->setToolTip(windowSentence(WindowSentence::addFolderHelp));
    m_addFolder->setMinimumHeight(26);
    m_addFolder->setFlat(true);
    m_addFolder->setStyleSheet(QStringLiteral("QPushButton { border-radius: 6px; padding: 0 10px;"
                                              " background: rgba(127,127,127,0.16); }"
                                              "QPushButton:hover { background: rgba(127,127,127,0.26); }"
                                              "QPushButton:pressed { background: rgba(127,127,127,0.36); }"));
    connect(m_addFolder, &QPushButton::clicked, this, [this] { m_session.addFolder(); });
    footerColumn->addWidget(m_addFolder);
    column->addWidget(footer);

    connect(&session, &library::LibrarySession::foldersChanged, this, &LibrarySidebar::rebuildFolders);
    connect(&session, &library::LibrarySession::snapshotChanged, this, &LibrarySidebar::refreshCounts);
    connect(&session, &library::LibrarySession::destinationChanged, this, &LibrarySidebar::refreshSelection);
    // The first fill has to come last: it writes to the sample caption, the folder list and the
    // fixed rows, which must all exist by now.
    rebuildFolders();
}

SidebarRow *LibrarySidebar::addRow(SidebarRow *row)
{
    connect(row, &SidebarRow::chosen, this, &LibrarySidebar::choose);
    m_list->addWidget(row);
    return row;
}

// No row is marked here. The highlight moves when the session reports its new destination and
// refreshSelection runs.
void LibrarySidebar::choose(const model::Destination &destination)
{
    m_session.setDestination(destination);
}

// Hides the whole box, All folders included, but keeps its rows alive. They go on receiving counts
// and selection while collapsed, so expanding needs no refresh.
void LibrarySidebar::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_folderBox->setVisible(expanded);
    m_sectionHeader->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
}

QList<SidebarRow *> LibrarySidebar::rows() const
{
    QList<SidebarRow *> rows{m_recents, m_favorite};
    // Exactly one of the two Unsorted rows is listed: the folder row when the inbox exists,
    // otherwise the plain one. The cast gives both branches of the conditional the same pointer
    // type.
    rows.append(m_unsortedFolder ? static_cast<SidebarRow *>(m_unsortedFolder) : m_unsortedPlain);
    rows.append(m_allFolders);
    for (FolderRow *row : m_folderRows)
        rows.append(row);
    return rows;
}

// Returns null when no row matches, for instance for a folder that is not in the list. A folder
// row found here is only good until the next rebuild, which deletes it.
SidebarRow *LibrarySidebar::rowFor(const model::Destination &destination) const
{
    for (SidebarRow *row : rows()) {
        if (sameDestination(row->destination(), destination))
            return row;
    }
    return nullptr;
}

// Replaces every row of the Folders section but reuses the inbox row as long as the inbox exists.
// Pointers to folder rows do not survive this call, so it must not run from inside an event of one
// of them.
void LibrarySidebar::rebuildFolders()
{
    // A dragged row stays until its drag has ended.
    if (m_reorderFrom) {
        m_rebuildPending = true;
        return;
    }
    const QList<model::LibraryFolder> folders = m_session.folders();
    // The lambdas read this sidebar's callbacks when they are called, not when the row is made.
    // Callbacks assigned after construction therefore also reach rows that already exist.
    const auto wire = [this](FolderRow *row) {
        row->undoManager = [this] { return undoManager(); };
        row->captureBusy = [this] { return captureBusy(); };
        row->onRename = [this](const model::LibraryFolder &folder) { onRename(folder); };
        connect(row, &SidebarRow::chosen, this, &LibrarySidebar::choose);
    };

    // The inbox: the first folder with its id, at the top only.
    const auto inbox = std::find_if(folders.begin(), folders.end(),
                                    [](const model::LibraryFolder &folder) { return folder.id == model::unsortedFolderID; });
    if (inbox != folders.end()) {
        if (!m_unsortedFolder) {
            m_unsortedFolder = new FolderRow(*inbox, 0, m_session, model::Destination::unsorted(), m_unsortedPlain->parentWidget());
            m_unsortedFolder->setObjectName(QStringLiteral("unsortedRow"));
            wire(m_unsortedFolder);
            // Takes the index of the plain row, which stays in the layout even when hidden, so the
            // inbox always lands between Favorite and the section header.
            m_list->insertWidget(m_list->indexOf(m_unsortedPlain), m_unsortedFolder);
        }
        // The zero is a placeholder; refreshCounts at the end of this method writes the real
        // count.
        m_unsortedFolder->setFolder(*inbox, 0);
        m_unsortedPlain->hide();
    } else {
        delete m_unsortedFolder;
        m_unsortedFolder = nullptr;
        m_unsortedPlain->show();
    }

    // The rows are deleted at once, not with deleteLater, and Qt takes each one out of the layout
    // as it goes. The list is cleared right after so that it holds no dangling pointers.
    qDeleteAll(m_folderRows);
    m_folderRows.clear();
    bool sample = false;
    for (const model::LibraryFolder &folder : folders) {
        // Tested before the inbox is skipped, so a sample inbox also brings up the caption.
        sample = sample || folder.isSample;
        if (folder.id == model::unsortedFolderID)
            continue;
        // The inbox never enters m_folderRows, so the offsets and gaps used for reordering count
        // only the rows made here.
        auto *row = new FolderRow(folder, 0, m_session, model::Destination::folder(folder.id), m_folderBox);
        wire(row);
        row->onReorderDrag = [this](FolderRow *dragged) { dragFolderRow(dragged); };
        m_folderList->addWidget(row);
        m_folderRows.append(row);
    }
    m_sampleCaption->setVisible(sample);
    // The new rows start with a count of zero and without a selection, so both are filled in again
    // here.
    refreshCounts();
    refreshSelection();
}

// Compares the point with the vertical centre of each row, in the coordinates of the folder box.
// With centres at 40, 67 and 94, y = 50 is past the first but above the second and gives gap 1; y
// = 100 is below them all and gives 3. With no rows the result is 0.
int LibrarySidebar::reorderGap(const QPoint &inFolderList) const
{
    for (int i = 0; i < m_folderRows.size(); ++i)
        if (inFolderList.y() < m_folderRows[i]->geometry().center().y())
            return i;
    return int(m_folderRows.size());
}

void LibrarySidebar::dragFolderRow(FolderRow *row)
{
    // A row that is not in the section gives -1 and starts nothing; nor does a second drag while
    // one is running.
    const int from = int(m_folderRows.indexOf(row));
    if (from < 0 || m_reorderFrom)
        return;
    auto *mime = new QMimeData;
    // The id marks the payload with this format, but a drop in this list never reads it back:
    // eventFilter checks that the format is there, and the row comes from m_reorderFrom.
    mime->setData(QString::fromLatin1(folderRowFormat), row->folder().id.toUtf8());
    auto *drag = new QDrag(row);
    drag->setMimeData(mime);
    drag->setPixmap(row->grab());
    drag->setHotSpot(row->mapFromGlobal(QCursor::pos()));
    // Must be set before the drag runs. Events are still handled during the drag, and this value
    // is what lets eventFilter accept the drop and makes rebuildFolders wait instead of deleting
    // the dragged row.
    m_reorderFrom = from;
    m_reorderTo.reset();
    runDrag(drag); // Qt deletes the drag once it has ended
    // Cleared before the queued call runs, otherwise the rebuild it leads to would be held back
    // again.
    m_reorderFrom.reset();
    m_dropLine->hide();
    const std::optional<int> to = std::exchange(m_reorderTo, std::nullopt);
    // The move and any rebuild held back run once the dragged row's own
    // event has returned: both replace the rows.
    QMetaObject::invokeMethod(
        this,
        [this, from, to, rebuild = std::exchange(m_rebuildPending, false)] {
            // The gap was counted with the dragged row still in place. For rows A, B, C, dropping
            // A between B and C calls moveFolders({0}, 2).
            if (to)
                m_session.moveFolders({from}, *to);
            else if (rebuild)
                rebuildFolders();
        },
        Qt::QueuedConnection);
}

bool LibrarySidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_folderBox)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // Only a row of this list, dragged now.
        if (!m_reorderFrom || !drop->mimeData()->hasFormat(QString::fromLatin1(folderRowFormat))) {
            drop->ignore();
            return true;
        }
        // The event was sent to the folder box, so its position is already in the coordinates
        // reorderGap expects.
        const int gap = reorderGap(drop->position().toPoint());
        drop->setDropAction(Qt::MoveAction);
        drop->accept();
        if (event->type() == QEvent::Drop) {
            // Only the gap is noted here. The drag is still inside runDrag, and dragFolderRow
            // picks the value up once that returns.
            m_reorderTo = gap;
            m_dropLine->hide();
            return true;
        }
        // The line sits at the top edge of the row below the gap, or at the bottom edge of the
        // last row when the gap is at the end. For an edge at y = 60 it covers pixel rows 59 and
        // 60.
        const int y = gap < m_folderRows.size() ? m_folderRows[gap]->geometry().top()
                                                : m_folderRows.isEmpty() ? m_allFolders->geometry().bottom()
                                                                         : m_folderRows.last()->geometry().bottom();
        m_dropLine->setGeometry(8, y - 1, m_folderBox->width() - 16, 2);
        m_dropLine->show();
        // Rows made by a rebuild are newer children than the line and would be painted over it.
        m_dropLine->raise();
        return true;
    }
    // The drag may come back, so m_reorderFrom stays set. Leaving records no gap, and a drag that
    // ends outside the box moves nothing.
    case QEvent::DragLeave:
        m_dropLine->hide();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// An id that the snapshot has no count for shows 0. Each folder row is handed its own folder
// again, since setFolder takes folder and count together.
void LibrarySidebar::refreshCounts()
{
    const model::LibrarySnapshot &snapshot = m_session.snapshot();
    const auto countOf = [&](const QString &id) { return snapshot.folderCounts().value(id, 0); };
    m_favorite->setCount(snapshot.favoriteCount());
    m_allFolders->setCount(snapshot.totalCount());
    if (m_unsortedFolder)
        m_unsortedFolder->setFolder(m_unsortedFolder->folder(), countOf(model::unsortedFolderID));
    for (FolderRow *row : m_folderRows)
        row->setFolder(row->folder(), countOf(row->folder().id));
}

void LibrarySidebar::refreshSelection()
{
    const auto destination = m_session.destination();
    for (SidebarRow *row : rows())
        row->setSelected(sameDestination(row->destination(), destination));
}

void LibrarySidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor side = palette().color(QPalette::Window);
    // Shifts the window colour slightly so the column stands apart in light and dark themes. A
    // light grey of 240 becomes about 230, a dark grey of 50 becomes 59.
    side = side.lightnessF() > 0.5 ? side.darker(104) : side.lighter(118);
    painter.fillRect(rect(), side);
}

} // namespace window::ui
