// The library grid on a real X server, driven by real input from xdotool:
// clicks, modifier clicks, keys and a marquee drag, checked through the
// library session and read back from the screen. Screenshots are kept as
// artifacts.
#include "app/grid/ui/tests/GridThumbnailsShown.h"
#include "app/grid/GridGeometry.h"
#include "app/grid/GridItemContent.h"
#include "app/grid/MarqueeSelection.h"
#include "app/grid/ui/NativeGridView.h"
#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/library/LibrarySession.h"
#include "app/model/SampleLibrary.h"
#include "app/preferences/Preferences.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using IdSet = QSet<QString>;

QList<model::FrameItem> sampleFrames()
{
    return model::SampleLibrary::frames(platform::Bundle::at(QStringLiteral(QUILLMOTE_TEST_BUNDLE_DIR)));
}

// Runs xdotool with the given arguments and waits for it.
void xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(process.waitForFinished(10'000)) << arguments.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(process.exitCode(), 0) << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
}

// Counts the key presses the X server repeats.
class RepeatCounter : public QObject
{
public:
    int repeats = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->isAutoRepeat())
            ++repeats;
        return false;
    }
};

bool sameColour(QRgb a, QColor b, int tolerance = 2)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

class GridInputUnderX : public testing::Test
{
protected:
    static void SetUpTestSuite() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb";
        QDir().mkpath(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS));
        open();
    }

    void TearDown() override
    {
        // A case that stopped mid-drag leaves no button held for the next.
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        grid.reset();
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QCoreApplication::processEvents();
    }

    void open(bool oneClickOpen = false)
    {
        grid.reset();
        preferences.reset();
        session.reset();
        ASSERT_TRUE(settingsDirectory.isValid());
        QFile out(settingsDirectory.filePath(QStringLiteral("settings.json")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(oneClickOpen ? R"({"oneClickOpen": true})" : R"({"oneClickOpen": false})");
        out.close();
        defaults = std::make_unique<platform::UserDefaults>(out.fileName());
        library::LibrarySession::Options options;
        options.sampleFrames = sampleFrames();
        options.defaults = defaults.get();
        session = std::make_unique<library::LibrarySession>(options);
        preferences = std::make_unique<preferences::Preferences>(*defaults);
        grid = std::make_unique<grid::ui::NativeLibraryGrid>(*session, preferences.get());
        // Fits the screen also at a scale factor of 2.
        const QSize screen = QGuiApplication::primaryScreen()->availableSize();
        grid->resize(std::min(900, screen.width() - 20), std::min(640, screen.height() - 20));
        grid->move(0, 0);
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(grid->winId())});
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid->isActiveWindow() && view().hasFocus(); }, 10'000));
        settle();
    }

    grid::ui::NativeGridView &view() const { return grid->view(); }
    const grid::GridGeometry &geometry() const { return *view().coordinator().layouts().current(); }

    // Until the layout is published and every visible tile shows its thumbnail.
    void settle()
    {
        const bool ready = QTest::qWaitFor([&] { return gridtest::thumbnailsShown(view(), *session); }, 120'000);
        ASSERT_TRUE(ready) << "the visible tiles got their thumbnails";
        QTest::qWait(50);
    }

    // The frames in display order with their document rectangles, fully visible ones only.
    std::vector<std::pair<QString, QRectF>> visibleFrames() const
    {
        std::vector<std::pair<QString, QRectF>> frames;
        const QRectF visible = view().unobscuredViewport();
        for (const model::FrameItem &frame : session->snapshot().navigation())
            if (const std::optional<QRectF> rect = geometry().rect(frame.id); rect && visible.contains(*rect))
                frames.emplace_back(frame.id, *rect);
        return frames;
    }

    double scale() const { return grid->devicePixelRatioF(); }
    // In the X server's pixels.
    QPoint global(QPointF document) const
    {
        const QPointF inViewport = document - QPointF(0, view().unobscuredViewport().top());
        return (view().viewport()->mapToGlobal(inViewport) * scale()).toPoint();
    }
    // In the pixels of a grab of the viewport.
    QPoint onScreen(QPointF document) const
    {
        return ((document - QPointF(0, view().unobscuredViewport().top())) * scale()).toPoint();
    }

    // A click of real input; `modifier` is held for it ("ctrl", "shift").
    void click(QPointF document, const QString &modifier = {}, int button = 1, int repeat = 1)
    {
        const QPoint at = global(document);
        QStringList arguments{QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                              QString::number(at.y())};
        if (!modifier.isEmpty())
            arguments << QStringLiteral("keydown") << modifier;
        arguments << QStringLiteral("click") << QStringLiteral("--repeat") << QString::number(repeat)
                  << QStringLiteral("--delay") << QStringLiteral("80") << QString::number(button);
        if (!modifier.isEmpty())
            arguments << QStringLiteral("keyup") << modifier;
        xdotool(arguments);
    }

    // Keys one after the other, as xdotool names them ("Right", "shift+Right").
    void key(const QString &keys)
    {
        xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")}
                + keys.split(QLatin1Char(' ')));
    }

    // Waits until the condition holds; the events xdotool sent are in the queue already.
    static bool eventually(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, 10'000); }

    QImage grab(const QString &name)
    {
        QCoreApplication::processEvents();
        QTest::qWait(100);
        const QImage whole = grid->screen()->grabWindow(grid->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QString suffix = scale() == 1 ? QString() : QStringLiteral("-x%1").arg(scale());
        whole.save(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS "/input-") + name + suffix + QStringLiteral(".png"));
        const QPoint origin = view().viewport()->mapTo(grid.get(), QPoint(0, 0));
        return whole.copy(QRectF(QPointF(origin) * scale(), QSizeF(view().viewport()->size()) * scale()).toRect());
    }

    // Columns of accent colour at the middle of a tile's left edge, counted inward.
    int borderColumns(const QImage &shot, const QRectF &tile) const
    {
        const QColor accent = view().palette().color(QPalette::Highlight);
        const QPoint start = onScreen(QPointF(tile.left(), tile.center().y()));
        int columns = 0;
        while (columns < 16 && sameColour(shot.pixel(start.x() + columns, start.y()), accent))
            ++columns;
        return columns;
    }

    // A point of the right margin, beside the tiles, at a height of the document.
    QPointF emptyPoint(double y) const
    {
        const QPointF point(view().viewport()->width() - 6, y);
        EXPECT_TRUE(view().coordinator().layout().hits(QRectF(point, QSizeF(1, 1))).empty());
        return point;
    }

    QTemporaryDir settingsDirectory;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<library::LibrarySession> session;
    std::unique_ptr<preferences::Preferences> preferences;
    std::unique_ptr<grid::ui::NativeLibraryGrid> grid;
};

