// The library window's content over a real library session with folders and
// frames set directly: sidebar rows and counts, folder rows, the grid's empty
// states, the notices of blocked folders, the toolbar's items and the
// window's commands.
#include "app/library/LibrarySession.h"
#include "app/storage/PersonalStateStore.h"
#include "app/window/ui/ContentUnavailableView.h"
#include "app/window/ui/FolderRow.h"
#include "app/window/ui/LibraryDetailPane.h"
#include "app/window/ui/LibraryGridHost.h"
#include "app/window/ui/LibrarySidebar.h"
#include "app/window/ui/LibraryToolbar.h"
#include "app/window/ui/LibraryWindowRoot.h"
#include "app/window/ui/WindowPresentations.h"
#include "app/window/ui/SharePicker.h"
#include "app/window/ui/ToolbarSearch.h"
#include "app/window/FrameShare.h"
#include "app/window/SearchAnchor.h"
#include "app/window/LibraryWindowState.h"
#include "app/grid/ui/NativeGridView.h"
#include "app/preferences/Preferences.h"
#include "platform/Paths.h"
#include "platform/Signposter.h"
#include "platform/UserDefaults.h"
#include "tests/support/WaitFor.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QVariantAnimation>
#include <QKeyEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QTextDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using model::Destination;
using model::FolderStatus;
using model::LibraryFolder;
using window::ui::LibraryGridHost;

// Builds a frame whose title equals its ID, so that a label or a search can be checked by the
// short ID. The file does not exist, and its path lies directly below /nonexistent, outside its
// folder, until placeFramesInTheirFolders changes it.
model::FrameItem frame(const QString &id, const QString &folderID, bool favorite = false)
{
    model::FrameItem item;
    item.id = id;
    item.folderID = folderID;
    item.sourceID = QStringLiteral("example.com");
    item.title = id;
    item.url = model::Url::fromLocalFile("/nonexistent/" + id + ".png");
    item.pixelWidth = 160;
    item.pixelHeight = 90;
    item.isFavorite = favorite;
    return item;
}

// Builds a ready folder with a URL unless told otherwise. The ID "unsorted" stands for the inbox
// in these tests, and sample folders are built with withURL false, so they have no place on disk.
LibraryFolder folder(const QString &id, const QString &name, FolderStatus status = FolderStatus::ready(),
                     bool sample = false, bool withURL = true)
{
    LibraryFolder f;
    f.id = id;
    f.name = name;
    f.status = status;
    f.isSample = sample;
    if (withURL)
        f.url = model::Url::fromLocalFile("/nonexistent/" + id);
    return f;
}

// The members depend on each other in the order of their declaration. They are destroyed in
// reverse, so the host window with its widgets goes before the session and preferences it uses,
// and the session goes before the defaults its options point to. Keep that order when adding
// members.
class WindowContent : public testing::Test
{
protected:
    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<preferences::Preferences> preferences;
    std::unique_ptr<library::LibrarySession> session;

    void SetUp() override
    {
        // The settings file lies in this test's own temporary folder, so a zoom or cache limit set
        // by one test does not reach the next.
        defaults = std::make_unique<platform::UserDefaults>(dir.filePath("settings.json"));
        preferences = std::make_unique<preferences::Preferences>(*defaults);
        library::LibrarySession::Options options;
        // An explicit empty list keeps sample frames out, so the counts come from the frames a
        // test sets itself.
        options.sampleFrames = library::FrameList{};
        options.defaults = defaults.get();
        session = std::make_unique<library::LibrarySession>(options);
    }

    // The usual library: the inbox, two connected folders, one unavailable
    // folder and a sample folder, with frames in the first two.
    void fill()
    {
        // The order matters: the sidebar lists Trips, Work, Old and Samples in this order, and the
        // rename test takes index 1 for Trips.
        session->setFolders({folder("unsorted", "Unsorted"), folder("trips", "Trips"),
                             folder("work", "Work", FolderStatus::indexing()),
                             folder("old", "Old", FolderStatus::unavailable()),
                             folder("samples", "Samples", FolderStatus::ready(), true, false)});
        // Five frames, of which u2 and t2 are favorites: Unsorted counts 2, Trips 3, and Work, Old
        // and Samples none. Many expectations below rest on these numbers.
        session->setFrames({frame("u1", "unsorted"), frame("u2", "unsorted", true), frame("t1", "trips"),
                            frame("t2", "trips", true), frame("t3", "trips")});
        // The store decides a frame's flag once the session has read it, and
        // its first read may land after the frames: the flags are stored too.
        QMap<QString, bool> favorites;
        for (const model::FrameItem &item : session->frames())
            if (item.isFavorite)
                favorites.insert(library::frameFavoriteKey(item), true);
        testsupport::waitFor(session->personalState().setFavorites(favorites));
        // Waits until the snapshot counts both stored flags. A failed ASSERT leaves only this
        // helper, so the calling test still runs on after the failure is recorded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return session->snapshot().favoriteCount() == 2; }, 20'000));
        settle();
    }

    // The frames' files lie in their folders, so the frames can be read and moved.
    void placeFramesInTheirFolders()
    {
        // Edits a copy and hands the whole list back, so the session takes the new paths as one
        // change. For example t1 goes from /nonexistent/t1.png to /nonexistent/trips/t1.png, below
        // its folder's URL; no file is created.
        library::FrameList frames = session->frames();
        for (model::FrameItem &item : frames)
            item.url = model::Url::fromLocalFile("/nonexistent/" + item.folderID + "/" + item.id + ".png");
        session->setFrames(frames);
        settle();
    }

    // Snapshots are computed in the background. This waits until none is pending and then handles
    // the events still queued, so that widgets have caught up. Call it after changing folders,
    // frames, destination or query and before reading counts.
    void settle()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session->snapshotPending(); }, 20'000));
        QCoreApplication::processEvents();
    }

    void show(const Destination &destination)
    {
        // Settling straight after the change means that the rows and counts read next belong to
        // the new destination.
        session->setDestination(destination);
        settle();
    }

    // A shown window with the content and its toolbar, whose cache
    // allowances are only recorded.
    window::ui::LibraryWindowRoot *shownRoot()
    {
        // The fixture owns the window and the window owns the root, so the returned pointer holds
        // only until host is reset or shownRoot is called again.
        host = std::make_unique<QMainWindow>();
        auto *root = new window::ui::LibraryWindowRoot(
            *session, *preferences, grid::ui::GridServices{}, host.get(), [this](QString limit) -> QCoro::Task<void> {
                // Recording the limit lets a test check which allowances were asked for, and in
                // which order, without touching a real cache.
                allowances.append(limit);
                co_return;
            });
        host->addToolBar(root->toolbar());
        host->setCentralWidget(root);
        host->resize(900, 600);
        host->show();
        return root;
    }
    // Declared after the session and preferences so that it is destroyed before them.
    std::unique_ptr<QMainWindow> host;
    QStringList allowances;
};

// A tool tip as the reader sees it: Qt shows it as rich text when it might be.
QString shownToolTip(const QString &tip)
{
    // Plain tips come back untouched. Rich ones are rendered, so an escaped tag returns as the
    // characters a reader sees, while a real tag would vanish and make the comparison fail.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Menu text as shown: "&&" is one "&", a single "&" marks the mnemonic.
QString shownMenuText(const QString &text)
{
    // Walks the text once. A doubled ampersand consumes two characters and yields one, so "A && B"
    // gives "A & B", while "&File" gives "File" and a single ampersand at the end is dropped.
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&')
            shown += text[i];
        else if (i + 1 < text.size() && text[i + 1] == u'&')
            shown += text[++i];
    }
    return shown;
}

