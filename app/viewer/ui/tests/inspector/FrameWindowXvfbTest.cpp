// The frame actions and the inspector in the library window on a real X
// server, driven by real input from xdotool: the context menu's rows, the
// info column with the selected frame's facts, a drag of frames into another
// program (the formats, files and image bytes it receives), and Move to Trash seen by trash-list. Screenshots go to
// artifacts/inspector/.
#include "InspectorFixture.h"
#include "FrameDropTargetDriver.h"

#include "app/grid/ui/tests/GridThumbnailsShown.h"
#include "app/grid/ui/NativeGridView.h"
#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/shell/ui/LibraryWindow.h"
#include "app/viewer/ui/FrameInfoPanel.h"
#include "app/viewer/ui/InspectorColumn.h"
#include "app/viewer/ui/InspectorSplitView.h"
#include "app/viewer/ui/CanvasView.h"
#include "app/viewer/ui/CopiesSheet.h"
#include "app/viewer/ui/InspectionView.h"
#include "platform/UndoManager.h"
#include "app/window/ui/LibraryToolbar.h"
#include "app/window/ui/LibraryWindowRoot.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace inspectortest;
using namespace droptarget;

// Drives a whole library window with xdotool and checks what the user, another program and the
// file system get to see. A WindowFixture writes three PNG files, fills the session, shows the
// window at the screen's origin and waits until the grid has published its layout, since tile
// positions mean nothing before that. The input comes from another process while this one keeps
// handling events, so its effects are polled for with a time limit. A menu, dialog or column has
// to be waited for before the next click is aimed at it.
void saveScreen(const QString &name)
{
    QCoreApplication::processEvents();
    QTest::qWait(150);
    QDir().mkpath(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS));
    // Window 0 is the whole screen, so menus and dialogs, which are windows of their own, are in
    // the picture too. The pause before it gives them time to be painted.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_TRUE(screen.save(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS "/") + name + QStringLiteral(".png")));
}

// Leaves out the key labels, so a whole menu can be compared exactly whatever its chords are.
QStringList actionTexts(const QMenu &menu)
{
    QStringList texts;
    for (const QAction *action : menu.actions())
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text().section(QLatin1Char('\t'), 0, 0));
    return texts;
}

struct WindowFixture : InspectorFixture
{
    QString folderPath;
    // Is given plain pointers to the session and the preferences of the base fixture. As a member
    // of the derived struct it is destroyed before them.
    std::unique_ptr<shell::LibraryWindow> window;