TEST_F(GridInputUnderX, clicksSelectFocusAndDrawTheBorders)
{
    const auto frames = visibleFrames();
    ASSERT_GE(frames.size(), 4u);
    // Borders are counted in whole pixels at the left edge of tiles that
    // start a row, where the edge falls on a pixel boundary.
    const auto &[first, firstRect] = frames.at(0);
    const auto rowStart = std::find_if(frames.begin() + 1, frames.end(), [&](const auto &frame) {
        return frame.second.left() == firstRect.left();
    });
    ASSERT_NE(rowStart, frames.end());
    const auto &[third, thirdRect] = *rowStart;
    ASSERT_EQ(firstRect.left(), std::round(firstRect.left()));
    const auto &[sixth, sixthRect] = frames.at(frames.size() - 2);

    click(firstRect.center());
    ASSERT_TRUE(eventually([&] { return session->selected() == IdSet{first}; }))
        << "selected " << QStringList(session->selected().values()).join(QLatin1Char(',')).toStdString() << " focused "
        << session->focusedID().value_or(QString()).toStdString() << " wanted " << first.toStdString();
    EXPECT_EQ(session->focusedID(), first);
    EXPECT_FALSE(session->previewID()) << "one click selects, it does not open";
    QImage shot = grab(QStringLiteral("click-focused"));
    EXPECT_EQ(borderColumns(shot, firstRect), 3 * scale()) << "focused: a 3 pt border in the accent colour";
    EXPECT_EQ(borderColumns(shot, thirdRect), 0);

    // Ctrl toggles in; the earlier one keeps the 2 pt selection border.
    click(thirdRect.center(), QStringLiteral("ctrl"));
    ASSERT_TRUE(eventually([&] { return session->selected() == IdSet{first, third}; }));
    EXPECT_EQ(session->focusedID(), third);
    shot = grab(QStringLiteral("ctrl-click"));
    EXPECT_EQ(borderColumns(shot, firstRect), 2 * scale()) << "selected, not focused: a 2 pt border";
    EXPECT_EQ(borderColumns(shot, thirdRect), 3 * scale());

    // Ctrl toggles out again.
    click(firstRect.center(), QStringLiteral("ctrl"));
    ASSERT_TRUE(eventually([&] { return session->selected() == IdSet{third}; }));

    // Shift extends from the anchor (the last Ctrl-clicked frame) over the collection order.
    click(sixthRect.center(), QStringLiteral("shift"));
    IdSet range;
    const auto &collection = session->snapshot().collection();
    const qint64 from = *session->snapshot().collectionPosition(first);
    const qint64 to = *session->snapshot().collectionPosition(sixth);
    for (qint64 i = std::min(from, to); i <= std::max(from, to); ++i)
        range.insert(collection.at(i).id);
    ASSERT_TRUE(eventually([&] { return session->selected() == range; }));
    EXPECT_EQ(session->focusedID(), sixth);
    grab(QStringLiteral("shift-click"));

    // A click on empty space clears the selection.
    click(emptyPoint(firstRect.center().y()));
    ASSERT_TRUE(eventually([&] { return session->selected().isEmpty(); }));
    EXPECT_FALSE(session->focusedID());
}