// Gives the raw texts with "-" for a separator, so one list comparison checks wording, order and
// dividers together. Mnemonic marks are left in.
QStringList menuTitles(const QMenu *menu)
{
    QStringList titles;
    for (const QAction *action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

// Compares the raw text and returns the first match, or null when no item has that title.
QAction *menuAction(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// Follows the order of the sidebar's rows, so comparing the result checks the order as well as the
// names.
QStringList titles(const window::ui::LibrarySidebar &sidebar)
{
    QStringList result;
    for (window::ui::SidebarRow *row : sidebar.rows())
        result.append(row->title());
    return result;
}

// Asks whether the label would show if its row did, which works for a sidebar that is never shown.
// A hidden count reads "-", which keeps it apart from a shown "0".
QString countText(const window::ui::SidebarRow *row)
{
    return row->countLabel()->isVisibleTo(row) ? row->countLabel()->text() : QStringLiteral("-");
}

TEST_F(WindowContent, sidebarListsDestinationsAndFoldersWithTheirCounts)
{
    fill();
    window::ui::LibrarySidebar sidebar(*session);
    // Four fixed rows come first and the folders follow in the session's order. The reorder test
    // relies on this when it skips four titles.
    EXPECT_EQ(titles(sidebar), (QStringList{"Recents", "Favorite", "Unsorted", "All folders", "Trips", "Work", "Old", "Samples"}))
        << "the inbox is listed once, at the top";

    const auto row = [&](const Destination &d) { return sidebar.rowFor(d); };
    EXPECT_EQ(countText(row(Destination::recents())), "-") << "Recents never shows a count";
    EXPECT_EQ(countText(row(Destination::favorite())), "2");
    EXPECT_EQ(countText(row(Destination::unsorted())), "2");
    // Compared with the snapshot's own total instead of a number, so this checks that the row and
    // the snapshot agree.
    EXPECT_EQ(countText(row(Destination::allFolders())), QString::number(session->snapshot().totalCount()));
    EXPECT_EQ(countText(row(Destination::folder("trips"))), "3");
    EXPECT_EQ(countText(row(Destination::folder("samples"))), "0") << "a folder without an entry counts 0";
    EXPECT_EQ(row(Destination::unsorted())->symbol(), "tray");

    // The cast gives null for a row of another type, so the assertion below also proves that both
    // are folder rows.
    auto *work = qobject_cast<window::ui::FolderRow *>(row(Destination::folder("work")));
    auto *old = qobject_cast<window::ui::FolderRow *>(row(Destination::folder("old")));
    ASSERT_TRUE(work && old);
    EXPECT_EQ(work->accessory(), "progress");
    EXPECT_EQ(old->accessory(), "unavailable");
    EXPECT_EQ(old->statusIcon()->toolTip(), "Folder unavailable. Reconnect to continue.");
    EXPECT_TRUE(sidebar.sampleCaption()->isVisibleTo(&sidebar));

    // Choosing a row is choosing the destination; the row shows as chosen.
    QTest::mouseClick(row(Destination::folder("trips")), Qt::LeftButton);
    // The destination is optional and must be known to be set before the next line reads through
    // it.
    ASSERT_TRUE(session->destination());
    EXPECT_EQ(session->destination()->folderID, "trips");
    EXPECT_TRUE(row(Destination::folder("trips"))->isSelected());
    EXPECT_FALSE(row(Destination::recents())->isSelected());

    // Collapsing takes away the All folders row but not Unsorted, which has to stay reachable.
    sidebar.setExpanded(false);
    EXPECT_FALSE(row(Destination::allFolders())->isVisibleTo(&sidebar));
    EXPECT_TRUE(row(Destination::unsorted())->isVisibleTo(&sidebar));

    session->setFolders({folder("trips", "Trips")});
    settle();
    EXPECT_FALSE(sidebar.sampleCaption()->isVisibleTo(&sidebar)) << "no sample folder is listed any more";
}

TEST_F(WindowContent, withoutAnInboxFolderTheUnsortedRowIsPlain)
{
    session->setFolders({folder("trips", "Trips")});
    settle();
    window::ui::LibrarySidebar sidebar(*session);
    // The row has to exist and be clickable even though no folder stands behind it.
    window::ui::SidebarRow *unsorted = sidebar.rowFor(Destination::unsorted());
    ASSERT_TRUE(unsorted);
    // A null cast shows that this is a plain sidebar row, not one with a folder's menu and status.
    EXPECT_EQ(qobject_cast<window::ui::FolderRow *>(unsorted), nullptr);
    EXPECT_EQ(countText(unsorted), "0");
    QTest::mouseClick(unsorted, Qt::LeftButton);
    // The kind is compared, as there is no inbox folder whose ID could be expected.
    EXPECT_EQ(session->destination()->kind, Destination::Kind::unsorted);
}

// Dragging a folder row within the Folders section reorders the folders the
// way the list counts them: without the inbox, whether it exists or not.
TEST_F(WindowContent, folderRowsReorderByDraggingThemWithinTheSection)
{
    // Both rounds are needed because the inbox is in the session's folder list but not among the
    // draggable rows. A gap counted in rows is therefore one less than the index in the session
    // when an inbox exists, and equal to it when there is none.
    for (const bool inbox : {true, false}) {
        SCOPED_TRACE(inbox ? "with the inbox" : "without the inbox");
        library::FolderList folders{folder("trips", "Trips"), folder("work", "Work"), folder("old", "Old"),
                                    folder("samples", "Samples", FolderStatus::ready(), true, false)};
        if (inbox)
            folders.prepend(folder("unsorted", "Unsorted"));
        session->setFolders(folders);
        settle();
        window::ui::LibrarySidebar sidebar(*session);
        // The drag is aimed by row geometry, so the sidebar gets a size and is shown before
        // positions are read.
        sidebar.resize(240, 600);
        sidebar.show();
        QWidget *list = sidebar.folderList();
        // Looks the row up on each call instead of keeping a pointer, so it does not depend on
        // rows surviving a change of the folder list.
        const auto rowOf = [&](const QString &id) {
            return qobject_cast<window::ui::FolderRow *>(sidebar.rowFor(Destination::folder(id)));
        };

        // The drag: over the top half of the first folder row, then dropped there.
        bool lineShown = false;
        // Stands in for the real drag, which would wait for the mouse. It sends enter, move and
        // drop to the list in the order Qt does, and returns the action that the drag's own call
        // would report.
        sidebar.runDrag = [&](QDrag *drag) {
            // Two points below the row's top edge is in its upper half, which means the gap before
            // Trips.
            const QPointF top(20, rowOf("trips")->geometry().top() + 2);
            QDragEnterEvent enter(top.toPoint(), Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(list, &enter);
            QDragMoveEvent move(top.toPoint(), Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(list, &move);
            // Read before the drop, since the line has to be gone afterwards.
            lineShown = sidebar.dropLine()->isVisible() && move.isAccepted();
            QDropEvent drop(top, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(list, &drop);
            return drop.isAccepted() ? Qt::MoveAction : Qt::IgnoreAction;
        };
        window::ui::FolderRow *old = rowOf("old");
        ASSERT_TRUE(old);
        // Gaps count folder rows from 0: before Trips is 0, before Work 1, before Old 2 and before
        // Samples 3. A point just below the middle of Old is in its lower half and so means the
        // gap after it, 3.
        EXPECT_EQ(sidebar.reorderGap(QPoint(20, old->geometry().center().y() + 1)), 3);
        EXPECT_EQ(sidebar.reorderGap(QPoint(20, 0)), 0) << "above the first folder row";
        QTest::mousePress(old, Qt::LeftButton, Qt::NoModifier, QPoint(20, 5));
        // The pointer goes from y 5 to y 30, further than Qt's default drag distance of 10, so the
        // press turns into a drag. A move event names no button itself; the held one is passed in
        // the set of pressed buttons.
        QMouseEvent moved(QEvent::MouseMove, QPointF(20, 30), old->mapToGlobal(QPointF(20, 30)), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(old, &moved);
        EXPECT_TRUE(lineShown) << "the gap is marked while the row is over it";
        EXPECT_FALSE(sidebar.dropLine()->isVisible());
        // Lets work queued by the drop finish before the order is read.
        QCoreApplication::processEvents();

        QStringList order;
        for (const model::LibraryFolder &f : session->folders())
            order.append(f.id);
        // Old went to gap 0. With an inbox that is index 1 of the session's list, as the inbox
        // keeps index 0; without one it is index 0.
        EXPECT_EQ(order, inbox ? QStringList({"unsorted", "old", "trips", "work", "samples"})
                               : QStringList({"old", "trips", "work", "samples"}));
        // Skips Recents, Favorite, Unsorted and All folders, so the expected list is the same in
        // both rounds.
        EXPECT_EQ(titles(sidebar).mid(4), (QStringList{"Old", "Trips", "Work", "Samples"}));

        // A folder row dropped when no row of this list is dragged changes nothing.
        QMimeData stranger;
        stranger.setData(QString::fromLatin1(window::ui::folderRowFormat), "work");
        QDropEvent drop(QPointF(20, 2), Qt::MoveAction, &stranger, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list, &drop);
        EXPECT_FALSE(drop.isAccepted());
        // Neither the inbox nor "All folders" can be dragged.
        if (inbox) {
            auto *unsorted = qobject_cast<window::ui::FolderRow *>(sidebar.rowFor(Destination::unsorted()));
            ASSERT_TRUE(unsorted);
            // With an inbox the Unsorted row is a folder row too, so the type alone does not rule
            // dragging out; the unset handler does.
            EXPECT_FALSE(unsorted->onReorderDrag);
        }
        EXPECT_EQ(qobject_cast<window::ui::FolderRow *>(sidebar.rowFor(Destination::allFolders())), nullptr);
    }
}

// Both title blocks take the width the toolbar gives the title item.
TEST_F(WindowContent, titleBlocksAreLaidOutAtTheToolbarsWidth)
{
    fill();
    show(Destination::folder("trips"));
    window::ui::LibraryWindowRoot *root = shownRoot();
    window::ui::LibraryToolbarMetadata *block = root->toolbar()->metadata();
    QLabel *title = block->titleLabel();
    // Widths mean something only once the window has been laid out, hence the wait for the title
    // to show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->isVisible(); }, 5'000));
    // A label at least as wide as its text has room for it without cutting it off.
    EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text()));
    EXPECT_GE(block->countLabel()->width(), block->countLabel()->fontMetrics().horizontalAdvance("3 frames"));
    session->setPreviewID(QStringLiteral("t1"));
    QCoreApplication::processEvents();
    QLabel *frameTitle = block->previewBlock()->titleLabel();
    EXPECT_GE(frameTitle->width(), frameTitle->fontMetrics().horizontalAdvance(frameTitle->text()));
    session->setPreviewID(QStringLiteral("t2"));
    QCoreApplication::processEvents();
    window::ui::PreviewToolbarMetadata *preview = block->previewBlock();
    QLabel *shortTitle = preview->titleLabel();
    // The right edge has to lie within 60 points beyond the text's own width. A title stretched
    // over the whole block would end much further right and push its neighbours there.
    EXPECT_LT(shortTitle->geometry().right(), shortTitle->fontMetrics().horizontalAdvance("t2") + 60)
        << "the pill and the warning follow the title, not the block's far end";
}

// One row of the table below. The name becomes part of the test's name, where GoogleTest accepts
// only letters, digits and underscores.
struct MenuCase
{
    const char *name;
    LibraryFolder folder;
    bool captureBusy;
    QStringList items; // "-" a divider, a trailing "!" a disabled item
};

// Combines the fixture's session with one menu case; each case runs with a fixture of its own.
class FolderMenus : public WindowContent, public testing::WithParamInterface<MenuCase>
{
};

// Unlike menuTitles it also marks disabled items, so one comparison covers wording, order,
// dividers and state.
QStringList menuItems(QMenu &menu)
{
    QStringList items;
    for (QAction *action : menu.actions())
        items.append(action->isSeparator() ? QStringLiteral("-") : action->text() + (action->isEnabled() ? "" : "!"));
    return items;
}

TEST_P(FolderMenus, offerTheFoldersCommands)
{
    const MenuCase &c = GetParam();
    session->setFolders({c.folder});
    settle();
    // The row is built on its own, without a sidebar, from the same folder that the session holds.
    window::ui::FolderRow row(c.folder, 0, *session, Destination::folder(c.folder.id));
    // Set before buildMenu, because the menu's items are enabled or disabled while it is being
    // built.
    row.captureBusy = [&] { return c.captureBusy; };
    // The menu gets no parent, so the unique_ptr is its only owner.
    std::unique_ptr<QMenu> menu(row.buildMenu(nullptr));
    EXPECT_EQ(menuItems(*menu), c.items);
}

const QString reveal = QStringLiteral("Reveal in File Manager");

// In these cases Rename is enabled only for a ready or warning folder that has a URL while no
// capture runs. Refresh is off only while indexing. Without a URL the reveal item goes but the
// divider before it stays. The inbox offers neither Rename, Reconnect nor Remove, and a sample
// folder gets an empty menu.
INSTANTIATE_TEST_SUITE_P(
    Folders, FolderMenus,
    testing::Values(
        MenuCase{"connected", folder("trips", "Trips"), false,
                 {"Rename…", "-", "Refresh", "Reconnect…", "Remove from Quillmote", "-", reveal}},
        MenuCase{"connectedWhileCapturing", folder("trips", "Trips"), true,
                 {"Rename…!", "-", "Refresh", "Reconnect…", "Remove from Quillmote", "-", reveal}},
        MenuCase{"warning", folder("trips", "Trips", FolderStatus::warning("Some files are damaged.")), false,
                 {"Rename…", "-", "Refresh", "Reconnect…", "Remove from Quillmote", "-", reveal}},
        MenuCase{"failed", folder("trips", "Trips", FolderStatus::failed("Permission denied.")), false,
                 {"Rename…!", "-", "Refresh", "Reconnect…", "Remove from Quillmote", "-", reveal}},
        MenuCase{"indexing", folder("trips", "Trips", FolderStatus::indexing()), false,
                 {"Rename…!", "-", "Refresh!", "Reconnect…", "Remove from Quillmote", "-", reveal}},
        MenuCase{"withoutURL", folder("trips", "Trips", FolderStatus::ready(), false, false), false,
                 {"Rename…!", "-", "Refresh", "Reconnect…", "Remove from Quillmote", "-"}},
        MenuCase{"inbox", folder("unsorted", "Unsorted"), false, {"Refresh", "-", reveal}},
        MenuCase{"sample", folder("samples", "Samples", FolderStatus::ready(), true, false), false, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowContent, warningAndFailedFoldersShowTheirTextVerbatim)
{
    // File names in the text are outside text: markup in them stays text.
    const QString text = "1 file could not be read as an image:\n<b>Not</b> %1 <i>readable</i>.png";
    // Both states use the same accessory and carry their text the same way, although only a failed
    // folder blocks the grid. The text holds tags, a line break and "%1", so it would come out
    // changed if it were read as markup or passed through a later arg call.
    for (const FolderStatus &status : {FolderStatus::warning(text), FolderStatus::failed(text)}) {
        // The row is given a count of 4, so a hidden count label below is a decision of the row
        // and not the lack of a number.
        window::ui::FolderRow row(folder("trips", "Trips", status), 4, *session, Destination::folder("trips"));
        EXPECT_EQ(row.accessory(), "warning");
        EXPECT_EQ(shownToolTip(row.statusIcon()->toolTip()), text);
        EXPECT_FALSE(row.countLabel()->isVisibleTo(&row)) << "no count beside a warning";
    }
}

// Titles, file and folder names and folder notes from outside, as the window
// shows them: every label, tool tip, menu item and alert text reads them
// verbatim; nothing is taken for markup or a mnemonic.
TEST_F(WindowContent, outsideTextIsShownVerbatimInEveryWidget)
{
    // Each string mixes a tag, which rich text would swallow, with an ampersand, which a menu
    // would take for a mnemonic. Each also holds "nonexistent" or "&x", the marks by which the
    // scan below finds tool tips that carry outside text.
    const QString title = R"(<img src="/nonexistent/title.png"> A & B)";
    const QString name = "<b>&x";
    const QString note = R"(<a href="file:///etc">&x</a> could not be read)";
    session->setFolders({folder("unsorted", "Unsorted"), folder("trips", name, FolderStatus::warning(note))});
    model::FrameItem item = frame("t1", "trips");
    item.title = title;
    item.url = model::Url::fromLocalFile("/nonexistent/trips/" + name + ".png");
    item.metadataWarning = note;
    session->setFrames({item, frame("t2", "trips"), frame("u1", "unsorted")});
    settle();
    show(Destination::folder("trips"));
    window::ui::LibraryWindowRoot *root = shownRoot();
    window::ui::LibraryToolbar &toolbar = *root->toolbar();
    session->setPreviewID(QStringLiteral("t1"));
    QCoreApplication::processEvents();

    window::ui::LibraryToolbarMetadata *block = toolbar.metadata();
    // The title and the note make two lines. A frame with a video position would have a line for
    // it between them, as the cross-fade test shows.
    EXPECT_EQ(shownToolTip(block->toolTip()), title + "\n" + note);
    EXPECT_EQ(shownToolTip(block->previewBlock()->warningSymbol()->toolTip()), note);
    // Opens the delete alert so that its labels are among the widgets scanned below.
    session->requestDelete(library::IdSet{"t1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->presentations()->deleteAlert() != nullptr; }));

    // Every widget there is, the sidebar's rows, the toolbar and the alert among them.
    int labels = 0;
    int tips = 0;
    // Scanning the whole application instead of a list of known widgets means that a label added
    // later is checked as well, provided it exists at this point.
    for (QWidget *widget : QApplication::allWidgets()) {
        const QString where = widget->metaObject()->className() + (" " + widget->objectName());
        if (auto *label = qobject_cast<QLabel *>(widget); label && !label->text().isEmpty()) {
            // A label passes if it is set to plain text, or if Qt's automatic choice would take
            // its present text for plain. One set to rich text fails whatever it says.
            EXPECT_TRUE(label->textFormat() == Qt::PlainText
                        || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())))
                << where.toStdString() << ": " << label->text().toStdString();
            // The comparison counts as 1 when true, so this counts the labels that show the
            // folder's name or the frame's title.
            labels += label->text().contains(name) || label->text().contains(title);
        }
        const QString tip = widget->toolTip();
        const QString shown = shownToolTip(tip);
        // An escaped tip writes the ampersand as an entity, so the raw text alone may not contain
        // "&x"; the shown text is searched as well.
        if (tip.contains("nonexistent") || tip.contains("&x") || shown.contains("&x")) {
            // A tip that mentions outside text has to show one of the three strings whole, not
            // what is left of it after markup was removed.
            EXPECT_TRUE(shown.contains(title) || shown.contains(name) || shown.contains(note))
                << where.toStdString() << ": " << tip.toStdString();
            ++tips;
        }
    }
    // The lower bounds keep the scan from passing because it found nothing to check.
    EXPECT_GE(labels, 2) << "the frame's title in the toolbar, the folder's name in the sidebar";
    EXPECT_GE(tips, 3) << "the title block, the warning symbol, the folder's status";
    // The alert has to be answered before the menus are looked at, so the wait ends only when the
    // session has dropped its request.
    QTest::keyClick(root->presentations()->deleteAlert(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->showDeleteConfirmation(); }));

    // Menus: the folder is offered under its own name.
    toolbar.rebuildFilterMenu();
    toolbar.rebuildMoreMenu();
    // Finds the submenu by the title a reader sees and returns its entries the same way. The
    // result is empty when no such submenu exists, which makes the checks below fail.
    const auto shownItems = [](const QMenu *menu, const QString &submenu) {
        QStringList items;
        for (const QAction *action : menu->actions())
            if (shownMenuText(action->text()) == submenu && action->menu())
                for (const QAction *item : action->menu()->actions())
                    items.append(shownMenuText(item->text()));
        return items;
    };
    EXPECT_TRUE(shownItems(toolbar.filterMenu(), "Folder").contains(name));
    EXPECT_TRUE(shownItems(toolbar.moreMenu(), "Move to Folder").contains(name));
}

// The destination, query and favorites filter are the input; the title, description and symbol are
// what the empty state has to show for them.
struct OverlayCase
{
    const char *name;
    Destination destination;
    QString query;
    bool favoritesOnly;
    QString title;
    QString description;
    QString symbol;
};

// Runs each overlay case with a fresh session.
class EmptyStates : public WindowContent, public testing::WithParamInterface<OverlayCase>
{
};

TEST_P(EmptyStates, explainWhyNothingIsShown)
{
    const OverlayCase &c = GetParam();
    // Only Trips holds a frame, so the other two folders are empty by themselves and Trips becomes
    // empty only through a filter.
    session->setFolders({folder("unsorted", "Unsorted"), folder("empty", "Empty"), folder("trips", "Trips")});
    session->setFrames({frame("t1", "trips")});
    session->setDestination(c.destination);
    // The filter and the query come after the destination, so they apply to it whatever a change
    // of destination does to them.
    if (c.favoritesOnly)
        session->changeFavoritesFilter(true);
    session->setQuery(c.query);
    settle();
    // Created after the session has settled, so the overlay has to be right from the start and not
    // only after a change.
    LibraryGridHost host(*session, preferences.get());
    ASSERT_EQ(host.overlay(), LibraryGridHost::Overlay::emptyState);
    EXPECT_EQ(host.emptyState()->title()->text(), c.title);
    EXPECT_EQ(host.emptyState()->description()->text(), c.description);
    EXPECT_EQ(host.emptyState()->symbol(), c.symbol);
}

const QString nothingYet = QStringLiteral("No frames here yet");

// A query or a filter decides first: one space in an empty folder already gives "No matching
// frames" instead of "No frames here yet". Without either, the text depends on the destination,
// with separate wording for Favorites, the inbox and an ordinary folder.
INSTANTIATE_TEST_SUITE_P(
    Destinations, EmptyStates,
    testing::Values(
        OverlayCase{"oneSpaceIsASearch", Destination::folder("empty"), " ", false, "No matching frames",
                    "Try a different search or clear your filters.", "photo.on.rectangle"},
        OverlayCase{"filterInAFolderWithFrames", Destination::folder("trips"), "", true, "No matching frames",
                    "Try a different search or clear your filters.", "photo.on.rectangle"},
        OverlayCase{"favorites", Destination::favorite(), "", false, "No favorites yet",
                    "Add a frame to Favorites to find it here.", "heart"},
        OverlayCase{"inbox", Destination::unsorted(), "", false, nothingYet,
                    "Capture a frame or move frames here to organize later.", "photo.on.rectangle"},
        OverlayCase{"folder", Destination::folder("empty"), "", false, nothingYet,
                    "Capture a frame or move frames into this folder.", "photo.on.rectangle"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowContent, progressWhileFoldersAreReadThenNoOverlayOnceFramesShow)
{
    session->setFolders({folder("trips", "Trips")});
    session->setDestination(Destination::folder("trips"));
    settle();
    LibraryGridHost host(*session, preferences.get());
    // Restoring connections and a folder being indexed are two separate reasons for progress. The
    // test sets the second as soon as the first is gone, to show that either one is enough.
    session->setRestoringConnections(true);
    EXPECT_EQ(host.overlay(), LibraryGridHost::Overlay::progress);
    session->setRestoringConnections(false);
    session->setIndexingFolders({"trips"});
    EXPECT_EQ(host.overlay(), LibraryGridHost::Overlay::progress) << "a folder still indexing keeps the progress";
    // With both reasons gone and still no frame, the overlay falls back to the empty state.
    session->setIndexingFolders({});
    EXPECT_EQ(host.overlay(), LibraryGridHost::Overlay::emptyState);
    // Frames reach the grid through a snapshot, hence the settle before the last check; the flags
    // above act at once.
    session->setFrames({frame("t1", "trips")});
    settle();
    EXPECT_EQ(host.overlay(), LibraryGridHost::Overlay::none);
}

TEST_F(WindowContent, blockedFoldersCoverTheGridWithTheirNotice)
{
    // The name carries a placeholder and a tag, so the reconnect sentence below shows whether it
    // is inserted verbatim.
    const QString name = "Photos %1 <b>2</b>";
    session->setFolders({folder("unsorted", "Unsorted", FolderStatus::unavailable()),
                         folder("gone", name, FolderStatus::unavailable()),
                         folder("bad", "Bad", FolderStatus::failed("Permission denied <i>here</i>.")),
                         folder("warn", "Warn", FolderStatus::warning("Some damaged."))});
    window::ui::LibraryDetailPane pane(*session, preferences.get());
    pane.resize(800, 600);
    // setViewer is handed no pointer to the dock, so the pane has to find it among its children.
    // It must therefore exist, with its name, before that call.
    auto *dock = new QWidget(&pane);
    dock->setObjectName("viewerDock");
    pane.setViewer(nullptr, nullptr);
    ASSERT_EQ(pane.bottomControls(), dock);

    show(Destination::unsorted());
    ASSERT_EQ(pane.notice(), pane.unavailableNotice());
    EXPECT_TRUE(dock->isHidden()) << "no dock over a blocked folder";
    EXPECT_EQ(pane.notice()->title()->text(), "Folder unavailable");
    EXPECT_EQ(pane.notice()->description()->text(),
              "The Unsorted inbox is unavailable. Restore its folder in the file manager, then refresh.");
    EXPECT_EQ(pane.notice()->button()->text(), "Refresh");
    EXPECT_EQ(pane.notice()->description()->textFormat(), Qt::PlainText);
    // The notice covers the grid, so the keyboard must not be able to reach the tiles beneath it.
    EXPECT_EQ(pane.gridHost()->grid()->view().focusPolicy(), Qt::NoFocus);

    show(Destination::folder("gone"));
    EXPECT_EQ(pane.notice()->description()->text(), "Reconnect " + name + " to restore access to its images.");
    EXPECT_EQ(pane.notice()->button()->text(), QString::fromUtf8("Reconnect\u2026"));

    show(Destination::folder("bad"));
    // A failed folder uses another notice than an unavailable one, and its description is the
    // status's own text instead of a fixed sentence.
    ASSERT_EQ(pane.notice(), pane.unreadableNotice());
    EXPECT_EQ(pane.notice()->title()->text(), "Could not read folder");
    EXPECT_EQ(pane.notice()->description()->text(), "Permission denied <i>here</i>.");
    EXPECT_EQ(pane.notice()->button()->text(), "Try Again");

    show(Destination::folder("warn"));
    EXPECT_EQ(pane.notice(), nullptr) << "only failed and unavailable block";
    EXPECT_FALSE(dock->isHidden()) << "the dock returns";
    // The focus policy taken away by the notice has to come back with the grid, or the grid could
    // not be used by keyboard again.
    EXPECT_EQ(pane.gridHost()->grid()->view().focusPolicy(), Qt::StrongFocus);
}

TEST_F(WindowContent, thePaneIsCompactBelow650Points)
{
    window::ui::LibraryDetailPane pane(*session, preferences.get());
    // The two widths lie on either side of the limit: 649 is still compact and 650 no longer is.
    // Events are handled after each change so that the resize has reached the pane.
    pane.resize(649, 400);
    pane.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane.compactBottomControls());
    pane.resize(650, 400);
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane.compactBottomControls());
}

TEST_F(WindowContent, toolbarItemsFollowSelectionPreviewAndFolderState)
{
    fill();
    show(Destination::folder("trips"));
    window::ui::LibraryToolbar toolbar(*session);
    QList<preferences::ShortcutCommand> ran;
    // Records the commands instead of running them, so a click shows up as an entry in the list.
    toolbar.run = [&](preferences::ShortcutCommand command) { ran.append(command); };

    EXPECT_EQ(toolbar.visibleItems(), (QStringList{"libraryInfo", "libraryFilter"}));
    session->setFocusedID(QStringLiteral("t1"));
    // Refreshing by hand rules out that the items are unchanged merely because the toolbar has not
    // looked again.
    toolbar.refresh();
    EXPECT_EQ(toolbar.visibleItems(), (QStringList{"libraryInfo", "libraryFilter"})) << "focus alone is no selection";

    session->setSelected({"t1", "t2"});
    EXPECT_EQ(toolbar.visibleItems(), (QStringList{"libraryInfo", "libraryShare", "libraryFavorite", "libraryFilter"}));
    // Of the two selected frames only t2 is a favorite, so the button offers to add. With t2 alone
    // each selected frame is a favorite, and it offers to remove.
    EXPECT_EQ(toolbar.item("libraryFavorite")->text(), "Add to Favorites");
    session->setSelected({"t2"});
    EXPECT_EQ(toolbar.item("libraryFavorite")->text(), "Remove from Favorites");

    toolbar.item("libraryInfo")->click();
    EXPECT_EQ(ran, QList<preferences::ShortcutCommand>{preferences::ShortcutCommand::info});
    toolbar.setTransitioning(true);
    toolbar.item("libraryInfo")->click();
    // Still the one command from before the transition: the second click was dropped, not kept for
    // later.
    EXPECT_EQ(ran.size(), 1) << "clicks during a transition run nothing";
    toolbar.setTransitioning(false);

    toolbar.setInfoPresented(true);
    EXPECT_EQ(toolbar.item("libraryInfo")->text(), "Hide info");

    session->setPreviewID(QStringLiteral("t2"));
    // In the preview the secondary action takes the place of the filter, while share and favorite
    // act on the previewed frame without a selection.
    EXPECT_EQ(toolbar.visibleItems(),
              (QStringList{"libraryInfo", "libraryShare", "libraryFavorite", "librarySecondaryAction"}));
    session->setPreviewID(std::nullopt);

    // Old is unavailable, so even with t1 selected there is no share or favorite item. The filter
    // stays in place but is disabled.
    show(Destination::folder("old"));
    session->setSelected({"t1"});
    EXPECT_EQ(toolbar.visibleItems(), (QStringList{"libraryInfo", "libraryFilter"}));
    EXPECT_FALSE(toolbar.item("libraryFilter")->isEnabled());

    session->setRestoringConnections(true);
    show(Destination::folder("trips"));
    session->setSelected({"t1"});
    EXPECT_TRUE(toolbar.visibleItems().contains("libraryFavorite"));
    EXPECT_FALSE(toolbar.item("libraryFavorite")->isEnabled()) << "shown but disabled while restoring";
}

TEST_F(WindowContent, finishSetupShowsWhileTheOnboardingIsUnfinished)
{
    fill();
    show(Destination::folder("trips"));
    window::ui::LibraryToolbar toolbar(*session);
    EXPECT_FALSE(toolbar.visibleItems().contains("finishSetup")) << "no onboarding, no item";
    bool unfinished = true;
    int resumed = 0;
    // The toolbar gets two callbacks, one to ask whether the setup is unfinished and one to resume
    // it. It holds no copy of the answer that this test could set.
    toolbar.setOnboarding(window::ui::LibraryToolbar::Onboarding{[&] { return unfinished; }, [&] { ++resumed; }});
    EXPECT_EQ(toolbar.visibleItems(), (QStringList{"finishSetup", "libraryInfo", "libraryFilter"}));
    EXPECT_EQ(toolbar.finishSetupItem()->text(), "Finish setup");
    toolbar.finishSetupItem()->click();
    EXPECT_EQ(resumed, 1);
    unfinished = false;
    // Changing the variable sends no signal, so the toolbar has to be told to ask again.
    toolbar.refreshSetup();
    EXPECT_EQ(toolbar.visibleItems(), (QStringList{"libraryInfo", "libraryFilter"}));
}

TEST_F(WindowContent, titleBlockCountsTheFramesShown)
{
    fill();
    show(Destination::folder("trips"));
    window::ui::LibraryToolbar toolbar(*session);
    EXPECT_EQ(toolbar.metadata()->titleLabel()->text(), session->title());
    EXPECT_EQ(toolbar.metadata()->countLabel()->text(), "3 frames");
    // Frame titles equal their IDs, so the query matches t1 alone of the three frames in Trips.
    session->setQuery("t1");
    settle();
    EXPECT_EQ(toolbar.metadata()->countLabel()->text(), "1 frame") << "the frames shown, not the folder's total";
    session->setQuery({});
    show(Destination::folder("work"));
    // Work holds no frames and is still indexing, so the count is followed by a middle dot and the
    // state.
    EXPECT_EQ(toolbar.metadata()->countLabel()->text(), QString::fromUtf8("0 frames \u00b7 Indexing\u2026"));
}

TEST_F(WindowContent, titleBlockCrossFadesToThePreviewedFrameAndKeepsItWhileTheViewerCloses)
{
    fill();
    // Only t1 gets a video position and a warning, so t2 can serve further down as the frame that
    // has neither.
    library::FrameList frames = session->frames();
    for (model::FrameItem &item : frames) {
        if (item.id != "t1")
            continue;
        item.title = "Harbour at dusk";
        model::FrameProvenance provenance;
        // 65 seconds are shown as 1:05, and the approximate accuracy puts the sign built below in
        // front.
        provenance.videoTimeSeconds = 65;
        provenance.timestampAccuracy = QStringLiteral("approximate");
        item.provenance = provenance;
        item.metadataWarning = QStringLiteral("Some metadata could not be read.");
    }
    session->setFrames(frames);
    show(Destination::folder("trips"));
    window::ui::LibraryToolbar toolbar(*session);
    window::ui::LibraryToolbarMetadata *block = toolbar.metadata();
    const QString approximate = QString(QChar(0x2248)) + " 1:05";

    EXPECT_FALSE(block->showsPreview());
    // The dissolve holds two blocks: the first shows the library's title, the second the previewed
    // frame.
    EXPECT_FALSE(block->dissolve()->showsSecond());
    EXPECT_EQ(shownToolTip(block->toolTip()), session->title());

    session->setPreviewID(QStringLiteral("t1"));
    EXPECT_TRUE(block->showsPreview());
    EXPECT_TRUE(block->dissolve()->showsSecond());
    window::ui::PreviewToolbarMetadata *preview = block->previewBlock();
    EXPECT_EQ(preview->titleLabel()->text(), "Harbour at dusk");
    EXPECT_EQ(preview->timecodePill()->time(), approximate);
    EXPECT_FALSE(preview->warningSymbol()->isHidden());
    EXPECT_EQ(preview->sourceIcon()->fallbackSymbol(), "globe");
    EXPECT_EQ(shownToolTip(block->toolTip()), "Harbour at dusk\n" + approximate + "\nSome metadata could not be read.");
    // Checked straight after the change, while the animation is still running.
    EXPECT_EQ(block->dissolve()->secondDissolve()->animation()->state(), QAbstractAnimation::Running)
        << "the blocks cross-dissolve";

    // The viewer closes: the session lets go of the frame, the block keeps it.
    session->setPreviewID(std::nullopt);
    // The focus is cleared too, so the frame still displayed can come only from what the block
    // kept for itself.
    session->setFocusedID(std::nullopt);
    EXPECT_FALSE(block->showsPreview());
    ASSERT_TRUE(block->displayedFrame());
    EXPECT_EQ(block->displayedFrame()->id, "t1");
    EXPECT_EQ(preview->titleLabel()->text(), "Harbour at dusk");
    // The tool tip follows the mode and not the kept frame, so it already names the library while
    // the old title fades out.
    EXPECT_EQ(shownToolTip(block->toolTip()), session->title());

    // A frame without position or warning; with reduced motion nothing animates.
    block->setReducedMotion(true);
    session->setPreviewID(QStringLiteral("t2"));
    EXPECT_TRUE(preview->timecodePill()->isHidden());
    EXPECT_TRUE(preview->warningSymbol()->isHidden());
    // With neither a position nor a warning the tip is the title alone, without empty lines.
    EXPECT_EQ(shownToolTip(block->toolTip()), "t2");
    for (kit::BlurDissolve *half : {block->dissolve()->firstDissolve(), block->dissolve()->secondDissolve()})
        EXPECT_NE(half->animation()->state(), QAbstractAnimation::Running);
    // Without an animation the preview has to reach its final opacity at once.
    EXPECT_DOUBLE_EQ(block->dissolve()->secondDissolve()->effect()->opacity(), 1.0);
}

TEST_F(WindowContent, theGridsFirstPaintWithContentIsSignpostedOnce)
{
    auto signposts = std::make_shared<platform::RecordingSignpostSink>();
    // The sink is shared by the whole process, so the test has to take it out again at the end;
    // otherwise later tests would go on recording into it.
    platform::Signposter::setSink(signposts);
    // Captures the pointer by reference, so after a new sink is assigned below the same lambda
    // reads the new records.
    const auto firstContent = [&] {
        QStringList messages;
        for (const platform::SignpostRecord &record : signposts->records())
            if (record.category == "Grid" && record.name == "FirstGridContent")
                messages.append(record.message);
        return messages;
    };
    fill();
    show(Destination::folder("trips"));
    window::ui::LibraryWindowRoot *root = shownRoot();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !firstContent().isEmpty(); }, 10'000));
    // A forced repaint and a change of destination are the two ways a second record could arise;
    // neither may add one.
    root->detail()->gridHost()->grid()->view().viewport()->repaint();
    show(Destination::folder("work"));
    // Gives a late record time to arrive, since its absence cannot be waited for.
    QTest::qWait(50);
    EXPECT_EQ(firstContent(), QStringList{"3 frames"});

    // An empty library: the empty state once no snapshot is pending.
    host.reset();
    // The first window is already gone, so the new sink receives nothing from its grid and the
    // count starts again from zero.
    signposts = std::make_shared<platform::RecordingSignpostSink>();
    platform::Signposter::setSink(signposts);
    session->setFolders({folder("trips", "Trips")});
    session->setFrames({});
    show(Destination::folder("trips"));
    shownRoot();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !firstContent().isEmpty(); }, 10'000));
    platform::Signposter::setSink(nullptr);
    // An empty library still marks its first content, with a count of 0, so that the measurement
    // ends there too.
    EXPECT_EQ(firstContent(), QStringList{"0 frames"});
}

TEST_F(WindowContent, searchTextReachesTheSessionOnlyWhenItChanges)
{
    fill();
    window::ui::LibraryToolbar toolbar(*session);
    int changes = 0;
    QObject::connect(session.get(), &library::LibrarySession::queryChanged, [&] { ++changes; });
    // Two keys are two edits, "t" and then "tr", so the signal is expected exactly twice.
    QTest::keyClicks(toolbar.searchField(), "tr");
    EXPECT_EQ(session->query(), "tr");
    EXPECT_EQ(changes, 2);
    // The other direction: a query set on the session appears in the field.
    session->setQuery("x");
    EXPECT_EQ(toolbar.searchField()->text(), "x");
}

TEST_F(WindowContent, theSearchClearButtonShowsWithTextAndClearsTheQuery)
{
    fill();
    window::ui::LibraryToolbar toolbar(*session);
    window::ui::LibrarySearchField *field = toolbar.searchField();
    // Drawn by the window, not taken from the icon theme.
    EXPECT_FALSE(field->isClearButtonEnabled());
    // The button is an action of the field itself, which the test can trigger without aiming a
    // click at it.
    QAction *clear = field->clearAction();
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isVisible());
    EXPECT_FALSE(clear->icon().isNull());

    QTest::keyClicks(field, "tr");
    EXPECT_TRUE(clear->isVisible());
    // One trigger has to empty the field and the session's query together, and then hide the
    // button again.
    clear->trigger();
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(session->query(), "");
    EXPECT_FALSE(clear->isVisible());

    // Text set from the session shows the button too; typing it away hides it.
    session->setQuery("x");
    EXPECT_TRUE(clear->isVisible());
    // Puts the cursor behind the "x", so that Backspace has a character to delete.
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(clear->isVisible());
}

TEST_F(WindowContent, commandsRouteThroughTheRoot)
{
    fill();
    show(Destination::folder("trips"));
    // This root is never shown, which is why visibility is asked relative to it further down.
    window::ui::LibraryWindowRoot root(*session, *preferences);
    using C = preferences::ShortcutCommand;
    EXPECT_TRUE(root.canRun(C::find));
    EXPECT_TRUE(root.canRun(C::reconnectFolder));
    EXPECT_FALSE(root.canRun(C::favorite)) << "nothing chosen";

    // Zoom In never lowers a zoom stored above the usual range.
    preferences->setGridZoom(5.0);
    root.run(C::zoomIn);
    // Holding an ordinary upper limit against 5.0 would make Zoom In shrink the tiles, so the
    // stored value has to stay.
    EXPECT_EQ(preferences->gridZoom(), 5.0);
    preferences->setGridZoom(1.0);
    root.run(C::zoomIn);
    // One step from 1.0 gives 1.1; the tolerance allows for binary rounding.
    EXPECT_NEAR(preferences->gridZoom(), 1.1, 1e-9);
    root.run(C::fit);
    EXPECT_EQ(preferences->gridZoom(), 1.0);

    // The grid reads the window's motion record, which the sidebar toggle
    // stamps before the grid's width changes (the grid then glides its tiles).
    grid::ui::NativeLibraryGrid *grid = root.detail()->gridHost()->grid();
    // The addresses are compared: the grid points at the state's own record, so a new stamp is
    // visible to it without being passed on.
    EXPECT_EQ(grid->input().motionContext, &root.state().motionContext());
    // Takes the number as it is now, because the reference would show the later value and the
    // comparison below would prove nothing.
    const auto generation = root.state().motionContext().generation;
    root.run(C::sidebar);
    EXPECT_FALSE(preferences->sidebarVisible());
    EXPECT_FALSE(root.sidebar()->isVisibleTo(&root));
    EXPECT_EQ(root.state().motionContext().generation, generation + 1);
    EXPECT_EQ(root.state().motionContext().reason, model::LibraryMotionContext::Reason::sidebarToggle);
    // The deadline is compared with the uptime of the grid's own coordinator, so the two have to
    // count on the same clock. It must still lie ahead, or the glide would be over before it
    // starts.
    EXPECT_GT(root.state().motionContext().deadline, grid->view().coordinator().uptime());
    root.run(C::sidebar);
    EXPECT_TRUE(root.sidebar()->isVisibleTo(&root));

    // While the viewer opens or closes the toolbar's items run nothing.
    root.setViewerTransitioning(true);
    // The click is sent while the transition is on and the state is checked afterwards, which
    // shows that the block reaches from the root through to its toolbar.
    root.toolbar()->item("libraryInfo")->click();
    EXPECT_FALSE(root.state().infoPresented());
    root.setViewerTransitioning(false);
    root.toolbar()->item("libraryInfo")->click();
    EXPECT_TRUE(root.state().infoPresented());

    // The toolbar follows the viewer's chrome, which turns back to the grid
    // when a close starts, while the frame is still previewed.
    session->setPreviewID(QStringLiteral("t1"));
    root.setViewerChromeShowsPreview(true);
    EXPECT_TRUE(root.toolbar()->visibleItems().contains("librarySecondaryAction"));
    EXPECT_TRUE(root.toolbar()->metadata()->showsPreview());
    // The session still has its preview here, so these items can change only because the chrome's
    // flag takes precedence over it.
    root.setViewerChromeShowsPreview(false);
    EXPECT_TRUE(root.toolbar()->visibleItems().contains("libraryFilter"));
    EXPECT_FALSE(root.toolbar()->metadata()->showsPreview());
    EXPECT_FALSE(root.toolbar()->searchHidden());
    session->setPreviewID(std::nullopt);

    session->setNotice(QStringLiteral("Wait for the current file operation to finish."));
    EXPECT_FALSE(root.canRun(C::find)) << "a notice keeps commands away";
    session->setNotice(std::nullopt);

    // The sample folder has no URL, so there is nothing to read again or to reveal.
    show(Destination::folder("samples"));
    EXPECT_FALSE(root.canRun(C::refreshFolder));
    EXPECT_FALSE(root.canRun(C::revealFolder));
    session->setPreviewID(QStringLiteral("t1"));
    // The preview hides the search field, so Find has nothing to focus.
    EXPECT_FALSE(root.canRun(C::find));
}

TEST_F(WindowContent, escapeInTheGridClosesTheInfoColumnFirst)
{
    fill();
    window::ui::LibraryWindowRoot root(*session, *preferences);
    root.resize(900, 600);
    root.show();
    root.state().setInfoPresented(true);
    QWidget *grid = &root.detail()->gridHost()->grid()->view();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the grid's view, so the test does not depend on which widget has the focus.
    QCoreApplication::sendEvent(grid, &escape);
    EXPECT_FALSE(root.state().infoPresented());
    // An accepted key goes no further, so one Escape closes the column and does nothing else.
    EXPECT_TRUE(escape.isAccepted());
}

TEST_F(WindowContent, stateDrivenAlertsShowAndTheirAnswersReachTheSession)
{
    fill();
    show(Destination::folder("trips"));
    window::ui::LibraryWindowRoot root(*session, *preferences);
    root.resize(900, 600);
    root.show();
    window::ui::WindowPresentations &shown = *root.presentations();

    // The notice: plain text, "OK" clears it.
    session->setNotice(QStringLiteral("Wait for <b>%1</b>."));
    // The alert follows the session's state through the event loop, so the test waits for it
    // instead of expecting it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.noticeAlert() != nullptr; }));
    EXPECT_EQ(shown.noticeAlert()->text(), "Wait for <b>%1</b>.");
    EXPECT_EQ(shown.noticeAlert()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(root.canRun(preferences::ShortcutCommand::find)) << "commands wait while an alert is shown";
    shown.noticeAlert()->button(QMessageBox::Ok)->click();
    // The click reaches the session through the alert's answer; once the notice is cleared there,
    // commands can run again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->notice(); }));

    // The folder picker: cancelled means nothing was chosen.
    QTest::mouseClick(root.sidebar()->addFolderButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.folderPicker() != nullptr; }));
    EXPECT_TRUE(session->showFolderPicker());
    // It opens in the user's Pictures or home folder, never the working directory.
    const QFileDialog *picker = shown.folderPicker();
    EXPECT_EQ(picker->directory().absolutePath(), QDir(platform::Paths::folderPickerDirectory()).absolutePath());
    // Guards against a dialog that fell back to the process's own folder, which the check above
    // would not tell apart if the two happened to be equal.
    EXPECT_NE(picker->directory().absolutePath(), QDir::currentPath());
    // Rejecting must also reset the session's flag, since that flag is what asks for the picker.
    shown.folderPicker()->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->showFolderPicker(); }));

    // The delete confirmation of frames that cannot go to the Trash (their
    // files do not exist): the confirm button is disabled and Escape cancels.
    session->requestDelete(library::IdSet{"t1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.deleteAlert() != nullptr; }));
    // The button is looked up by object name, so renaming it in the alert means changing it here
    // too.
    auto *confirm = shown.deleteAlert()->findChild<QPushButton *>("confirmDelete");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), "Move to Trash");
    EXPECT_FALSE(confirm->isEnabled());
    QTest::keyClick(shown.deleteAlert(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->showDeleteConfirmation(); }));
    // The IDs have to go with the flag, so that nothing of the cancelled request is left for the
    // next one.
    EXPECT_TRUE(session->deleteIDs().isEmpty());
    EXPECT_EQ(session->frames().size(), 5) << "nothing was deleted";
}

