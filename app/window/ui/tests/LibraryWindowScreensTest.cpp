// Pictures of the library window's empty states, blocked-folder notices,
// alerts and sheets, drawn by the real widgets and kept as artifacts to look
// at. Each case checks that what it shows is up and not blank.
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/window/LibraryWindowState.h"
#include "app/window/ui/LibraryToolbar.h"
#include "app/window/ui/LibraryWindowRoot.h"
#include "app/window/ui/SharePicker.h"
#include "app/window/ui/WindowPresentations.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using model::Destination;
using model::FolderStatus;

// The id serves as title and file name too, so "t1" in "trips" becomes /nonexistent/trips/t1.png.
// The size is stated here as 160 by 90 rather than read from a picture.
model::FrameItem screenFrame(const QString &id, const QString &folderID)
{
    model::FrameItem item;
    item.id = id;
    item.folderID = folderID;
    item.sourceID = QStringLiteral("example.com");
    item.title = id;
    item.url = model::Url::fromLocalFile("/nonexistent/" + folderID + "/" + id + ".png");
    item.pixelWidth = 160;
    item.pixelHeight = 90;
    return item;
}

model::LibraryFolder screenFolder(const QString &id, const QString &name, FolderStatus status = FolderStatus::ready())
{
    model::LibraryFolder f;
    f.id = id;
    f.name = name;
    f.status = status;
    f.url = model::Url::fromLocalFile("/nonexistent/" + id);
    return f;
}

// Member order matters: the settings path comes from dir, preferences is built on defaults, and
// the session options take a pointer to defaults. Each must therefore be declared after what it
// uses, and is destroyed before it.
struct Fixture
{
    QTemporaryDir dir;
    // Settings live in the temporary directory, so every case starts without saved preferences and
    // leaves none behind.
    platform::UserDefaults defaults{dir.filePath("settings.json")};
    preferences::Preferences preferences{defaults};
    std::unique_ptr<library::LibrarySession> session;
    std::unique_ptr<QMainWindow> host;
    // Not owned here: the host window deletes it, so the pointer dangles once host is reset.
    window::ui::LibraryWindowRoot *root = nullptr;

    Fixture()
    {
        library::LibrarySession::Options options;
        options.sampleFrames = library::FrameList{};
        options.defaults = &defaults;
        session = std::make_unique<library::LibrarySession>(options);
        // The cases rely on these ids and on this order: the rename case takes the folder at index
        // 1, which is Trips. The last two carry the statuses that the notice cases picture.
        session->setFolders({screenFolder("unsorted", "Unsorted"), screenFolder("trips", "Trips"), screenFolder("empty", "Empty"),
                             screenFolder("old", "Old", FolderStatus::unavailable()),
                             screenFolder("broken", "Broken", FolderStatus::failed("Permission denied."))});
        // All three frames belong to "trips", so the other folders have nothing to show.
        session->setFrames({screenFrame("t1", "trips"), screenFrame("t2", "trips"), screenFrame("t3", "trips")});
        // The first snapshot has to finish before the widgets are built on the session.
        settle();
        host = std::make_unique<QMainWindow>();
        // The last argument is a coroutine that finishes at once, so whatever the root hands it
        // has no effect in these tests.
        root = new window::ui::LibraryWindowRoot(*session, preferences, {}, host.get(),
                                                 [](QString) -> QCoro::Task<void> { co_return; });
        host->addToolBar(root->toolbar());
        host->setCentralWidget(root);
        host->resize(1000, 640);
        host->show();
    }
    // Takes the window and its widgets down explicitly while the session and preferences they were
    // built on are still alive.
    ~Fixture() { host.reset(); }

    // Waits up to 20 seconds for the session's pending snapshot, then runs the event loop once so
    // that queued updates reach the widgets. A timeout marks the test as failed but does not stop
    // it, so a picture may still be kept.
    void settle()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !session->snapshotPending(); }, 20'000));
        QCoreApplication::processEvents();
    }

    void show(const Destination &destination)
    {
        session->setDestination(destination);
        settle();
    }
};

struct ScreenCase
{
    // Names both the test and the picture file, so it must be unique among the cases; a repeat
    // would overwrite the earlier picture.
    const char *name;
    // Brings the window into the state and returns the widget to picture.
    std::function<QWidget *(Fixture &)> present;
};

class LibraryWindowScreens : public testing::TestWithParam<ScreenCase>
{
};