TEST_F(GridInputUnderX, keysMoveFocusSelectAllAndClear)
{
    const auto frames = visibleFrames();
    const QString first = frames.at(0).first;
    click(frames.at(0).second.center());
    ASSERT_TRUE(eventually([&] { return session->focusedID() == first; }));

    // The geometry's neighbours are the oracle for arrow moves.
    QString expected = first;
    for (const auto &[keys, direction] : std::vector<std::pair<QString, QPointF>>{
             {QStringLiteral("Right"), {1, 0}}, {QStringLiteral("Down"), {0, 1}},
             {QStringLiteral("Left"), {-1, 0}}, {QStringLiteral("Up"), {0, -1}}}) {
        expected = geometry().neighbor(expected, direction).value_or(expected);
        key(keys);
        ASSERT_TRUE(eventually([&] { return session->focusedID() == expected; }))
            << keys.toStdString() << " focused " << session->focusedID().value_or(QString()).toStdString() << " wanted "
            << expected.toStdString();
        EXPECT_EQ(session->selected(), IdSet{}) << "a plain arrow moves the focus alone";
    }

    // Shift+arrows extend from the anchor.
    const QString anchor = *session->focusedID();
    const QString right = geometry().neighbor(anchor, {1, 0}).value_or(anchor);
    const QString further = geometry().neighbor(right, {1, 0}).value_or(right);
    key(QStringLiteral("shift+Right shift+Right"));
    ASSERT_TRUE(eventually([&] { return session->focusedID() == further; }));
    EXPECT_TRUE(session->selected().contains(anchor) && session->selected().contains(further));
    grab(QStringLiteral("shift-arrows"));

    key(QStringLiteral("ctrl+a"));
    ASSERT_TRUE(eventually([&] { return session->selected().size() == session->snapshot().collection().size(); }));
    grab(QStringLiteral("select-all"));

    key(QStringLiteral("Escape"));
    ASSERT_TRUE(eventually([&] { return session->selected().isEmpty(); }));
    EXPECT_FALSE(session->focusedID());
}

TEST_F(GridInputUnderX, doubleClickAndReturnOpenThePreview)
{
    const auto frames = visibleFrames();
    click(frames.at(1).second.center(), {}, 1, 2);
    ASSERT_TRUE(eventually([&] { return session->previewID() == frames.at(1).first; }));

    // While the preview is open the grid takes no clicks.
    session->setPreviewID(std::nullopt);
    click(frames.at(3).second.center());
    ASSERT_TRUE(eventually([&] { return session->focusedID() == frames.at(3).first; }));
    EXPECT_FALSE(session->previewID());
    key(QStringLiteral("Return"));
    ASSERT_TRUE(eventually([&] { return session->previewID() == frames.at(3).first; }));

    session->setPreviewID(std::nullopt);
    key(QStringLiteral("Right"));
    key(QStringLiteral("KP_Enter"));
    const QString next = geometry().neighbor(frames.at(3).first, {1, 0}).value_or(frames.at(3).first);
    ASSERT_TRUE(eventually([&] { return session->previewID() == next; }));

    session->setPreviewID(std::nullopt);
    key(QStringLiteral("Left"));
    key(QStringLiteral("space"));
    ASSERT_TRUE(eventually([&] { return session->previewID() == frames.at(3).first; }));
}