TEST_F(WindowContent, theWindowKeepsSessionAndPreferencesInStep)
{
    fill();
    show(Destination::folder("trips"));
    // Set before the window exists, so the first recorded allowance can come only from opening it.
    preferences->setCacheLimit(QStringLiteral("5 GB"));
    shownRoot();
    EXPECT_EQ(allowances, QStringList{"5 GB"}) << "the cache limit applies when the window opens";
    preferences->setCacheLimit(QStringLiteral("1 GB"));
    // The second limit is applied asynchronously, hence the wait. The list has two entries
    // afterwards, one for opening and one for the change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return allowances.size() == 2; }));
    EXPECT_EQ(allowances.last(), "1 GB");

    // The default capture folder is kept on both sides, so each direction is checked once: first
    // from the preferences to the session, then back.
    preferences->setDefaultCaptureFolderID(QStringLiteral("work"));
    EXPECT_EQ(session->defaultCaptureFolderID(), "work");
    session->setDefaultCaptureFolderID(QStringLiteral("trips"));
    EXPECT_EQ(preferences->defaultCaptureFolderID(), "trips");

    // Each destination keeps its own selection.
    session->setSelected({"t2"});
    // Trips is left with t2 selected and Unsorted then gets u1. Going back to each has to bring
    // its own frame again, not the one chosen last.
    show(Destination::folder("unsorted"));
    session->setSelected({"u1"});
    show(Destination::folder("trips"));
    EXPECT_EQ(session->selected(), library::IdSet{"t2"});
    show(Destination::folder("unsorted"));
    EXPECT_EQ(session->selected(), library::IdSet{"u1"});
}

