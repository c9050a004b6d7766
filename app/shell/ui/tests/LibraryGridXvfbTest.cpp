// The library window on a real X server: the sample library as a grid of
// thumbnails, read back from the screen. Screenshots of each look are kept as
// artifacts.
#include "app/grid/ui/tests/GridThumbnailsShown.h"
#include "app/grid/GridGeometry.h"
#include "app/grid/ui/NativeGridView.h"
#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/library/LibrarySession.h"
#include "app/model/SampleLibrary.h"
#include "app/preferences/Preferences.h"
#include "app/shell/ui/LibraryWindow.h"
#include "app/shell/ui/PerformanceFixture.h"
#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QScreen>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace {

// The bundle is asked again on every call and the list comes back by value, so a test can alter
// its frames without touching those of another.
QList<model::FrameItem> sampleFrames()
{
    return model::SampleLibrary::frames(platform::Bundle::at(QStringLiteral(QUILLMOTE_TEST_BUNDLE_DIR)));
}

// Each test builds its window through open or openWithSettings, both of which return after settle,
// so a published layout and loaded thumbnails can be relied on from there. The tests then take a
// picture with grab and compare its pixels with the frames the coordinator reports, using onScreen
// to get from document to picture coordinates.
class LibraryGridUnderX : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Fusion is drawn by Qt itself, so the widgets do not take their look from the desktop the
        // tests run on.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }

    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so no test reads pixels on a
        // platform without an X server.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb";
        // Later tests compare the layout with the literal 13, and one overwrites the first six
        // frames by index, so the count is settled here first.
        ASSERT_EQ(sampleFrames().size(), 13) << "the bundle carries the sample images";
        // The palette belongs to the application and outlives a test. Without this line, the dark
        // palette one test sets would carry over into the next.
        QApplication::setPalette(kitgallery::lightPalette());
        QDir().mkpath(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS));
    }

    // The sample library, or the given frames in its place.
    // The grid of a session, with preferences read from a settings file of the given text.
    void openWithSettings(const QByteArray &settings, std::optional<QList<model::FrameItem>> frames = std::nullopt)
    {
        // The process id in the name keeps test processes running side by side from overwriting
        // each other's settings.
        const QString file = QDir::temp().filePath(QStringLiteral("grid-settings-%1.json").arg(QCoreApplication::applicationPid()));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(settings);
        // Closing flushes the buffered text to disk, which has to happen before UserDefaults is
        // given the file.
        out.close();
        // The order matters when a test opens more than once: the window holds plain pointers to
        // the session and the preferences, and the preferences were built on the defaults that are
        // replaced just below. Each user goes before what it uses.
        window.reset();
        preferences.reset();
        session.reset();
        defaults = std::make_unique<platform::UserDefaults>(file);
        library::LibrarySession::Options options;
        options.sampleFrames = frames ? *frames : sampleFrames();
        session = std::make_unique<library::LibrarySession>(options);
        preferences = std::make_unique<preferences::Preferences>(*defaults);
        window = std::make_unique<shell::LibraryWindow>(session.get(), preferences.get());
        window->resize(900, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        QFile::remove(file);
    }

    // Layout work still running finishes, and its coroutines end, before the next case.
    void TearDown() override
    {
        // The window goes first so that it asks for no further work. Then the pool is drained, and
        // the short wait lets the event loop deliver what the finished jobs posted to this thread.
        // The session and the preferences stay alive through all of this and end with the fixture
        // or at the next openWithSettings.
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QCoreApplication::processEvents();
    }

    // Unlike openWithSettings, this uses the standard user defaults and a larger window. It also
    // builds the session with the sample frames first and swaps in the given list through
    // setFrames, so the replacement of a whole library is exercised too.
    void open(std::optional<QList<model::FrameItem>> frames = std::nullopt)
    {
        library::LibrarySession::Options options;
        options.sampleFrames = sampleFrames();
        session = std::make_unique<library::LibrarySession>(options);
        if (frames)
            session->setFrames(std::move(*frames));
        preferences = std::make_unique<preferences::Preferences>(platform::UserDefaults::standard());
        window = std::make_unique<shell::LibraryWindow>(session.get(), preferences.get());
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The wait ends as soon as the grid replaces the empty state. The minute is only an upper
        // bound, which also has to cover the library of 100,000 frames.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->showsEmptyState(); }, 60'000));
        settle();
    }

    grid::ui::NativeGridView &view() const { return window->grid()->view(); }
    // This dereferences the current layout, so it may be called only once one is published, as it
    // is after settle.
    const grid::GridGeometry &geometry() const { return *view().coordinator().layouts().current(); }

    // Until the layout is published and every painted tile shows its thumbnail.
    void settle()
    {
        const bool ready = QTest::qWaitFor([&] { return gridtest::thumbnailsShown(view(), *session); }, 120'000);
        ASSERT_TRUE(ready) << "the visible tiles got their thumbnails";
        // The condition looks at the view's own state. The extra pause gives repaints still under
        // way time to reach the screen before a picture is taken.
        QTest::qWait(100);
    }

    // The viewport as the X server shows it.
    QImage grab(const QString &name)
    {
        QCoreApplication::processEvents();
        QTest::qWait(50);
        // RGB32 makes every pixel opaque, so a pixel read from the picture can be compared
        // directly with an opaque palette colour.
        const QImage whole = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        // The artifact is the whole window, while the tests get only the viewport cut out of it.
        whole.save(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS "/") + name + QStringLiteral(".png"));
        // Positions in the returned picture are viewport positions, the same ones onScreen yields.
        // Widget coordinates serve as picture pixels here, which holds at a device pixel ratio of
        // 1.
        const QPoint origin = view().viewport()->mapTo(window.get(), QPoint(0, 0));
        return whole.copy(QRect(origin, view().viewport()->size()));
    }

    QPoint onScreen(QPointF document) const
    {
        // Only the vertical scroll position is taken off; x stays as it is. With the visible area
        // starting at 500, the document point (20, 530) becomes (20, 30).
        return (document - QPointF(0, view().unobscuredViewport().top())).toPoint();
    }

    // Every second pixel in each direction is sampled, so a 40 by 40 area gives 400 samples.
    // Points outside the picture are skipped. A flat area therefore counts 1, and an area wholly
    // outside counts 0.
    static int distinctColours(const QImage &image, const QRect &rect)
    {
        std::set<QRgb> colours;
        for (int y = rect.top(); y <= rect.bottom(); y += 2)
            for (int x = rect.left(); x <= rect.right(); x += 2)
                if (image.rect().contains(x, y))
                    colours.insert(image.pixel(x, y));
        return int(colours.size());
    }

    // Every fully visible tile (of at least `smallest` points each way) shows
    // image content, and its corners are the background.
    void expectThumbnails(const QImage &shot, double smallest = 0)
    {
        const QRectF visible = view().unobscuredViewport();
        const QColor background = view().palette().color(QPalette::Base);
        int checked = 0;
        for (const qsizetype position : view().coordinator().layout().hits(visible)) {
            const std::optional<grid::GridItemAttributes> item = view().coordinator().layout().attributes(position);
            ASSERT_TRUE(item);
            // hits also returns tiles cut off by the edge of the visible area, and their missing
            // part would spoil the count. The size limit matters for the colour threshold: a tile
            // of 24 by 24 keeps about 16 by 16 after the inset, which is 64 samples for the more
            // than 50 colours asked for.
            if (!visible.contains(item->frame) || item->frame.width() < smallest || item->frame.height() < smallest)
                continue;
            // The inset of 4 pixels on each side keeps the tile's outer edge out of the count, so
            // the colours come from the image itself.
            const QRect rect = QRectF(onScreen(item->frame.topLeft()), item->frame.size()).toRect().adjusted(4, 4, -4, -4);
            EXPECT_GT(distinctColours(shot, rect), 50) << "tile " << position << " shows an image";
            // The top left pixel of the frame lies outside the rounded outline, so the background
            // must show through there. A tile drawn with square corners fails here.
            EXPECT_EQ(QColor(shot.pixel(onScreen(item->frame.topLeft()))), background) << "rounded corner of " << position;
            ++checked;
        }
        // Without this, a grid with no fully visible tile of the required size would pass without
        // a single comparison.
        EXPECT_GT(checked, 0);
    }

    // Members are destroyed in reverse order, so the window goes before the preferences and the
    // session it points to, and the defaults go last. Keep this order when adding members.
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<library::LibrarySession> session;
    std::unique_ptr<preferences::Preferences> preferences;
    std::unique_ptr<shell::LibraryWindow> window;
};

