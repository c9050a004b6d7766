#include "InspectorFixture.h"

#include "app/viewer/FrameContextMenu.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace inspectortest;
using viewer::FrameMenuEntry;
using Role = FrameMenuEntry::Role;
using preferences::ShortcutCommand;
namespace Menu = viewer::FrameContextMenu;

model::FrameItem linked(const QString &id, const QString &source, bool favorite = false)
{
    model::FrameItem item = frame(id);
    item.sourceID = source;
    item.sourceURL = model::Url::fromString(source);
    item.isFavorite = favorite;
    return item;
}

model::FrameItem copyOf(const QString &id, const QString &capture)
{
    model::FrameItem item = frame(id);
    model::FrameProvenance provenance;
    provenance.captureID = capture;
    item.provenance = provenance;
    return item;
}

struct MenuFixture : InspectorFixture
{
    using InspectorFixture::InspectorFixture;
    int opened = 0;
    QList<QList<QUrl>> copiedLinks;
    QList<QStringList> revealed;
    QList<IdSet> pickerRequests;

    std::optional<QList<FrameMenuEntry>> make(const QString &frameID, const IdSet &ids, bool withOpen = true)
    {
        viewer::FrameMenuRequest request;
        request.session = session.get();
        request.frameID = frameID;
        request.ids = ids;
        request.shortcuts = shortcuts.get();
        if (withOpen)
            request.onOpen = [this] { ++opened; };
        request.services.copyLinks = [this](const QList<QUrl> &urls) { copiedLinks.append(urls); };
        request.services.reveal = [this](const QStringList &paths) { revealed.append(paths); };
        request.services.addFolderAndMove = [this](const IdSet &ids) { pickerRequests.append(ids); };
        return Menu::make(request);
    }

    std::optional<preferences::ShortcutChord> chord(ShortcutCommand command) const
    {
        return Menu::chord(shortcuts.get(), command);
    }
};

const FrameMenuEntry *find(const QList<FrameMenuEntry> &entries, Role role)
{
    for (const FrameMenuEntry &entry : entries)
        if (entry.role == role)
            return &entry;
    return nullptr;
}

QList<Role> roles(const QList<FrameMenuEntry> &entries)
{
    QList<Role> list;
    for (const FrameMenuEntry &entry : entries)
        list.append(entry.role);
    return list;
}

// Four separators, never two in a row, never first or last.
void expectSeparatorsInPlace(const QList<FrameMenuEntry> &entries)
{
    EXPECT_EQ(std::ranges::count(roles(entries), Role::separator), 4);
    EXPECT_NE(entries.first().role, Role::separator);
    EXPECT_NE(entries.last().role, Role::separator);
    for (qsizetype i = 1; i < entries.size(); ++i)
        EXPECT_FALSE(entries.at(i).role == Role::separator && entries.at(i - 1).role == Role::separator) << i;
}

TEST(FrameContextMenu, oneFrameHasSingularTitlesAndTheUsersChords)
{
    MenuFixture f({linked(QStringLiteral("a"), QStringLiteral("https://video.example/watch?v=1"))});
    const auto menu = f.make(QStringLiteral("a"), {QStringLiteral("a")});
    ASSERT_TRUE(menu);
    EXPECT_EQ(roles(*menu),
              (QList<Role>{Role::open, Role::openWith, Role::openLink, Role::separator, Role::copy, Role::copyLink,
                           Role::separator, Role::addToFavorites, Role::separator, Role::reveal, Role::moveToFolder,
                           Role::separator, Role::trash}));
    expectSeparatorsInPlace(*menu);
    struct Row
    {
        Role role;
        QString title;
        std::optional<preferences::ShortcutChord> chord;
    };
    const Row rows[] = {
        {Role::open, "Open", preferences::ShortcutChord{36, 0}},
        {Role::openWith, "Open With", std::nullopt},
        {Role::openLink, "Open Link", f.chord(ShortcutCommand::source)},
        {Role::copy, "Copy", preferences::ShortcutChord{8, preferences::ShortcutChord::command}},
        {Role::copyLink, "Copy Link", std::nullopt},
        {Role::addToFavorites, "Add to Favorites", f.chord(ShortcutCommand::favorite)},
        {Role::reveal, "Reveal in File Manager", f.chord(ShortcutCommand::revealFrame)},
        {Role::moveToFolder, "Move to Folder", f.chord(ShortcutCommand::move)},
        {Role::trash, "Move to Trash…", f.chord(ShortcutCommand::trash)},
    };
    for (const Row &row : rows) {
        const FrameMenuEntry *entry = find(*menu, row.role);
        ASSERT_TRUE(entry) << row.title.toStdString();
        EXPECT_EQ(entry->title, row.title);
        EXPECT_EQ(entry->chord, row.chord) << row.title.toStdString();
        EXPECT_TRUE(entry->enabled) << row.title.toStdString();
    }
    EXPECT_EQ(find(*menu, Role::trash)->toolTip, QStringLiteral("Move the original files to Trash after confirmation."));
    EXPECT_TRUE(find(*menu, Role::copy)->toolTip.isEmpty());
    // The Open With submenu waits for its first opening.
    EXPECT_EQ(find(*menu, Role::openWith)->submenu.first().title, QStringLiteral("Loading applications…"));
}