TEST_F(WindowContent, toolbarMenusOfferTheFiltersAndTheFrameActions)
{
    fill();
    placeFramesInTheirFolders();
    show(Destination::folder("trips"));
    auto root = shownRoot();
    window::ui::LibraryToolbar &toolbar = *root->toolbar();
    // Rebuilt by hand, so the items are current without the menu being opened.
    toolbar.rebuildFilterMenu();
    EXPECT_EQ(menuTitles(toolbar.filterMenu()),
              (QStringList{"Sort", "-", "Favorites only", "Source", "Folder", "Date added", "Aspect ratio", "-",
                           "Clear filters"}));
    menuAction(toolbar.filterMenu(), "Favorites only")->trigger();
    // The filter changes after the trigger has returned, so the test waits for the session instead
    // of reading it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->filters().favoritesOnly; }));
    settle();
    // A rebuild may replace the actions, so the item is looked up again by title instead of being
    // kept.
    toolbar.rebuildFilterMenu();
    EXPECT_TRUE(menuAction(toolbar.filterMenu(), "Favorites only")->isChecked());
    menuAction(toolbar.filterMenu(), "Clear filters")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->filters().isActive(); }));

    toolbar.setTransitioning(true);
    toolbar.rebuildFilterMenu();
    EXPECT_FALSE(menuAction(toolbar.filterMenu(), "Clear filters")->isEnabled()) << "nothing while the viewer moves";
    toolbar.setTransitioning(false);

    session->setPreviewID(QStringLiteral("t1"));
    EXPECT_TRUE(toolbar.item("librarySecondaryAction")->isEnabled());
    toolbar.rebuildMoreMenu();
    EXPECT_EQ(menuTitles(toolbar.moreMenu()),
              (QStringList{"Copy", "-", "Reveal in File Manager", "Move to Folder", "-", "Move to Trash"}));
    // The entry is itself a submenu; menu() gives null for a plain item, which the next line
    // catches.
    QMenu *targets = menuAction(toolbar.moreMenu(), "Move to Folder")->menu();
    ASSERT_TRUE(targets);
    EXPECT_FALSE(menuAction(targets, "Trips")->isEnabled()) << "the frame already lies there";
    EXPECT_TRUE(menuAction(targets, "Unsorted")->isEnabled());
    session->setPreviewID(std::nullopt);

    // The previewed frame belongs to Trips, but the destination shown is Old, so it is the
    // unavailable destination that blocks the menu here.
    show(Destination::folder("old"));
    session->setPreviewID(QStringLiteral("t1"));
    EXPECT_FALSE(toolbar.item("librarySecondaryAction")->isEnabled()) << "an unavailable folder blocks the menu";
}