// Keys held down: the X server repeats them. A held arrow keeps moving the
// focus; a held Return opens the preview once.
TEST_F(GridInputUnderX, aHeldArrowRepeatsAndAHeldReturnOpensOnce)
{
    const auto frames = visibleFrames();
    const QString start = frames.at(0).first;
    click(frames.at(0).second.center());
    ASSERT_TRUE(eventually([&] { return session->focusedID() == start; }));
    RepeatCounter counter;
    view().installEventFilter(&counter);
    xdotool({QStringLiteral("keydown"), QStringLiteral("Right"), QStringLiteral("sleep"), QStringLiteral("1.5"),
             QStringLiteral("keyup"), QStringLiteral("Right")});
    QTest::qWait(200);
    view().removeEventFilter(&counter);
    EXPECT_GE(counter.repeats, 3) << "the server repeats a held key";
    // The repeats walk the focus along the geometry's right neighbours to the end of the row.
    QString end = start;
    int steps = 0;
    while (steps < 200) {
        const QString next = geometry().neighbor(end, {1, 0}).value_or(end);
        if (next == end)
            break;
        end = next;
        ++steps;
    }
    ASSERT_GE(steps, 2) << "the case must need a repeat";
    EXPECT_EQ(session->focusedID(), end);

    // Every opening is taken back at once, so that a repeated Return would open again.
    int opens = 0;
    const QMetaObject::Connection counting =
        QObject::connect(session.get(), &library::LibrarySession::previewIDChanged, session.get(), [&] {
            if (!session->previewID())
                return;
            ++opens;
            QMetaObject::invokeMethod(
                session.get(), [&] { session->setPreviewID(std::nullopt); }, Qt::QueuedConnection);
        });
    xdotool({QStringLiteral("keydown"), QStringLiteral("Return"), QStringLiteral("sleep"), QStringLiteral("1.5"),
             QStringLiteral("keyup"), QStringLiteral("Return")});
    QTest::qWait(300);
    QObject::disconnect(counting);
    EXPECT_EQ(opens, 1);
}

TEST_F(GridInputUnderX, oneClickOpenOpensOnTheFirstClick)
{
    open(true);
    const auto frames = visibleFrames();
    click(frames.at(2).second.center());
    ASSERT_TRUE(eventually([&] { return session->previewID() == frames.at(2).first; }));
    session->setPreviewID(std::nullopt);
    // A modifier click still only selects.
    click(frames.at(4).second.center(), QStringLiteral("ctrl"));
    ASSERT_TRUE(eventually([&] { return session->selected().contains(frames.at(4).first); }));
    EXPECT_FALSE(session->previewID());
}

TEST_F(GridInputUnderX, marqueeSelectsWhatItCoversAndEscapeRestores)
{
    const auto frames = visibleFrames();
    click(frames.at(0).second.center());
    ASSERT_TRUE(eventually([&] { return session->selected() == IdSet{frames.at(0).first}; }));

    // From the right margin beside the first row, down and left over two rows.
    const QPointF start = emptyPoint(frames.at(0).second.top() + 10);
    const QPointF end = frames.at(4).second.center();
    const QPoint a = global(start);
    const QPoint b = global(end);
    const QPoint middle = global((start + end) / 2);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(a.x()), QString::number(a.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("--sync"),
             QString::number(middle.x()), QString::number(middle.y()), QStringLiteral("mousemove"),
             QStringLiteral("--sync"), QString::number(b.x()), QString::number(b.y())});
    ASSERT_TRUE(eventually([&] { return view().controller().pointer().marqueeRect().has_value(); }));
    const QRectF covered = QRectF(start, end).normalized();
    IdSet expected;
    for (const qsizetype position : view().coordinator().layout().hits(covered))
        expected.insert(geometry().frames()->id(position));
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_TRUE(eventually([&] { return session->selected() == expected; }));
    const QImage shot = grab(QStringLiteral("marquee"));
    // The marquee's outline in the accent colour on its right edge, over the margin.
    const QColor accent = view().palette().color(QPalette::Highlight);
    const QPoint edge = onScreen(QPointF(covered.right(), covered.center().y())) - QPoint(1, 0);
    EXPECT_TRUE(sameColour(shot.pixel(edge), accent, 8));

    // Escape during the marquee puts the selection back.
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(eventually([&] { return session->selected() == IdSet{frames.at(0).first}; }));
    EXPECT_FALSE(view().controller().pointer().marqueeRect());
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});

    // Released normally, the marquee's selection stays and the focus goes.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(a.x()), QString::number(a.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("--sync"),
             QString::number(middle.x()), QString::number(middle.y()), QStringLiteral("mousemove"),
             QStringLiteral("--sync"), QString::number(b.x()), QString::number(b.y()), QStringLiteral("mouseup"),
             QStringLiteral("1")});
    ASSERT_TRUE(eventually([&] { return session->selected() == expected && !view().controller().pointer().pressed(); }));
    EXPECT_FALSE(session->focusedID());
}