    WindowFixture()
    {
        // The Trash of this run lies with its files.
        qputenv("XDG_DATA_HOME", directory.filePath(QStringLiteral("data")).toUtf8());
        folderPath = directory.filePath(QStringLiteral("Saved frames"));
        QDir().mkpath(folderPath);
        session->setFolders({{interior, "Saved frames", model::Url::fromLocalFile(folderPath), false,
                              model::FolderStatus::ready()}});
        FrameList frames;
        const QList<QColor> colours{Qt::darkCyan, Qt::darkMagenta, Qt::darkYellow};
        for (int i = 0; i < 3; ++i) {
            // For i = 1 the frame has the ID "f2", the file "frame 2.png" and the title "Frame
            // number 2", which the tests look for by these names. The space in the name also takes
            // the path through URL encoding in the drag test.
            const QString name = QStringLiteral("frame %1.png").arg(i + 1);
            QImage image(320, 180, QImage::Format_RGB32);
            image.fill(colours.at(i));
            EXPECT_TRUE(image.save(folderPath + QLatin1Char('/') + name, "PNG"));
            model::FrameItem item = frame(QStringLiteral("f%1").arg(i + 1));
            item.url = model::Url::fromLocalFile(folderPath + QLatin1Char('/') + name);
            item.pixelWidth = 320;
            item.pixelHeight = 180;
            item.title = QStringLiteral("Frame number %1").arg(i + 1);
            item.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/watch?v=%1").arg(i + 1));
            item.sourceID = item.sourceURL->toQUrl().toString();
            frames.append(item);
        }
        session->setFrames(frames);
        window = std::make_unique<shell::LibraryWindow>(session.get(), preferences.get());
        window->content()->setShortcuts(shortcuts.get());
        window->resize(1100, 760);
        window->move(0, 0);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // xdotool sends keys to the X window that has the focus, so it is set here explicitly; the
        // Return and Left presses in the tests depend on it.
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window->winId())});
        // The layout is published; the thumbnails may follow (the screenshots
        // are better with them, the checks do not need them).
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const grid::GridCoordinator &coordinator = view().coordinator();
                // A layout published for an older revision may still place the tiles elsewhere, so
                // its revision has to equal the snapshot's before a test asks for a tile's
                // rectangle.
                return !session->snapshotPending() && coordinator.publishedKey() &&
                       coordinator.publishedKey()->revision == session->snapshot().geometryRevision();
            },
            60'000));
        (void)QTest::qWaitFor([&] { return gridtest::thumbnailsShown(view(), *session); }, 3'000);
    }

    // The environment belongs to the whole process, so the variable is removed for the tests that
    // follow.
    ~WindowFixture() { qunsetenv("XDG_DATA_HOME"); }

    grid::ui::NativeGridView &view() const { return window->grid()->view(); }

    // The layout's rectangles are in content coordinates. Subtracting the top of the unobscured
    // viewport turns them into viewport coordinates: with a top of 200, a centre at y = 350 lies
    // at 150 in the viewport. A frame without a rectangle fails the test but does not read a
    // missing value.
    QPoint tileCentre(const QString &id) const
    {
        const std::optional<QRectF> rect = view().coordinator().layouts().current()->rect(id);
        EXPECT_TRUE(rect.has_value());
        const QPointF inViewport = rect.value_or(QRectF()).center() - QPointF(0, view().unobscuredViewport().top());
        return view().viewport()->mapToGlobal(inViewport).toPoint();
    }

    // Moving and clicking go out in one xdotool call, and --sync makes the click wait until the
    // pointer has arrived. Button 1 is the left one and 3 the right one.
    void click(QPoint at, int button = 1)
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("click"), QString::number(button)});
    }

    // The window creates the menu, so it is found as the application's active popup. After a
    // timeout the result may be null, which is why callers assert on it. The menu may delete
    // itself when it closes, so the pointer must not be used after that.
    QMenu *openMenu(const QString &id)
    {
        click(tileCentre(id), 3);
        QMenu *menu = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                return menu && menu->isVisible();
            },
            10'000));
        return menu;
    }

    // Rows are matched by their beginning, since a key label may follow the title. The first match
    // wins: "Open" finds its own row just because that comes before "Open With".
    void chooseRow(QMenu &menu, const QString &title)
    {
        for (QAction *action : menu.actions())
            if (action->text().startsWith(title)) {
                // Events are handled while xdotool runs, so the menu may close and delete its
                // actions during this call. The loop must not go on to the next action afterwards.
                click(menu.mapToGlobal(menu.actionGeometry(action).center()));
                return;
            }
        ADD_FAILURE() << "no row " << title.toStdString();
    }
};

