// The frame context menu as a menu widget: rows become actions in order,
// disabled rows never act, Open With is filled when it opens, and the
// presenter reaches the clipboard, the file manager and the session.
#include "InspectorFixture.h"

#include "app/viewer/ui/FrameMenuWidget.h"

#include <QAction>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace inspectortest;
using viewer::FrameMenuEntry;
using viewer::ui::FrameMenuPresenter;
namespace Widget = viewer::ui::FrameMenuWidget;

// Checks how FrameMenuEntry rows become a QMenu and how FrameMenuPresenter builds that menu for
// frames of a session. The widget tests write the rows by hand and trigger the resulting actions
// directly. The presenter tests go through a fixture that supplies the session and the shortcuts
// and records the paths to reveal instead of opening a file manager; their effects are read from
// the clipboard or from that record. The folder chooser is tested on its own over a shown window,
// from its layout to the one answer it gives.
model::FrameItem linked(const QString &id, const QString &link)
{
    model::FrameItem item = frame(id);
    item.sourceID = link;
    item.sourceURL = model::Url::fromString(link);
    return item;
}

// The visible text of each action: separators as "-".
QStringList texts(const QMenu &menu)
{
    QStringList list;
    // The key label after a tab stays in the text here, unlike in action() below, so a row with a
    // chord has to be compared by its beginning.
    for (const QAction *action : menu.actions())
        list.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return list;
}

// The action titled so (its key label after the tab aside).
QAction *action(const QMenu &menu, const QString &title)
{
    // The part before the first tab must equal the title in full, including a count or a closing
    // "…". A missing row gives null, which the checks for absent rows rely on.
    for (QAction *candidate : menu.actions())
        if (candidate->text().section(QLatin1Char('\t'), 0, 0) == title)
            return candidate;
    return nullptr;
}

// Runs a presenter on the base fixture's session. The presenter is a member of the derived struct,
// so it is destroyed before the session it was built on, and its callbacks, which capture this, do
// not outlive the fixture.
struct PresenterFixture : InspectorFixture
{
    std::unique_ptr<FrameMenuPresenter> presenter;
    QList<QStringList> revealed;

    explicit PresenterFixture(FrameList frames) : InspectorFixture(std::move(frames))
    {
        presenter = std::make_unique<FrameMenuPresenter>(*session);
        presenter->shortcuts = [this] { return shortcuts.get(); };
        presenter->reveal = [this](const QStringList &paths) { revealed.append(paths); };
    }

    // The tests do not show these menus, so closing never deletes them and the unique_ptr does.
    // When the presenter offers no menu, the result is an empty pointer.
    std::unique_ptr<QMenu> build(const QString &frameID, const IdSet &ids, std::function<void()> open = {})
    {
        return std::unique_ptr<QMenu>(presenter->build(frameID, ids, std::move(open)));
    }
};

TEST(FrameMenuWidget, RowsBecomeActionsInOrderWithTheirChordsTipsAndEnablement)
{
    QList<FrameMenuEntry> rows;
    FrameMenuEntry copy;
    copy.title = QStringLiteral("Copy 2 Frames");
    copy.chord = preferences::ShortcutChord{8, preferences::ShortcutChord::command};
    copy.toolTip = QStringLiteral("1 selected original is unavailable.");
    copy.enabled = false;
    FrameMenuEntry separator;
    separator.kind = FrameMenuEntry::Kind::separator;
    FrameMenuEntry ampersand;
    ampersand.title = QStringLiteral("Tom & Jerry");
    rows << copy << separator << ampersand;

    std::unique_ptr<QMenu> menu(Widget::build(rows, nullptr));
    ASSERT_EQ(menu->actions().size(), 3);
    // The tab divides the title from the key label, and QMenu draws what follows it in the
    // shortcut column.
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("Copy 2 Frames\t") + copy.chord->label());
    EXPECT_FALSE(menu->actions().at(0)->isEnabled());
    // Comparing the plain text allows for markup and escaping in the stored tip, as long as the
    // reader sees the same words.
    QTextDocument tip; // as the tool tip shows it
    tip.setHtml(menu->actions().at(0)->toolTip());
    EXPECT_EQ(tip.toPlainText(), copy.toolTip);
    EXPECT_TRUE(menu->actions().at(1)->isSeparator());
    // An ampersand in a title is shown, not taken as a mnemonic.
    EXPECT_EQ(menu->actions().at(2)->text(), QStringLiteral("Tom && Jerry"));
    // A menu that is popped up deletes itself when it closes. This one is never shown, so the
    // unique_ptr stays its only owner.
    EXPECT_TRUE(menu->testAttribute(Qt::WA_DeleteOnClose));
}