// A marquee held past the bottom edge scrolls the grid by the timer's 1/60 s
// step and selects what it passes; at the end of the document it stops, and
// past the top edge it scrolls back and the rectangle shrinks.
TEST_F(GridInputUnderX, marqueeHeldPastTheEdgeScrollsAndSelectsWhatItPasses)
{
    // Enough frames for a few screens, from the bundle's sample images.
    const QList<model::FrameItem> samples = sampleFrames();
    ASSERT_FALSE(samples.isEmpty());
    library::FrameList frames;
    for (int i = 0; i < 160; ++i) {
        model::FrameItem frame = samples.at(i % samples.size());
        frame.id = QStringLiteral("scroll-%1").arg(i);
        frame.sourceID = QStringLiteral("source-%1").arg(i / 40);
        frame.title = QStringLiteral("Scroll %1").arg(i);
        frame.added = model::Date::fromUnixSeconds(double(i));
        frames.push_back(frame);
    }
    session->setFrames(frames);
    settle();
    const double viewportHeight = view().unobscuredViewport().height();
    const double limit = geometry().height() - viewportHeight;
    ASSERT_GT(limit, 3 * viewportHeight) << "the document is a few screens long";

    // Every marquee update: the scroll offset and the selection against the hits of the rectangle it draws.
    struct Step
    {
        double top = 0;
        bool selectsItsHits = false;
    };
    std::vector<Step> steps;
    QObject recorder;
    QObject::connect(&view().controller().pointer(), &grid::GridPointerInput::marqueeRectChanged, &recorder, [&] {
        const std::optional<QRectF> rect = view().controller().pointer().marqueeRect();
        if (!rect)
            return;
        IdSet hits;
        for (const qsizetype position : view().coordinator().layout().hits(*rect))
            hits.insert(geometry().frames()->id(position));
        steps.push_back({view().unobscuredViewport().top(), session->selected() == hits});
    });

    // Pressed in the right margin beside the first row, then held 20 px below the viewport.
    const auto visible = visibleFrames();
    ASSERT_FALSE(visible.empty());
    const QPointF start = emptyPoint(visible.front().second.top() + 4);
    const QPoint a = global(start);
    const QPoint below = global(QPointF(start.x() - 200, viewportHeight + 20));
    const double speed = grid::MarqueeSelection::scrollSpeed(viewportHeight + 20, viewportHeight);
    ASSERT_GT(speed, 0);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(a.x()), QString::number(a.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(a.x() - 20),
             QString::number(a.y() + 40), QStringLiteral("mousemove"), QString::number(below.x()),
             QString::number(below.y())});
    ASSERT_TRUE(eventually([&] { return view().controller().pointer().autoScrolling(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().unobscuredViewport().top() > 2 * viewportHeight; }, 30'000))
        << "the grid scrolls while the pointer is held still below it";
    const IdSet passed = session->selected();
    const QRectF drawn = *view().controller().pointer().marqueeRect();
    const double top = view().unobscuredViewport().top();
    grab(QStringLiteral("marquee-autoscroll"));
    EXPECT_EQ(drawn.top(), start.y()) << "the rectangle keeps its start in the document";
    EXPECT_NEAR(drawn.bottom(), top + viewportHeight + 20, 1) << "and ends under the pointer";
    // Frames in the rectangle's columns: those of the first row, and those that
    // lay below the first screen and are above the viewport now, were passed and selected.
    const auto inColumns = [&](const QRectF &rect) { return rect.right() > drawn.left() && rect.left() < drawn.right(); };
    int firstRow = 0;
    int passedBelow = 0;
    for (const model::FrameItem &frame : frames) {
        const std::optional<QRectF> rect = geometry().rect(frame.id);
        if (!rect || !inColumns(*rect))
            continue;
        if (rect->top() == visible.front().second.top()) {
            ++firstRow;
            EXPECT_TRUE(passed.contains(frame.id)) << "first row: " << frame.id.toStdString();
        } else if (rect->top() > viewportHeight && rect->bottom() < top) {
            ++passedBelow;
            EXPECT_TRUE(passed.contains(frame.id)) << "passed: " << frame.id.toStdString();
        }
    }
    EXPECT_GT(firstRow, 0);
    EXPECT_GT(passedBelow, 0);

    // Held on, it reaches the end and stays there, with the last row selected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().unobscuredViewport().top() >= limit; }, 60'000));
    QTest::qWait(200);
    EXPECT_TRUE(view().controller().pointer().autoScrolling()) << "the timer keeps running";
    EXPECT_EQ(view().unobscuredViewport().top(), limit);
    // The lowest frame in the rectangle's columns.
    const QRectF columns = *view().controller().pointer().marqueeRect();
    QString lastFrame;
    double lowest = 0;
    for (const model::FrameItem &frame : frames)
        if (const std::optional<QRectF> rect = geometry().rect(frame.id);
            rect && rect->right() > columns.left() && rect->left() < columns.right() && rect->bottom() > lowest) {
            lowest = rect->bottom();
            lastFrame = frame.id;
        }
    ASSERT_GT(lowest, limit) << "a frame of the last screen lies under the rectangle";
    EXPECT_TRUE(session->selected().contains(lastFrame));

    // Every step moved by speed / 60 until the end, and selected exactly what the rectangle covered.
    ASSERT_GT(steps.size(), 20u);
    std::size_t scrolled = 0;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        EXPECT_TRUE(steps[i].selectsItsHits) << "step " << i;
        const double moved = steps[i].top - steps[i - 1].top;
        if (steps[i].top < limit && moved != 0) {
            ++scrolled;
            EXPECT_NEAR(moved, speed / 60, 1e-6) << "step " << i;
        }
    }
    EXPECT_GT(scrolled, 20u);

    // Past the top edge it scrolls back up, and the rectangle shrinks to what is still covered.
    const QPoint above = global(QPointF(start.x() - 200, view().unobscuredViewport().top() - 10));
    xdotool({QStringLiteral("mousemove"), QString::number(above.x()), QString::number(above.y())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().unobscuredViewport().top() < limit - viewportHeight; }, 30'000));
    EXPECT_FALSE(session->selected().contains(lastFrame));
    EXPECT_TRUE(steps.back().selectsItsHits);

    // Released: the selection stays, the timer stops and the focus goes.
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(eventually([&] { return !view().controller().pointer().pressed(); }));
    EXPECT_FALSE(view().controller().pointer().autoScrolling());
    const double stoppedAt = view().unobscuredViewport().top();
    const IdSet kept = session->selected();
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const model::FrameItem &frame) {
        const std::optional<QRectF> rect = geometry().rect(frame.id);
        return rect && rect->top() == visible.front().second.top() && kept.contains(frame.id);
    })) << "the first row stays selected";
    QTest::qWait(200);
    EXPECT_EQ(view().unobscuredViewport().top(), stoppedAt);
    EXPECT_EQ(session->selected(), kept);
    EXPECT_FALSE(session->focusedID());
}