TEST_F(WindowContent, theMoveSheetListsEveryFolderAndMovesOnlyIntoAcceptingOnes)
{
    fill();
    placeFramesInTheirFolders();
    show(Destination::folder("trips"));
    auto root = shownRoot();
    window::ui::WindowPresentations &shown = *root->presentations();
    session->setSelected({"t1"});
    root->run(preferences::ShortcutCommand::move);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.moveSheet() != nullptr; }));
    QDialog *sheet = shown.moveSheet();
    // The sheet's parts are found by object name, which makes these names part of what the sheet
    // has to keep.
    auto *list = sheet->findChild<QListWidget *>("destinationFolders");
    auto *move = sheet->findChild<QPushButton *>("move");
    ASSERT_TRUE(list && move);
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows.append(list->item(i)->text() + (list->item(i)->flags() & Qt::ItemIsSelectable ? "" : " (off)"));
    // Rows that cannot be chosen are listed all the same. Trips already holds t1, Old is
    // unavailable and Samples is a sample folder; Work accepts frames although it is still being
    // indexed.
    EXPECT_EQ(rows, (QStringList{"Unsorted", "Trips (off)", "Work", "Old (off)", "Samples (off)"}));
    bool explained = false;
    // The sentence is searched among the labels by its text, which also checks the singular for
    // one frame.
    for (QLabel *label : sheet->findChildren<QLabel *>())
        explained = explained || label->text() == "Choose a destination for 1 frame.";
    EXPECT_TRUE(explained);
    EXPECT_FALSE(sheet->findChild<QLabel *>("noDestinations")->isVisibleTo(sheet));

    EXPECT_FALSE(move->isEnabled()) << "nothing is chosen at first";
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(root->state().choosingMoveDestination()) << "Return does nothing while Move is off";
    // Row 2 is Work, the first row below Unsorted that can be chosen.
    list->item(2)->setSelected(true);
    EXPECT_TRUE(move->isEnabled());

    // Writes begin: no folder accepts the frames any more.
    session->setRestoringConnections(true);
    // Work is still selected at this point, so Move has to look again at whether the folder
    // accepts frames and not only at whether a row is chosen.
    EXPECT_FALSE(move->isEnabled());
    EXPECT_TRUE(sheet->findChild<QLabel *>("noDestinations")->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->findChild<QPushButton *>("addFolder")->isEnabled());
    session->setRestoringConnections(false);

    // Escape cancels and closes the sheet.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.moveSheet() == nullptr; }));
    // Closing has to reset the state as well, because that state is what keeps the sheet open.
    EXPECT_FALSE(root->state().choosingMoveDestination());
    EXPECT_EQ(session->frames().size(), 5);
}