TEST(FrameMenuWidget, ADisabledActionNeverRunsItsRowAndAnEnabledOneRunsOnce)
{
    int runs = 0;
    FrameMenuEntry row;
    row.title = QStringLiteral("Open");
    row.perform = [&runs] { ++runs; };
    std::unique_ptr<QMenu> menu(Widget::build({row}, nullptr));
    QAction *open = menu->actions().first();
    open->trigger();
    EXPECT_EQ(runs, 1);
    open->setEnabled(false);
    open->trigger();
    // Code can fire an action without going through the menu, so both calls are tried on the
    // disabled action and the count has to stay at 1.
    open->activate(QAction::Trigger);
    EXPECT_EQ(runs, 1);
}

TEST(FrameMenuWidget, ASubmenuIsRefilledEachTimeItOpens)
{
    int fills = 0;
    FrameMenuEntry placeholder;
    placeholder.title = QStringLiteral("Loading applications…");
    placeholder.enabled = false;
    FrameMenuEntry submenu;
    submenu.kind = FrameMenuEntry::Kind::submenu;
    submenu.title = QStringLiteral("Open With");
    // The placeholder is what the submenu holds until it first opens.
    submenu.submenu = {placeholder};
    submenu.populate = [&fills] {
        ++fills;
        FrameMenuEntry entry;
        entry.title = QStringLiteral("Viewer ") + QString::number(fills);
        return QList<FrameMenuEntry>{entry};
    };
    std::unique_ptr<QMenu> menu(Widget::build({submenu}, nullptr));
    QMenu *openWith = menu->actions().first()->menu();
    ASSERT_NE(openWith, nullptr);
    EXPECT_EQ(texts(*openWith), QStringList{"Loading applications…"});
    // Emitting the signal stands for opening the submenu. The second emission has to replace
    // "Viewer 1", not add "Viewer 2" below it.
    Q_EMIT openWith->aboutToShow();
    EXPECT_EQ(texts(*openWith), QStringList{"Viewer 1"});
    Q_EMIT openWith->aboutToShow();
    EXPECT_EQ(texts(*openWith), QStringList{"Viewer 2"});
}

TEST(FrameMenuPresenter, BuildsTheMenuOfTheSelectionWithItsSubmenus)
{
    PresenterFixture f({frame("a"), frame("b"), frame("c", exterior)});
    // The menu is opened on "a" with two frames given, so the copy and trash rows count 2 while
    // the preview row still speaks of one frame.
    const auto menu = f.build("a", {"a", "b"}, [] {});
    ASSERT_TRUE(menu);
    const QStringList shown = texts(*menu);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Preview This Frame\t")));
    EXPECT_TRUE(action(*menu, "Copy 2 Frames"));
    EXPECT_TRUE(action(*menu, "Move 2 Frames to Trash…"));
    QAction *move = action(*menu, "Move to Folder");
    ASSERT_TRUE(move && move->menu());
    const QStringList folders = texts(*move->menu());
    EXPECT_TRUE(folders.contains(QStringLiteral("Folder interior")));
    EXPECT_TRUE(folders.contains(QStringLiteral("Folder exterior")));
    EXPECT_TRUE(std::ranges::any_of(folders, [](const QString &t) { return t.startsWith("Add Folder…"); }));
    // Open With lists what the desktop offers, or says why it cannot.
    QAction *openWith = action(*menu, "Open With");
    ASSERT_TRUE(openWith && openWith->menu());
    Q_EMIT openWith->menu()->aboutToShow();
    // A single disabled row is expected, so the submenu explains itself instead of opening empty.
    ASSERT_EQ(openWith->menu()->actions().size(), 1);
    EXPECT_FALSE(openWith->menu()->actions().first()->isEnabled());
}

TEST(FrameMenuPresenter, NoMenuForAFrameOutsideTheLibraryOrABlockedFolder)
{
    PresenterFixture f({frame("a")});
    EXPECT_FALSE(f.build("gone", {"gone"}));
    // Frame "a" lies in the folder interior. Showing that folder and then making it unavailable
    // leaves the frame in the session but takes its menu away.
    f.session->setDestination(model::Destination::folder(interior));
    f.setStatus(interior, model::FolderStatus::unavailable());
    EXPECT_FALSE(f.build("a", {"a"}));
}