class FrameWindow : public ::testing::Test
{
protected:
    // The tests need real pointer input and a screen to grab. A failed assertion here keeps the
    // test body from running, so no window is built on another platform.
    void SetUp() override { ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb"; }
};

TEST_F(FrameWindow, rightClickShowsTheFrameMenuAndTheInfoColumnShowsTheSelectedFrame)
{
    WindowFixture f;
    QMenu *menu = f.openMenu(QStringLiteral("f2"));
    ASSERT_TRUE(menu);
    EXPECT_EQ(actionTexts(*menu),
              (QStringList{"Open", "Open With", "Open Link", "-", "Copy", "Copy Link", "-", "Add to Favorites", "-",
                           "Reveal in File Manager", "Move to Folder", "-", "Move to Trash…"}));
    saveScreen(QStringLiteral("context-menu-one-frame"));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    // An open popup takes the mouse, so a click on the toolbar before it has gone would just close
    // it.
    ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 10'000));
    // Nothing was selected by a left click: the right click alone selected f2, and closing the
    // menu leaves it selected for the info column.
    EXPECT_EQ(f.session->selected(), IdSet{"f2"});

    // The toolbar's info item opens the column with the selected frame's facts.
    QToolButton *info = f.window->content()->toolbar()->item(QStringLiteral("libraryInfo"));
    ASSERT_TRUE(info);
    f.click(info->mapToGlobal(info->rect().center()));
    auto *split = f.window->findChild<viewer::ui::InspectorSplitView *>();
    ASSERT_TRUE(split);
    // The column may count as presented while its spring is still moving, so both conditions have
    // to hold before the width is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return split->model().isPresented() && !split->springRunning(); }, 10'000));
    EXPECT_EQ(split->model().displayedWidth(), 280);

    // The divider dragged with the real pointer: 60 points left widens the
    // column by 60; then Left, with the divider focused by that click, one step more.
    QWidget *divider = split->divider();
    // Taken once before the press. The divider moves along with the pointer, so working out the
    // later positions from the divider itself would add its own movement.
    const QPoint grip = divider->mapToGlobal(divider->rect().center());
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grip.x()), QString::number(grip.y()),
             QStringLiteral("mousedown"), QStringLiteral("1")});
    // Six moves of 10 with the button held end 60 left of the grip, so the width goes from 280 to
    // 340.
    for (int step = 1; step <= 6; ++step)
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grip.x() - 10 * step),
                 QString::number(grip.y())});
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return split->model().displayedWidth() == 340 && !split->springRunning(); }, 10'000))
        << split->model().displayedWidth();
    EXPECT_TRUE(divider->hasFocus());
    xdotool({QStringLiteral("key"), QStringLiteral("Left")});
    // One key press is a step of 10: 340 + 10 = 350.
    EXPECT_TRUE(QTest::qWaitFor([&] { return split->model().displayedWidth() == 350 && !split->springRunning(); }, 10'000))
        << split->model().displayedWidth();
    saveScreen(QStringLiteral("info-column-widened"));
    auto *column = split->findChild<viewer::ui::InspectorColumn *>();
    ASSERT_TRUE(column && column->infoPanel());
    viewer::ui::FrameInfoPanel *panel = column->infoPanel();
    // The panel exists before its details have arrived, so the values are read after this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->details().has_value(); }, 10'000));
    EXPECT_EQ(panel->valueOf("Title"), QStringLiteral("Frame number 2"));
    EXPECT_EQ(panel->valueOf("Filename"), QStringLiteral("frame 2.png"));
    EXPECT_EQ(panel->valueOf("Format"), QStringLiteral("PNG"));
    EXPECT_EQ(panel->valueOf("Dimensions"), QStringLiteral("320 × 180 pixels"));
    EXPECT_EQ(panel->valueOf("Folder"), QStringLiteral("Saved frames"));
    saveScreen(QStringLiteral("info-column"));

    // Several selected: the menu counts them and the column sums them.
    xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl")});
    // Ctrl stays down in the X server between the separate xdotool calls, so this click adds f3 to
    // f2 instead of replacing it. Without the release that follows, later clicks would be Ctrl
    // clicks as well.
    f.click(f.tileCentre(QStringLiteral("f3")));
    xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.session->selected().size() == 2; }, 10'000));
    // The right click lands on a frame that is already selected, so the selection stays at two and
    // the menu counts both.
    menu = f.openMenu(QStringLiteral("f3"));
    ASSERT_TRUE(menu);
    const QStringList several = actionTexts(*menu);
    EXPECT_TRUE(several.contains(QStringLiteral("Copy 2 Frames")));
    EXPECT_TRUE(several.contains(QStringLiteral("Move 2 Frames to Trash…")));
    saveScreen(QStringLiteral("context-menu-two-frames"));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    // The column swaps its content after the selection has changed, so the summary is polled for
    // before its title is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return column->summary() != nullptr; }, 10'000));
    EXPECT_EQ(column->summary()->headerTitle(), QStringLiteral("Selection"));
    saveScreen(QStringLiteral("selection-summary"));

    // The info item again hides the column.
    f.click(info->mapToGlobal(info->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !split->model().isPresented() && !split->springRunning(); }, 10'000));
    EXPECT_TRUE(split->divider()->isHidden());
}

TEST_F(FrameWindow, aFrameDraggedOntoAnotherProgramDeliversItsFileAndBytes)
{
    WindowFixture f;
    const QString first = f.folderPath + QStringLiteral("/frame 1.png");
    const QString report = f.directory.filePath(QStringLiteral("drop-one.json"));
    // The target opens at its default place (820, 100), over the right part of the window, which
    // is 1100 wide. The drop is aimed 150 in from the target's corner on both axes, which is the
    // middle of its 300 by 300 window.
    const QJsonObject received = dragOntoDropTarget(f.tileCentre(QStringLiteral("f1")), report);
    saveScreen(QStringLiteral("after-drop"));
    const QByteArray shown = QJsonDocument(received).toJson();

    // The other program is offered the frame's payload, files first, and
    // gets the data itself, not only the list of types.
    const QStringList formats = received.value("formats").toVariant().toStringList();
    // An empty object comes back when nothing was dropped, so the test stops here before it asks
    // an empty list for its first entry.
    ASSERT_FALSE(formats.isEmpty()) << shown.constData();
    EXPECT_EQ(formats.first(), QStringLiteral("text/uri-list"));
    for (const char *type : {"x-special/gnome-copied-files", "application/x-quillmote-frame-reference", "image/png"})
        EXPECT_TRUE(formats.contains(QString::fromLatin1(type))) << type << "\n" << shown.constData();
    EXPECT_EQ(receivedFiles(received), QStringList{first}) << shown.constData();
    int same = -1;
    // The drop target stores the image bytes it received beside its report, with .png added to the
    // name. cmp exits with 0 when the two files are equal byte for byte, so an image encoded anew
    // would fail even with the same pixels.
    run(QStringLiteral("cmp"), {report + QStringLiteral(".png"), first}, &same);
    EXPECT_EQ(same, 0) << "image/png is not the file's bytes\n" << shown.constData();
}

TEST_F(FrameWindow, moveToTrashFromTheMenuPutsTheFileInTheTrash)
{
    WindowFixture f;
    QMenu *menu = f.openMenu(QStringLiteral("f3"));
    ASSERT_TRUE(menu);
    f.chooseRow(*menu, QStringLiteral("Move to Trash…"));
    QMessageBox *alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The alert is created some time after the click, so each turn looks for it afresh.
            alert = f.window->findChild<QMessageBox *>();
            return alert && alert->isVisible();
        },
        10'000));
    EXPECT_EQ(alert->text(), QStringLiteral("Move this frame to Trash?"));
    auto *confirm = alert->findChild<QPushButton *>(QStringLiteral("confirmDelete"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("Move to Trash"));
    saveScreen(QStringLiteral("delete-confirmation"));
    f.click(confirm->mapToGlobal(confirm->rect().center()));

    const QString path = f.folderPath + QStringLiteral("/frame 3.png");
    // trash-list starts after the file has left its folder; run earlier, it could read a trash
    // that does not hold the file yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(path); }, 20'000));
    // Reads the environment as it is now, with the XDG_DATA_HOME set by the fixture, so trash-list
    // looks into the same trash the window moved the file to.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess list;
    list.setProcessEnvironment(environment);
    list.start(QStringLiteral("trash-list"), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.state() == QProcess::NotRunning; }, 30'000));
    const QString listed = QString::fromUtf8(list.readAllStandardOutput());
    // trash-list prints the original path of each entry, so this also checks that the trash
    // recorded where the file came from.
    EXPECT_TRUE(listed.contains(path)) << listed.toStdString() << list.readAllStandardError().constData();
    // The session drops the frame separately from the file's move, so its count is awaited too: 3
    // - 1 = 2.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.session->frames().size() == 2; }, 10'000));
}

// The viewer's menu is the window's menu for the frame on screen (no Open
// row), its edits undoable in the window; the toolbar names the previewed
// frame; then the copies sheet at its minimum size.
TEST_F(FrameWindow, theViewerMenuActsThroughTheWindowAndTheToolbarNamesTheFrame)
{
    WindowFixture f;
    platform::UndoManager undo;
    // Set before the favorite is changed, so that the edit has a place to register its undo step.
    f.window->content()->setUndoManager(&undo);
    const QPoint tile = f.tileCentre(QStringLiteral("f2"));
    // A click opens the frame where one click opens; Return does otherwise.
    f.click(tile);
    // Return is sent when the click has not opened the preview within 1.5 s, which means that the
    // click just selected the tile.
    if (!QTest::qWaitFor([&] { return f.session->previewID().has_value(); }, 1'500))
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    auto *view = f.window->findChild<viewer::ui::InspectionView *>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.session->previewID() == QStringLiteral("f2"); }, 10'000));
    // The title block's preview half names the frame (it shows once the
    // viewer's chrome does, which waits for the image this harness never loads).
    window::ui::LibraryToolbarMetadata *metadata = f.window->content()->toolbar()->metadata();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return metadata->previewBlock()->titleLabel()->text() == QStringLiteral("Frame number 2"); }, 10'000));
    saveScreen(QStringLiteral("viewer-toolbar-metadata"));

    // The menu the window gives the viewer for the frame on screen, shown
    // where the canvas shows it, its rows chosen with the real pointer.
    ASSERT_TRUE(view->frameMenu);
    // The test takes the place of the canvas here: it asks for the menu, shows it and has to
    // delete it, since this menu does not delete itself on closing.
    QMenu *menu = view->frameMenu(QStringLiteral("f2"), view->canvas());
    ASSERT_TRUE(menu);
    // popup returns at once, so the menu's appearance is awaited before its rows are read and
    // clicked.
    menu->popup(view->mapToGlobal(view->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 10'000));
    EXPECT_EQ(actionTexts(*menu),
              (QStringList{"Open With", "Open Link", "-", "Copy", "Copy Link", "-", "Add to Favorites", "-",
                           "Reveal in File Manager", "Move to Folder", "-", "Move to Trash…"}));
    saveScreen(QStringLiteral("viewer-context-menu"));
    f.chooseRow(*menu, QStringLiteral("Add to Favorites"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 10'000));
    menu->deleteLater();
    // Looks the frame up anew on each call, since an edit may replace the item the session holds.
    const auto favorite = [&] { return f.session->frameWithID(QStringLiteral("f2"))->isFavorite; };
    ASSERT_TRUE(QTest::qWaitFor(favorite, 10'000));
    // The undo step is registered once the change is stored, which may come after the flag.
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.canUndo(); }, 10'000));
    // The result says that a step was undone; the flag itself may follow later and is polled for
    // on the next line.
    EXPECT_TRUE(undo.undo());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !favorite(); }, 10'000));

    // Leaving the viewer gives the toolbar back to the library's title.
    f.session->finishPreview();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !metadata->showsPreview(); }, 10'000));

    // Two copies of one capture: the sheet at its minimum size.
    FrameList frames = f.session->frames();
    // Changes a copy of the list, so the session knows nothing of the provenance until setFrames
    // is called below.
    for (model::FrameItem &item : frames) {
        model::FrameProvenance provenance;
        provenance.captureID = QStringLiteral("capture-1");
        provenance.sourceID = item.sourceID;
        provenance.videoTimeSeconds = 83;
        // f3 stays without provenance, so the capture has two copies, f1 and f2, and the sheet has
        // to show two columns.
        if (item.id != QStringLiteral("f3"))
            item.provenance = provenance;
    }
    f.session->setFrames(frames);
    // Waits until the session's snapshot has caught up with the new frames before the comparison
    // starts from them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.session->snapshotPending(); }, 10'000));
    f.session->compareCopies(*f.session->frameWithID(QStringLiteral("f1")));
    viewer::ui::CopiesSheet *sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sheet = f.window->findChild<viewer::ui::CopiesSheet *>();
            return sheet && sheet->isVisible();
        },
        10'000));
    sheet->resize(viewer::ui::CopiesSheet::minimumSheetSize);
    EXPECT_EQ(sheet->columns().size(), 2);
    // The labels change as digests arrive, so the picture is taken and the size checked after the
    // run has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->digests().running(); }, 20'000));
    saveScreen(QStringLiteral("copies-sheet-minimum"));
    // Columns that need more room with their final labels would have pushed the sheet beyond this
    // size.
    EXPECT_EQ(sheet->size(), viewer::ui::CopiesSheet::minimumSheetSize);
    sheet->reject();
}

} // namespace