TEST_F(LibraryGridUnderX, sampleLibraryShowsThumbnailsBadgesAndHeaders)
{
    open();
    const QImage shot = grab(QStringLiteral("sample-light"));
    expectThumbnails(shot);

    // The timecode capsule sits in the lower left corner of each tile: dark
    // (black at 0.58 over the image) in its left padding, where no text is.
    const grid::GridCoordinator &coordinator = view().coordinator();
    for (const qsizetype position : coordinator.layout().hits(view().unobscuredViewport())) {
        const grid::ui::NativeGridTile *tile = view().tileAt(position);
        const std::optional<grid::GridItemAttributes> item = coordinator.layout().attributes(position);
        ASSERT_TRUE(tile && item);
        if (!view().unobscuredViewport().contains(item->frame))
            continue;
        ASSERT_FALSE(tile->timeBadge().isHidden()) << "every sample frame has a timecode";
        // The badge's frame is relative to its tile, so it is moved by the tile's origin to get
        // document coordinates.
        const QRectF badge = tile->timeBadge().frame().translated(item->frame.topLeft());
        EXPECT_NEAR(badge.left() - item->frame.left(), 8, 0.01);
        EXPECT_NEAR(item->frame.bottom() - badge.bottom(), 8, 0.01);
        // Three points into the badge, at half its height, is 11 points from the tile's left edge.
        const QColor padding(shot.pixel(onScreen(QPointF(badge.left() + 3, badge.center().y()))));
        // Black at 0.58 leaves 42 percent of the image below. Even pure white comes out at about
        // 107, so a limit of 110 holds for any image.
        EXPECT_LE(std::max({padding.red(), padding.green(), padding.blue()}), 110) << "badge of " << position;
    }

    // Both group headers show their title: ink in the title's frame.
    ASSERT_EQ(coordinator.groups().size(), 2);
    for (qsizetype section = 0; section < 2; ++section) {
        const grid::ui::NativeGridHeader *header = view().headerAt(section);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->subtitleText(), QStringLiteral("%1 frames").arg(coordinator.groups().at(section).frames.size()));
        // The title's frame is relative to the header, so both origins are added before the
        // conversion to picture coordinates.
        const QRect title = QRectF(onScreen(header->frame().topLeft() + header->titleFrame().topLeft()),
                                   header->titleFrame().size()).toRect();
        // A bare background would give a single colour; smoothed text adds several shades between
        // ink and background.
        EXPECT_GT(distinctColours(shot, title), 2) << "title of section " << section;
    }
}