TEST_F(GridInputUnderX, rightClickSelectsAnUnselectedFrameAloneAndKeepsASelection)
{
    const auto frames = visibleFrames();
    click(frames.at(0).second.center());
    click(frames.at(1).second.center(), QStringLiteral("ctrl"));
    ASSERT_TRUE(eventually([&] { return session->selected() == IdSet{frames.at(0).first, frames.at(1).first}; }));

    click(frames.at(0).second.center(), {}, 3);
    ASSERT_TRUE(eventually([&] { return session->focusedID() == frames.at(0).first; }));
    EXPECT_EQ(session->selected(), (IdSet{frames.at(0).first, frames.at(1).first})) << "a selected frame keeps the selection";

    click(frames.at(4).second.center(), {}, 3);
    ASSERT_TRUE(eventually([&] { return session->selected() == IdSet{frames.at(4).first}; }));
    EXPECT_EQ(session->focusedID(), frames.at(4).first);
}

TEST_F(GridInputUnderX, hoverTintsTheTileAndHighlightsTheGroupOfAHeader)
{
    const auto frames = visibleFrames();
    const QRectF tile = frames.at(0).second;
    const QPoint away = global(emptyPoint(tile.center().y()));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(away.x()), QString::number(away.y())});
    ASSERT_TRUE(eventually([&] { return !view().controller().hover().hoveredFrameID(); }));
    const QImage before = grab(QStringLiteral("hover-none"));
    const QPoint over = global(tile.center());
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(over.x()), QString::number(over.y())});
    ASSERT_TRUE(eventually([&] { return view().controller().hover().hoveredFrameID() == frames.at(0).first; }));
    const QImage hovered = grab(QStringLiteral("hover-tile"));
    const QPoint probe = onScreen(tile.topLeft() + QPointF(tile.width() / 3, tile.height() / 3));
    EXPECT_NE(before.pixel(probe), hovered.pixel(probe)) << "the hovered tile is tinted";

    // Over the first header: its group gets the soft highlight, seen in the
    // gap between the header and the first row.
    const grid::ui::NativeGridHeader *header = view().headerAt(0);
    ASSERT_NE(header, nullptr);
    const QPoint onHeader = global(header->frame().center());
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(onHeader.x()),
             QString::number(onHeader.y())});
    ASSERT_TRUE(eventually([&] { return view().controller().hover().highlight().has_value(); }));
    EXPECT_FALSE(view().controller().hover().hoveredFrameID());
    // It fades in over 0.12 s.
    ASSERT_TRUE(eventually([&] { return view().highlightOpacity() == 1; }));
    const QImage highlighted = grab(QStringLiteral("hover-group"));
    const QPoint gap = onScreen(QPointF(tile.center().x(), tile.top() - 2));
    EXPECT_LT(qGray(highlighted.pixel(gap)), qGray(before.pixel(gap))) << "the group's highlight darkens the gap";
}