TEST_P(LibraryWindowScreens, areDrawnAndKept)
{
    Fixture fixture;
    QWidget *shown = GetParam().present(fixture);
    ASSERT_TRUE(shown) << "nothing was presented";
    // The presented widget may be a child or a window of its own, so the wait is on whichever
    // window holds it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown->window()));
    // Keeps events running a little longer, so that painting and layout queued by the exposure can
    // happen before the grab.
    QTest::qWait(50);
    const QImage picture = shown->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // Not one flat colour: text and symbols were drawn.
    QSet<QRgb> colours;
    // Samples every third pixel in both directions and stops at the third distinct colour. A blank
    // 1000 by 640 picture costs the full 334 by 214 samples, while a drawn one usually ends early.
    for (int y = 0; y < picture.height() && colours.size() < 3; y += 3)
        for (int x = 0; x < picture.width() && colours.size() < 3; x += 3)
            colours.insert(picture.pixel(x, y));
    // Does not end the test, so a picture that looks blank is still saved for inspection.
    EXPECT_GE(colours.size(), 3);
    const QString out = QStringLiteral(QUILLMOTE_ARTIFACTS_DIR);
    QDir().mkpath(out);
    EXPECT_TRUE(picture.save(out + "/" + GetParam().name + ".png"));
}

// Polls get while events run, up to Qt's default timeout. The wait's result is dropped because a
// widget that never appears comes back as null, which the test body reports as "nothing was
// presented".
template <typename Get>
QWidget *waitFor(Get get)
{
    (void)QTest::qWaitFor([&] { return get() != nullptr; });
    return get();
}

INSTANTIATE_TEST_SUITE_P(
    Presentations, LibraryWindowScreens,
    testing::Values(
        ScreenCase{"empty-search",
                   [](Fixture &f) -> QWidget * {
                       // The folder has frames, so it is the query, matching none of the titles t1
                       // to t3, that empties the view.
                       f.show(Destination::folder("trips"));
                       f.session->setQuery("nothing like this");
                       f.settle();
                       return f.host.get();
                   }},
        ScreenCase{"empty-favorites",
                   [](Fixture &f) -> QWidget * {
                       f.show(Destination::favorite());
                       return f.host.get();
                   }},
        ScreenCase{"empty-unsorted",
                   [](Fixture &f) -> QWidget * {
                       f.show(Destination::unsorted());
                       return f.host.get();
                   }},
        ScreenCase{"empty-folder",
                   [](Fixture &f) -> QWidget * {
                       f.show(Destination::folder("empty"));
                       return f.host.get();
                   }},
        ScreenCase{"empty-filtered",
                   [](Fixture &f) -> QWidget * {
                       // None of the frames is marked as a favorite, so the filter hides all
                       // three.
                       f.show(Destination::folder("trips"));
                       f.session->changeFavoritesFilter(true);
                       f.settle();
                       return f.host.get();
                   }},
        ScreenCase{"notice-unavailable-folder",
                   [](Fixture &f) -> QWidget * {
                       f.show(Destination::folder("old"));
                       return f.host.get();
                   }},
        ScreenCase{"notice-failed-folder",
                   [](Fixture &f) -> QWidget * {
                       f.show(Destination::folder("broken"));
                       return f.host.get();
                   }},
        ScreenCase{"alert-notice",
                   [](Fixture &f) -> QWidget * {
                       f.session->setNotice(QStringLiteral("Wait for the current library operation to finish, then try again."));
                       return waitFor([&] { return f.root->presentations()->noticeAlert(); });
                   }},
        ScreenCase{"alert-delete",
                   [](Fixture &f) -> QWidget * {
                       f.show(Destination::folder("trips"));
                       f.session->requestDelete(library::IdSet{"t1", "t2"});
                       return waitFor([&] { return f.root->presentations()->deleteAlert(); });
                   }},
        ScreenCase{"sheet-move",
                   [](Fixture &f) -> QWidget * {
                       f.show(Destination::folder("trips"));
                       f.session->setSelected({"t1", "t3"});
                       // The command goes through the root as a shortcut would, and acts on the
                       // selection made just before it.
                       f.root->run(preferences::ShortcutCommand::move);
                       return waitFor([&] { return f.root->presentations()->moveSheet(); });
                   }},
        ScreenCase{"sheet-rename",
                   [](Fixture &f) -> QWidget * {
                       f.root->presentations()->rename(f.session->folders().at(1));
                       // Read straight after the call without waiting, so rename must have created
                       // the sheet by the time it returns.
                       return f.root->presentations()->renameSheet();
                   }},
        ScreenCase{"sheet-folder-picker",
                   [](Fixture &f) -> QWidget * {
                       f.session->setShowFolderPicker(true);
                       return waitFor([&] { return f.root->presentations()->folderPicker(); });
                   }},
        ScreenCase{"share-picker",
                   [](Fixture &f) -> QWidget * {
                       f.show(Destination::folder("trips"));
                       f.session->setSelected({"t1"});
                       // The URLs are put into the window state directly, skipping whatever step
                       // would normally prepare them; the picker's menu is then awaited.
                       f.root->state().setShareURLs(QList<QUrl>{f.session->frames().first().url.toQUrl()});
                       return waitFor([&] { return f.root->sharePicker()->menu(); });
                   }}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "sheet-move"
        // becomes "sheet_move". The picture file keeps its hyphen.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

} // namespace