TEST_F(LibraryGridUnderX, looksInDarkWithoutSubtitlesAndWithACollapsedGroup)
{
    open();
    // The palette and the subtitle preference change while the window is open, so this checks that
    // a live grid follows them and not only a new one.
    QApplication::setPalette(kitgallery::darkPalette());
    preferences->setShowSubtitles(false);
    settle();
    QImage shot = grab(QStringLiteral("sample-dark-no-subtitles"));
    expectThumbnails(shot);
    EXPECT_TRUE(view().headerAt(0)->subtitleHidden());
    // expectThumbnails compares the corners with whatever the palette holds, so it would pass with
    // a light one as well. This line makes sure the base colour really is dark.
    EXPECT_LT(view().palette().color(QPalette::Base).lightness(), 80);

    // A click on the first header collapses its group: the second group moves up.
    const double secondTop = view().coordinator().layout().headerFrame(1).top();
    const QRectF header = view().headerAt(0)->frame();
    QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, onScreen(header.center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->collapsed().contains(view().coordinator().groups().at(0).id); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().coordinator().layout().headerFrame(1).top() < secondTop - 100; }, 10'000));
    // The header may already have moved far enough while the layout is still in transition.
    // Waiting for the full progress keeps the picture from catching the grid halfway.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().coordinator().layout().progress() >= 1; }, 10'000));
    settle();
    shot = grab(QStringLiteral("sample-dark-collapsed"));
    expectThumbnails(shot);
    EXPECT_TRUE(view().headerAt(0)->chevronCollapsed());
}