// Tiles and headers are accessible buttons of the grid's list: names,
// values, selection and focus states follow the session, and the press
// action works like a click.
TEST_F(GridInputUnderX, tilesAndHeadersAreAccessibleButtons)
{
    const auto frames = visibleFrames();
    ASSERT_GE(frames.size(), 2u);
    const auto &[first, firstRect] = frames.at(0);
    const QString second = frames.at(1).first;
    click(firstRect.center());
    ASSERT_TRUE(eventually([&] { return session->focusedID() == first; }));

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    const auto childNamed = [&](QAccessible::Role role, const QString &name) -> QAccessibleInterface * {
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface *child = list->child(i);
            if (child && child->role() == role && child->text(QAccessible::Name) == name)
                return child;
        }
        return nullptr;
    };
    const auto labelOf = [&](const QString &id) {
        return grid::GridItemContent::of(*session->snapshot().byID(id), false, true).accessibilityLabel;
    };
    QAccessibleInterface *focusedTile = childNamed(QAccessible::Button, labelOf(first));
    QAccessibleInterface *otherTile = childNamed(QAccessible::Button, labelOf(second));
    ASSERT_NE(focusedTile, nullptr);
    ASSERT_NE(otherTile, nullptr);
    EXPECT_EQ(focusedTile->text(QAccessible::Value), QStringLiteral("Selected"));
    EXPECT_TRUE(focusedTile->state().selected);
    EXPECT_TRUE(focusedTile->state().focused);
    EXPECT_EQ(list->focusChild(), focusedTile);
    EXPECT_NE(otherTile->text(QAccessible::Value), QStringLiteral("Selected"));
    EXPECT_FALSE(otherTile->state().selected);
    EXPECT_FALSE(otherTile->state().focused);
    // Where the layout puts it now (a scroll bar may have narrowed the grid since the first layout).
    // The smallest whole-pixel rectangle that covers the tile.
    const QRect covering =
        geometry().rect(second)->translated(0, -view().unobscuredViewport().top()).toAlignedRect();
    EXPECT_EQ(otherTile->rect(), QRect(view().viewport()->mapToGlobal(covering.topLeft()), covering.size()));
    EXPECT_EQ(list->childAt(otherTile->rect().center().x(), otherTile->rect().center().y()), otherTile);

    // Pressing the other tile selects and focuses it, like a click.
    ASSERT_NE(otherTile->actionInterface(), nullptr);
    otherTile->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(eventually([&] { return session->selected() == IdSet{second}; }));
    EXPECT_EQ(session->focusedID(), second);
    ASSERT_TRUE(eventually([&] { return otherTile->state().selected && otherTile->state().focused; }));
    EXPECT_FALSE(focusedTile->state().selected);
    EXPECT_EQ(otherTile->text(QAccessible::Value), QStringLiteral("Selected"));

    // The first header names its group and collapses it when pressed.
    const grid::ui::NativeGridHeader *header = view().headerAt(0);
    ASSERT_NE(header, nullptr);
    QAccessibleInterface *headerElement = childNamed(QAccessible::Button, header->accessibilityLabel());
    ASSERT_NE(headerElement, nullptr);
    EXPECT_TRUE(header->accessibilityLabel().endsWith(QStringLiteral(" frames, expanded")));
    EXPECT_TRUE(headerElement->state().expanded);
    headerElement->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    const QString group = session->snapshot().groups().at(0).id;
    ASSERT_TRUE(eventually([&] { return session->collapsed().contains(group); }));
    ASSERT_TRUE(eventually([&] { return view().headerAt(0) && view().headerAt(0)->accessibilityLabel().endsWith(QStringLiteral("collapsed")); }));
    QAccessibleInterface *collapsed = childNamed(QAccessible::Button, view().headerAt(0)->accessibilityLabel());
    ASSERT_NE(collapsed, nullptr);
    EXPECT_TRUE(collapsed->state().collapsed);
}