TEST(FrameContextMenu, severalFramesCountFavoritesApartAndOpenOnlyTheClickedFrame)
{
    MenuFixture f({linked(QStringLiteral("a"), QStringLiteral("https://v.example/1")),
                   linked(QStringLiteral("b"), QStringLiteral("https://v.example/1"), true),
                   linked(QStringLiteral("c"), QStringLiteral("https://v.example/2"))});
    const IdSet all{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const auto menu = f.make(QStringLiteral("b"), all);
    ASSERT_TRUE(menu);
    expectSeparatorsInPlace(*menu);
    EXPECT_EQ(find(*menu, Role::open)->title, QStringLiteral("Preview This Frame"));
    EXPECT_EQ(find(*menu, Role::copy)->title, QStringLiteral("Copy 3 Frames"));
    EXPECT_EQ(find(*menu, Role::trash)->title, QStringLiteral("Move 3 Frames to Trash…"));
    EXPECT_EQ(find(*menu, Role::addToFavorites)->title, QStringLiteral("Add 2 to Favorites"));
    EXPECT_EQ(find(*menu, Role::removeFromFavorites)->title, QStringLiteral("Remove 1 from Favorites"));
    EXPECT_EQ(find(*menu, Role::addToFavorites)->chord, f.chord(ShortcutCommand::favorite));
    EXPECT_EQ(find(*menu, Role::removeFromFavorites)->chord, std::nullopt);
    // Two frames of one source count once.
    EXPECT_EQ(find(*menu, Role::openLink)->title, QStringLiteral("Open 2 Links"));
    EXPECT_EQ(find(*menu, Role::copyLink)->title, QStringLiteral("Copy 2 Links"));
    EXPECT_EQ(find(*menu, Role::compareCopies), nullptr);
    find(*menu, Role::open)->trigger();
    EXPECT_EQ(f.opened, 1);
}

TEST(FrameContextMenu, compareCopiesNeedsOneFrameWithAnotherCopy)
{
    MenuFixture f({copyOf(QStringLiteral("a"), QStringLiteral("cap")), copyOf(QStringLiteral("b"), QStringLiteral("cap")),
                   copyOf(QStringLiteral("c"), QStringLiteral("alone"))});
    const auto withCopy = f.make(QStringLiteral("a"), {QStringLiteral("a")});
    ASSERT_TRUE(withCopy);
    const FrameMenuEntry *compare = find(*withCopy, Role::compareCopies);
    ASSERT_TRUE(compare);
    EXPECT_EQ(compare->title, QStringLiteral("Compare Copies…"));
    EXPECT_EQ(compare->chord, f.chord(ShortcutCommand::compare));
    compare->trigger();
    EXPECT_EQ(f.session->comparisonCaptureID(), QStringLiteral("cap"));

    const auto alone = f.make(QStringLiteral("c"), {QStringLiteral("c")});
    EXPECT_EQ(find(*alone, Role::compareCopies), nullptr);
    const auto pair = f.make(QStringLiteral("a"), {QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(find(*pair, Role::compareCopies), nullptr);
}

TEST(FrameContextMenu, samplesCannotBeRevealedOrMovedIntoANewFolder)
{
    MenuFixture f({sampleFrame(QStringLiteral("s"))});
    const auto menu = f.make(QStringLiteral("s"), {QStringLiteral("s")}, false);
    ASSERT_TRUE(menu);
    EXPECT_EQ(find(*menu, Role::open), nullptr);
    const FrameMenuEntry *reveal = find(*menu, Role::reveal);
    EXPECT_FALSE(reveal->enabled);
    EXPECT_EQ(reveal->toolTip, QStringLiteral("Sample frames cannot be revealed in the file manager."));
    EXPECT_EQ(find(*menu, Role::trash)->title, QStringLiteral("Remove Sample…"));
    EXPECT_EQ(find(*menu, Role::trash)->toolTip, QStringLiteral("Remove these sample frames."));
    const FrameMenuEntry *move = find(*menu, Role::moveToFolder);
    EXPECT_FALSE(find(move->submenu, Role::addFolder)->enabled);
    reveal->trigger();
    EXPECT_TRUE(f.revealed.isEmpty());
}

TEST(FrameContextMenu, unreadableOriginalsDisableFileActionsWithANote)
{
    MenuFixture f({frame(QStringLiteral("a")), frame(QStringLiteral("b"), exterior), frame(QStringLiteral("c"), exterior)});
    f.setStatus(exterior, model::FolderStatus::unavailable());
    const IdSet all{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const auto menu = f.make(QStringLiteral("a"), all);
    ASSERT_TRUE(menu);
    const QString note = QStringLiteral("2 selected originals are unavailable.");
    for (const Role role : {Role::openWith, Role::copy, Role::reveal, Role::trash}) {
        EXPECT_FALSE(find(*menu, role)->enabled) << int(role);
        EXPECT_EQ(find(*menu, role)->toolTip, note) << int(role);
    }
    EXPECT_EQ(find(*menu, Role::moveToFolder)->toolTip, note);
    EXPECT_EQ(Menu::unavailableNote(1), QStringLiteral("1 selected original is unavailable."));
    // A disabled item does nothing, whatever invokes it.
    find(*menu, Role::trash)->trigger();
    EXPECT_FALSE(f.session->showDeleteConfirmation());
    // The submenu says why it lists nothing.
    const auto rows = find(*menu, Role::openWith)->populate();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().title, QStringLiteral("Frames unavailable"));
    EXPECT_FALSE(rows.first().enabled);
}

TEST(FrameContextMenu, noMenuForBlockedFoldersOrIdsWithoutFrames)
{
    MenuFixture f({frame(QStringLiteral("a")), frame(QStringLiteral("b"))});
    EXPECT_FALSE(f.make(QStringLiteral("gone"), {QStringLiteral("gone")}));
    EXPECT_FALSE(f.make(QStringLiteral("a"), {QStringLiteral("b")}));
    EXPECT_FALSE(f.make(QStringLiteral("a"), {QStringLiteral("a"), QStringLiteral("gone")}));
    f.setStatus(interior, model::FolderStatus::failed(QStringLiteral("Broken.")));
    f.session->setDestination(model::Destination::folder(interior));
    EXPECT_FALSE(f.make(QStringLiteral("a"), {QStringLiteral("a")}));
}

TEST(FrameContextMenu, moveSubmenuListsFoldersAndFollowsTheBarrier)
{
    MenuFixture f({frame(QStringLiteral("a"))});
    const auto menu = f.make(QStringLiteral("a"), {QStringLiteral("a")});
    const auto move = find(*menu, Role::moveToFolder)->submenu;
    EXPECT_EQ(roles(move), (QList<Role>{Role::folder, Role::folder, Role::folder, Role::separator, Role::addFolder}));
    EXPECT_FALSE(move.at(0).enabled) << "the frame's own folder";
    EXPECT_TRUE(move.at(1).enabled);
    EXPECT_EQ(move.at(1).target, exterior);
    EXPECT_FALSE(move.at(2).enabled) << "the sample folder";
    EXPECT_EQ(find(move, Role::addFolder)->chord, f.chord(ShortcutCommand::addFolder));
    find(move, Role::addFolder)->trigger();
    EXPECT_EQ(f.pickerRequests, QList<IdSet>{IdSet{QStringLiteral("a")}});

    f.session->setFileOperationBusy(true);
    const auto busy = f.make(QStringLiteral("a"), {QStringLiteral("a")});
    const FrameMenuEntry *busyMove = find(*busy, Role::moveToFolder);
    EXPECT_FALSE(busyMove->enabled);
    EXPECT_TRUE(std::ranges::none_of(busyMove->submenu, [](const FrameMenuEntry &e) {
        return e.kind == FrameMenuEntry::Kind::item && e.enabled;
    }));

    f.session->setFileOperationBusy(false);
    f.session->setFolders({});
    const auto bareMenu = f.make(QStringLiteral("a"), {QStringLiteral("a")});
    const FrameMenuEntry *bare = find(*bareMenu, Role::moveToFolder);
    EXPECT_EQ(roles(bare->submenu), QList<Role>{Role::addFolder});
    EXPECT_EQ(bare->enabled, bare->submenu.first().enabled);
}

TEST(FrameContextMenu, opensOnlyWebLinksWithAHostAndNoUserButCopiesAny)
{
    struct Case
    {
        const char *link;
        bool openable;
    };
    const Case cases[] = {
        {"https://video.example/watch?v=1", true},
        {"http://video.example:8080/clip", true},
        {"https://user:secret@video.example/", false},
        {"https://user@video.example/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://video.example/clip", false},
        {"https:///nohost", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        MenuFixture f({linked(QStringLiteral("a"), QString::fromUtf8(c.link))});
        QList<QUrl> opened;
        f.session->setUrlOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        const auto menu = f.make(QStringLiteral("a"), {QStringLiteral("a")});
        ASSERT_TRUE(menu);
        EXPECT_EQ(find(*menu, Role::openLink) != nullptr, c.openable);
        if (const FrameMenuEntry *open = find(*menu, Role::openLink))
            open->trigger();
        EXPECT_EQ(opened.size(), c.openable ? 1 : 0);
        if (const FrameMenuEntry *copy = find(*menu, Role::copyLink))
            copy->trigger();
        const auto link = f.session->frames().first().sourcePlaybackURL();
        if (link && link->toQUrl().isValid()) {
            EXPECT_EQ(f.copiedLinks, QList<QList<QUrl>>{{link->toQUrl()}});
        }
        EXPECT_FALSE(Menu::isOpenableLink(QUrl(QString::fromUtf8(c.link))) && !c.openable);
    }
}

// Links count one frame per source video: frames of one video count once, a
// frame without a playback link does not take its video's place, and a link
// that may only be copied counts for Copy Link alone.
TEST(FrameContextMenu, linksCountOneFramePerSourceVideo)
{
    const auto sourced = [](const QString &id, const QString &source, const QString &url) {
        model::FrameItem item = frame(id);
        item.sourceID = source;
        item.sourceURL = model::Url::fromString(url);
        return item;
    };
    MenuFixture f({sourced(QStringLiteral("a"), QStringLiteral("one"), QStringLiteral("https://video.example/one")),
                   sourced(QStringLiteral("b"), QStringLiteral("one"), QStringLiteral("https://video.example/one")),
                   sourced(QStringLiteral("c"), QStringLiteral("two"), QStringLiteral("ftp://video.example/two")),
                   sourced(QStringLiteral("d"), QStringLiteral("two"), QStringLiteral("https://video.example/two")),
                   sourced(QStringLiteral("e"), QStringLiteral("three"), QStringLiteral("https://user@video.example/3")),
                   frame(QStringLiteral("f"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.session->snapshot().navigation().size() == 6; }, 20'000));
    QList<QUrl> opened;
    f.session->setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    const IdSet all{"a", "b", "c", "d", "e", "f"};
    const auto menu = f.make(QStringLiteral("a"), all);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(find(*menu, Role::openLink));
    EXPECT_EQ(find(*menu, Role::openLink)->title, QStringLiteral("Open 2 Links"));
    ASSERT_TRUE(find(*menu, Role::copyLink));
    EXPECT_EQ(find(*menu, Role::copyLink)->title, QStringLiteral("Copy 3 Links"));

    find(*menu, Role::openLink)->trigger();
    const QSet<QUrl> openable{QUrl(QStringLiteral("https://video.example/one")),
                              QUrl(QStringLiteral("https://video.example/two"))};
    EXPECT_EQ(QSet<QUrl>(opened.cbegin(), opened.cend()), openable);
    find(*menu, Role::copyLink)->trigger();
    ASSERT_EQ(f.copiedLinks.size(), 1);
    QSet<QUrl> copied(f.copiedLinks.first().cbegin(), f.copiedLinks.first().cend());
    EXPECT_EQ(copied, openable + QSet<QUrl>{QUrl(QStringLiteral("https://user@video.example/3"))});

    // Only the frame without any source: neither row.
    const auto none = f.make(QStringLiteral("f"), {QStringLiteral("f")});
    ASSERT_TRUE(none);
    EXPECT_FALSE(find(*none, Role::openLink));
    EXPECT_FALSE(find(*none, Role::copyLink));
}

TEST(FrameContextMenu, actionsRecheckTheLibraryWhenChosen)
{
    MenuFixture f({frame(QStringLiteral("a")), frame(QStringLiteral("b"))});
    const IdSet both{QStringLiteral("a"), QStringLiteral("b")};
    const auto menu = f.make(QStringLiteral("a"), both);
    ASSERT_TRUE(menu);
    // A frame deleted while the menu was open.
    f.session->setFrames({frame(QStringLiteral("a"))});
    find(*menu, Role::trash)->trigger();
    find(*menu, Role::reveal)->trigger();
    EXPECT_FALSE(f.session->showDeleteConfirmation());
    EXPECT_TRUE(f.revealed.isEmpty());
    const auto rows = find(*menu, Role::openWith)->populate();
    EXPECT_EQ(rows.first().title, QStringLiteral("Frames unavailable"));

    const auto fresh = f.make(QStringLiteral("a"), {QStringLiteral("a")});
    find(*fresh, Role::reveal)->trigger();
    EXPECT_EQ(f.revealed, QList<QStringList>{{QStringLiteral("/frames/interior/a.png")}});
    find(*fresh, Role::trash)->trigger();
    EXPECT_TRUE(f.session->showDeleteConfirmation());
    EXPECT_EQ(f.session->deleteIDs(), IdSet{QStringLiteral("a")});
}

} // namespace