TEST_F(LibraryGridUnderX, lastOfOneHundredThousandFramesIsDrawnAtTheBottom)
{
    open(shell::PerformanceFixture::generateFrames(100'000, true, sampleFrames()));
    const grid::GridGeometry &laidOut = geometry();
    ASSERT_EQ(laidOut.rectCount(), 100'000);
    // Jumping straight to the end brings tiles into view that had not been visible before, so
    // settle has to run again for their thumbnails.
    view().verticalScrollBar()->setValue(view().verticalScrollBar()->maximum());
    settle();
    const QImage shot = grab(QStringLiteral("hundred-thousand-end"));
    expectThumbnails(shot);
    const QString lastID = view().coordinator().frames()->id(99'999);
    const QRectF last = *laidOut.rect(lastID);
    // The scroll bar works in whole numbers while the document's height may be fractional, hence
    // the tolerance of 1.
    EXPECT_NEAR(view().unobscuredViewport().bottom(), laidOut.height(), 1) << "scrolled to the document's end";
    EXPECT_TRUE(view().unobscuredViewport().contains(last));
    const QRect rect = QRectF(onScreen(last.topLeft()), last.size()).toRect().adjusted(4, 4, -4, -4);
    // expectThumbnails accepts any tiles in view; this checks the very last frame by its own
    // rectangle.
    EXPECT_GT(distinctColours(shot, rect), 50);
}

// Values a user can write into the settings file.
TEST_F(LibraryGridUnderX, settingsFileValuesGiveASaneGrid)
{
    const struct
    {
        const char *name;
        QByteArray settings;
        // The zoom the grid must end up using. Values of zero or below come out as 1, while 5 and
        // even 1e308 pass through unchanged, so the layout itself has to cope with them.
        double zoom;
    } cases[] = {
        {"negative zoom and spacing", R"({"gridZoom": -1, "spacing": -5, "cornerRadius": -3})", 1},
        {"huge zoom and radius", R"({"gridZoom": 1e308, "cornerRadius": 1e308})", 1e308},
        {"a zoom above the slider's", R"({"gridZoom": 5.0})", 5},
        {"zero zoom", R"({"gridZoom": 0})", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openWithSettings(c.settings);
        const grid::GridSettings used = window->grid()->input().settings;
        EXPECT_EQ(used.zoom, c.zoom);
        EXPECT_GE(used.spacing, 0);
        EXPECT_TRUE(std::isfinite(geometry().height()));
        EXPECT_EQ(geometry().rectCount(), 13);
        // The case's name becomes the file name with dashes for spaces, such as
        // settings-zero-zoom, so each case keeps its own picture.
        expectThumbnails(grab(QStringLiteral("settings-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))));
        // All cases share one test, so the cleanup between them is called by hand. GoogleTest
        // calls it once more after the body, which does no harm because the window pointer may
        // already be empty.
        TearDown();
    }
    // Not a number reaches the preferences only in memory.
    openWithSettings("{}");
    // JSON has no notation for NaN, so the value is set directly on preferences that started from
    // an empty settings object.
    preferences->setGridZoom(std::numeric_limits<double>::quiet_NaN());
    settle();
    EXPECT_EQ(window->grid()->input().settings.zoom, 1);
    expectThumbnails(grab(QStringLiteral("settings-nan-zoom")));
}

TEST_F(LibraryGridUnderX, framesOfZeroOrHugePixelSizesGiveASaneGrid)
{
    QList<model::FrameItem> frames = sampleFrames();
    const double sizes[][2] = {{0, 0}, {0, 1080}, {1920, 0}, {1e308, 1}, {1, 1e308}, {-5, 10}};
    // Only the first six of the 13 frames get an odd size. The others keep theirs, so there are
    // still ordinary images to check at the end.
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        frames[qsizetype(i)].pixelWidth = sizes[i][0];
        frames[qsizetype(i)].pixelHeight = sizes[i][1];
    }
    openWithSettings("{}", frames);
    EXPECT_EQ(geometry().rectCount(), 13);
    EXPECT_TRUE(std::isfinite(geometry().height()));
    const double width = view().contentWidth();
    geometry().forEachRect([width](qsizetype, const QRectF &rect) {
        EXPECT_TRUE(std::isfinite(rect.width()) && std::isfinite(rect.height()));
        EXPECT_GE(rect.width(), 0);
        EXPECT_GE(rect.height(), 0);
        // Half a point of slack allows for rounding when the widths of a row are added up.
        EXPECT_LE(rect.right(), width + 0.5);
    });
    // The extreme ratios flatten their row; the other rows keep their images.
    expectThumbnails(grab(QStringLiteral("odd-pixel-sizes")), 24);
}

// Site icons from a web server on the loopback interface; a title made of
// markup is shown as the characters it is.
TEST_F(LibraryGridUnderX, headersShowSiteIconsAndPlainTitles)
{
    QTemporaryDir site;
    ASSERT_TRUE(site.isValid());
    // A plain green square is easy to recognise in the picture later. It is written as PNG data
    // under the name favicon.ico, so the reader has to go by the content and not the suffix.
    QImage icon(32, 32, QImage::Format_RGB32);
    icon.fill(QColor(0, 200, 0));
    ASSERT_TRUE(icon.save(site.filePath(QStringLiteral("favicon.ico")), "PNG"));
    QProcess server;
    server.setProgram(QStringLiteral("python3"));
    // Port 0 lets the system pick a free port, which the server then prints. The -u switch turns
    // off Python's output buffering; without it the line could stay in the pipe's buffer and the
    // wait below would run out.
    server.setArguments({QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), site.path()});
    server.start();
    ASSERT_TRUE(server.waitForStarted());
    QByteArray banner;
    const QRegularExpression portPattern(QStringLiteral("port (\\d+)"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The output can arrive in pieces, so it is collected across polls and the pattern is
            // tried on the whole text.
            banner += server.readAllStandardOutput();
            return portPattern.match(QString::fromUtf8(banner)).hasMatch();
        },
        20'000));
    const QString origin = QStringLiteral("http://127.0.0.1:") + portPattern.match(QString::fromUtf8(banner)).captured(1);

    const QString markup = QStringLiteral("<b>x</b><img src=%1/favicon.ico>").arg(origin);
    QList<model::FrameItem> frames = sampleFrames();
    for (model::FrameItem &frame : frames) {
        // Every frame's source points to the local server, so the header's icon is looked for
        // there and the test needs no outside network.
        frame.sourceURL = model::Url::fromString(origin + QStringLiteral("/watch?v=") + frame.sourceID);
        if (frame.sourceID == QStringLiteral("apartments"))
            frame.title = markup;
    }
    open(frames);
    const grid::ui::NativeGridHeader *header = view().headerAt(0);
    ASSERT_NE(header, nullptr);
    // The header is fetched anew on each poll, so the wait does not depend on the same header
    // object staying in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view().headerAt(0)->icon().isNull(); }, 30'000)) << "the icon arrived";
    EXPECT_EQ(header->titleText(), markup);
    const QImage shot = grab(QStringLiteral("site-icons"));
    const QPointF iconCentre = header->frame().topLeft() + header->iconFrame().center();
    const QColor drawn(shot.pixel(onScreen(iconCentre)));
    // The icon was filled with red 0 and green 200. The wide limits leave room for scaling and
    // blending but still rule out a grey or white placeholder.
    EXPECT_GT(drawn.green(), 150);
    EXPECT_LT(drawn.red(), 80);
    // The server runs until it is killed. Waiting for its end makes sure the process is gone
    // before its QProcess object and the folder it serves are destroyed.
    server.kill();
    server.waitForFinished();
}

TEST_F(LibraryGridUnderX, emptyLibraryKeepsTheEmptyState)
{
    library::LibrarySession::Options options;
    options.sampleFrames = QList<model::FrameItem>();
    // This builds the window itself instead of calling open, which waits for the empty state to
    // disappear and would time out here. It also shows that a window can be made without
    // preferences.
    session = std::make_unique<library::LibrarySession>(options);
    window = std::make_unique<shell::LibraryWindow>(session.get(), nullptr);
    window->resize(800, 500);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->showsEmptyState());
    window->screen()->grabWindow(window->winId()).save(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS "/empty.png"));

    // Going to a filled library and back checks that the empty state follows the session in both
    // directions, not only at the start.
    session->setFrames(sampleFrames());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->showsEmptyState(); }));
    session->setFrames({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->showsEmptyState(); }));
}

} // namespace