TEST(FrameMenuPresenter, CopyLinkPutsTheLinksOnTheClipboard)
{
    PresenterFixture f({linked("a", "https://video.example/watch?v=1"), linked("b", "https://video.example/watch?v=2")});
    auto one = f.build("a", {"a"});
    ASSERT_TRUE(one);
    QAction *copyLink = action(*one, "Copy Link");
    ASSERT_TRUE(copyLink);
    copyLink->trigger();
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text(), QStringLiteral("https://video.example/watch?v=1"));

    auto both = f.build("a", {"a", "b"});
    action(*both, "Copy 2 Links")->trigger();
    // Several links are joined one per line, with no line break after the last.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("https://video.example/watch?v=1\nhttps://video.example/watch?v=2"));
}

TEST(FrameMenuPresenter, RevealHandsTheFilesToTheFileManager)
{
    PresenterFixture f({frame("a"), frame("b")});
    auto menu = f.build("b", {"a", "b"});
    ASSERT_TRUE(menu);
    QAction *reveal = action(*menu, "Reveal in File Manager");
    ASSERT_TRUE(reveal);
    reveal->trigger();
    ASSERT_EQ(f.revealed.size(), 1);
    // The menu was opened on "b", yet the paths follow the order of the frames, and both arrive in
    // one call.
    EXPECT_EQ(f.revealed.first(), (QStringList{"/frames/interior/a.png", "/frames/interior/b.png"}));
}

TEST(FrameMenuPresenter, TheViewersMenuActsOnItsFrameAloneAndIsLeftToTheCaller)
{
    PresenterFixture f({frame("a"), frame("b")});
    // Both frames are selected, so the uncounted titles "Copy" and "Move to Trash…" below show
    // that the viewer's menu leaves the selection aside.
    f.session->setSelected({"a", "b"});
    std::unique_ptr<QMenu> menu(f.presenter->viewerMenu("b", nullptr));
    ASSERT_TRUE(menu);
    // The caller deletes this menu, so closing it must not.
    EXPECT_FALSE(menu->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(action(*menu, "Open"));
    EXPECT_FALSE(action(*menu, "Preview This Frame"));
    EXPECT_TRUE(action(*menu, "Copy"));
    EXPECT_TRUE(action(*menu, "Move to Trash…"));
}

// The folder dialog of "Add Folder…" on every move surface.
TEST(MoveFolderChooser, ShowsItsMessageAboveTheFoldersAndAnswersOnce)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    // Collects the answers in a list, so a second one would show up; nullopt stands for a dialog
    // that was cancelled.
    QList<std::optional<QString>> answers;
    // The chooser is a function that takes the callback. It opens the dialog and returns at once,
    // so the test can go on to inspect it.
    viewer::ui::moveFolderChooser(&window)([&](std::optional<QString> chosen) { answers.append(chosen); });
    auto *dialog = window.findChild<QFileDialog *>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->windowTitle(), "Move to Folder");
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);

    auto *message = dialog->findChild<QLabel *>("folderDialogMessage");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), "Choose a folder, or create a new one, for the selected frames.");
    EXPECT_GT(message->height(), 0);
    // Above the folder list, not over it.
    QWidget *folders = nullptr;
    // These are the names QFileDialog gives its list and detail views. Both exist, and the visible
    // one is the one in use.
    for (const char *view : {"listView", "treeView"})
        if (auto *candidate = dialog->findChild<QWidget *>(view); candidate && candidate->isVisible())
            folders = candidate;
    ASSERT_TRUE(folders);
    // The label and the view may have different parents, so both edges are mapped into the dialog
    // before they are compared.
    EXPECT_LE(message->mapTo(dialog, QPoint(0, message->height())).y(), folders->mapTo(dialog, QPoint()).y());

    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    ASSERT_TRUE(buttons);
    QPushButton *accept = buttons->button(QDialogButtonBox::Open);
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->text(), "Move");
    auto *newFolder = dialog->findChild<QWidget *>("newFolderButton");
    ASSERT_TRUE(newFolder);
    EXPECT_TRUE(newFolder->isVisible() && newFolder->isEnabled()) << "a new folder can be made in the dialog";

    // Turns null when the dialog is deleted. The answers are counted again after that, so an
    // answer given during deletion would be noticed.
    QPointer<QFileDialog> alive(dialog);
    dialog->reject();
    EXPECT_EQ(answers, (QList<std::optional<QString>>{std::nullopt}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }));
    EXPECT_EQ(answers.size(), 1);
}

} // namespace