TEST_F(WindowContent, theRenameSheetAcceptsOnlyANewValidName)
{
    fill();
    auto root = shownRoot();
    window::ui::WindowPresentations &shown = *root->presentations();
    // Index 1 is Trips, as fill puts the inbox at index 0. The sheet is there as soon as the call
    // returns, so no wait is needed.
    shown.rename(session->folders().at(1));
    QDialog *sheet = shown.renameSheet();
    ASSERT_TRUE(sheet);
    auto *name = sheet->findChild<QLineEdit *>("folderName");
    // Found by its text; it stays null if no button reads "Rename", and the assertion below stops
    // the test then.
    QPushButton *rename = nullptr;
    for (QPushButton *button : sheet->findChildren<QPushButton *>())
        if (button->text() == "Rename")
            rename = button;
    ASSERT_TRUE(name && rename);
    EXPECT_EQ(name->text(), "Trips");
    // Cancel on the left, the primary button on the right, whatever the desktop's order.
    auto *cancel = sheet->findChild<QPushButton *>("cancel");
    ASSERT_TRUE(cancel);
    // Both positions are mapped to the sheet because the buttons need not share a parent. The
    // right edge of Cancel has to end before the left edge of Rename begins.
    EXPECT_LT(cancel->mapTo(sheet, QPoint()).x() + cancel->width(), rename->mapTo(sheet, QPoint()).x());
    EXPECT_TRUE(rename->isDefault());

    struct Case
    {
        QString typed;
        bool enabled;
    };
    // Refused are the unchanged name, an empty or blank one, and one with a slash, which could not
    // be a single folder name. Spaces and a line break around "Journeys" do not count against it.
    const Case cases[] = {{"Trips", false}, {"", false}, {"  ", false}, {"a/b", false}, {"Journeys", true},
                          {"  Journeys\n", true}};
    for (const Case &c : cases) {
        name->setText(c.typed);
        EXPECT_EQ(rename->isEnabled(), c.enabled) << c.typed.toStdString();
    }
    name->setText("a/b");
    bool errorShown = false;
    // The error label is recognised only by being plain text and not empty, so this proves that
    // some explanation shows but not its wording.
    for (QLabel *label : sheet->findChildren<QLabel *>())
        errorShown = errorShown || (label->textFormat() == Qt::PlainText && !label->text().isEmpty());
    EXPECT_TRUE(errorShown) << "a refused name says why";

    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.renameSheet() == nullptr; }));
    // The refused text was still in the field when the sheet closed, so the folder's old name
    // shows that cancelling discards it.
    EXPECT_EQ(session->folders().at(1).name, "Trips");
}