// What assistive technology reads over AT-SPI (run by grid-atspi.sh on a
// private session bus with the accessibility bus launched): the grid is a
// list of buttons named like the tiles and headers the view pools, whose
// selected and focused states follow real keys.
TEST_F(GridInputUnderX, tilesAndHeadersAreReadOverAtSpi)
{
    if (qEnvironmentVariableIsEmpty("QUILLMOTE_GRID_ATSPI_READER"))
        GTEST_SKIP() << "runs under grid-atspi.sh";
    // One reading of the grid's list over the bus, while this process answers it.
    const auto read = [&]() -> QJsonArray {
        QProcess reader;
        // Debian's python, which has the pyatspi package.
        reader.start(qEnvironmentVariable("QUILLMOTE_GRID_ATSPI_READER"),
                     {QString::number(QCoreApplication::applicationPid())});
        EXPECT_TRUE(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 60'000));
        const QByteArray output = reader.readAllStandardOutput();
        QFile kept(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS "/atspi-grid.json"));
        if (kept.open(QIODevice::WriteOnly | QIODevice::Truncate))
            kept.write(output);
        EXPECT_EQ(reader.exitCode(), 0) << output.constData() << reader.readAllStandardError().constData();
        for (const QJsonValue list : QJsonDocument::fromJson(output).object().value(QStringLiteral("lists")).toArray())
            if (list.toObject().value(QStringLiteral("children")).toArray().size() > 1)
                return list.toObject().value(QStringLiteral("children")).toArray();
        ADD_FAILURE() << "no grid list over AT-SPI: " << output.constData();
        return {};
    };
    const auto statesOf = [](const QJsonObject &child) {
        QSet<QString> states;
        for (const QJsonValue state : child.value(QStringLiteral("states")).toArray())
            states.insert(state.toString());
        return states;
    };
    // Every pooled element is read in the view's reading order, with its role, name and states.
    const auto expectMatches = [&](const QJsonArray &children) {
        const std::vector<grid::ui::NativeGridView::AccessibleElement> elements = view().accessibleElements();
        ASSERT_EQ(std::size_t(children.size()), elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const auto &element = elements[i];
            const QJsonObject child = children.at(qsizetype(i)).toObject();
            const QSet<QString> states = statesOf(child);
            SCOPED_TRACE(element.label.toStdString());
            EXPECT_EQ(child.value(QStringLiteral("role")).toString(), QStringLiteral("push button"));
            EXPECT_EQ(child.value(QStringLiteral("name")).toString(), element.label);
            EXPECT_EQ(states.contains(QStringLiteral("selected")), element.selected);
            EXPECT_EQ(states.contains(QStringLiteral("focused")), element.focused);
            EXPECT_EQ(states.contains(QStringLiteral("showing")), element.onScreen);
            EXPECT_TRUE(child.value(QStringLiteral("actions")).toArray().contains(QStringLiteral("Press")));
            if (element.kind == grid::ui::NativeGridView::AccessibleElement::Kind::header) {
                EXPECT_TRUE(states.contains(QStringLiteral("expandable")));
                EXPECT_EQ(states.contains(QStringLiteral("collapsed")), element.collapsed);
            } else {
                EXPECT_TRUE(states.contains(QStringLiteral("selectable")));
            }
            if (element.onScreen) {
                const QJsonArray extents = child.value(QStringLiteral("extents")).toArray();
                const QRect covering = element.rect.toAlignedRect();
                const QPoint origin = view().viewport()->mapToGlobal(covering.topLeft());
                EXPECT_EQ(extents, (QJsonArray{origin.x(), origin.y(), covering.width(), covering.height()}));
            }
        }
    };
    const auto selectedNames = [&](const QJsonArray &children) {
        QSet<QString> names;
        for (const QJsonValue child : children)
            if (statesOf(child.toObject()).contains(QStringLiteral("selected")))
                names.insert(child.toObject().value(QStringLiteral("name")).toString());
        return names;
    };
    const auto labelOf = [&](const QString &id) {
        return grid::GridItemContent::of(*session->snapshot().byID(id), false, true).accessibilityLabel;
    };

    QJsonArray children = read();
    expectMatches(children);
    EXPECT_TRUE(selectedNames(children).isEmpty());
    const bool headerRead = std::any_of(children.begin(), children.end(), [&](const QJsonValue &child) {
        return child.toObject().value(QStringLiteral("name")).toString() == view().headerAt(0)->accessibilityLabel();
    });
    EXPECT_TRUE(headerRead) << "the first group's header is read";

    // Real keys: a click, then Shift+Right twice; the bus reports the selection and the focus.
    const auto frames = visibleFrames();
    click(frames.at(0).second.center());
    ASSERT_TRUE(eventually([&] { return session->focusedID() == frames.at(0).first; }));
    key(QStringLiteral("shift+Right shift+Right"));
    ASSERT_TRUE(eventually([&] { return session->selected().size() == 3; }));
    children = read();
    expectMatches(children);
    QSet<QString> expected;
    for (const QString &id : session->selected())
        expected.insert(labelOf(id));
    EXPECT_EQ(selectedNames(children), expected);

    key(QStringLiteral("Escape"));
    ASSERT_TRUE(eventually([&] { return session->selected().isEmpty(); }));
    EXPECT_TRUE(selectedNames(read()).isEmpty());
}

} // namespace