TEST_F(WindowContent, findFocusesTheSearchAndEscapeGivesTheGridItBack)
{
    fill();
    show(Destination::folder("trips"));
    auto root = shownRoot();
    // A widget reports focus only in the active window, so the window is made active before the
    // focus checks.
    QApplication::setActiveWindow(host.get());
    QWidget *grid = &root->detail()->gridHost()->grid()->view();
    QWidget *field = root->toolbar()->searchField();
    grid->setFocus();
    // The search handles keys for the window it is attached to; pressing Escape before that would
    // not reach it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->toolbarSearch().attachedWindow() != nullptr; }));

    root->run(preferences::ShortcutCommand::find);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    EXPECT_TRUE(root->state().searchPresented());

    // Sent to the native window and not to the field, so the key takes the same way through the
    // application as a real one and the search can act on it first.
    QTest::keyClick(host->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->hasFocus(); }));
    EXPECT_FALSE(root->state().searchPresented());
    // Without this refusal the field could take the focus straight back from the grid.
    EXPECT_TRUE(root->toolbarSearch().refusesFocus()) << "after a dismissal the field waits to be asked";
    QTest::keyClick(host->windowHandle(), Qt::Key_Tab);
    EXPECT_FALSE(root->toolbarSearch().refusesFocus()) << "Tab lets it take the focus again";

    // The viewer hides the field and Find leaves it alone.
    session->setPreviewID(QStringLiteral("t1"));
    EXPECT_TRUE(root->toolbar()->searchHidden());
    // Asks the state directly, past canRun, which already refuses Find during a preview. The field
    // itself has to stay unfocused as well.
    root->state().requestSearchActivation();
    // Handles queued events first, so that a focus change on its way would have happened before
    // the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(field->hasFocus());
}

} // namespace
