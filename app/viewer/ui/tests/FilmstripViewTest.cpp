/*
 * Drives a filmstrip widget 600 points wide and checks where its items lie, how far it scrolls and
 * which clicks count. Each test builds a Strip, which hands the view a snapshot and a preview id
 * and collects the ids the view asks to navigate to. The tests then read the offset, the reload
 * count or the live cells back from the view. The image source answers every request with nothing,
 * so the results rest on geometry alone.
 */
#include "app/viewer/ui/FilmstripView.h"

#include "app/grid/tests/GridFixtures.h"

#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <vector>

using viewer::ui::FilmstripView;

namespace {

class NoImages final : public grid::GridImageSource
{
public:
    std::optional<QImage> cachedImage(const images::ImageRequest &) override { return std::nullopt; }
    QCoro::Task<std::optional<QImage>> image(images::ImageRequest, std::stop_token) override { co_return std::nullopt; }
};

// Every frame is 1920 × 1080: items 128 wide, one every 136 points from x 2.
struct Strip
{
    // Declared before the view, which is built on it and so must be destroyed first.
    NoImages images;
    FilmstripView view{images, nullptr};
    std::vector<QString> navigations;

    explicit Strip(int frames, std::optional<QString> preview = std::nullopt)
        : snapshot(gridtest::snapshotOf(frames))
    {
        view.navigate = [this](const QString &id) { navigations.push_back(id); };
        view.resize(600, view.height());
        view.show();
        view.update(snapshot, preview);
    }

    void click(QPoint at, QPoint release)
    {
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, release);
    }

    model::LibrarySnapshot snapshot;
};

double centredOffset(int index, double visibleWidth, double stripWidth)
{
    // Item 50 in a 600 point view: 2 + 6800 + 64 - 300 = 6566. The inner max keeps the upper limit
    // at 0 when the strip is narrower than the view.
    return std::min(std::max(2 + 136.0 * index + 64 - visibleWidth / 2, 0.0), std::max(stripWidth - visibleWidth, 0.0));
}

TEST(FilmstripViewTest, emptyStripIsZeroWide)
{
    Strip strip(0);
    EXPECT_EQ(strip.view.layout().width(), 0);
    strip.click({30, 40}, {30, 40});
    EXPECT_TRUE(strip.navigations.empty());
}

TEST(FilmstripViewTest, clicksOnItemsNavigate)
{
    Strip strip(10);
    ASSERT_EQ(strip.view.viewport()->width(), 600);
    strip.click({200, 40}, {202, 41}); // item 1 spans 138…266
    strip.click({134, 40}, {134, 40}); // the gap
    strip.click({200, 3}, {200, 3});   // above the items
    strip.click({200, 40}, {204, 40}); // moved 4 points
    // Only the first click counts: its release is 2 points across and 1 down from the press, still
    // near enough.
    EXPECT_EQ(strip.navigations, std::vector<QString>{"f1"});
}

TEST(FilmstripViewTest, previewIsCentredWithinTheEnds)
{
    Strip strip(100, QString("f50"));
    const double width = strip.view.layout().width();
    EXPECT_EQ(strip.view.offset(), centredOffset(50, 600, width));
    strip.view.update(strip.snapshot, QString("f0"));
    EXPECT_EQ(strip.view.offset(), 0);
    strip.view.update(strip.snapshot, QString("f99"));
    EXPECT_EQ(strip.view.offset(), width - 600);
    EXPECT_EQ(strip.view.reloads(), 1); // a new preview moves the mark only

    // An id without an item leaves the offset where the last preview put it.
    strip.view.update(strip.snapshot, QString("not-in-the-order"));
    EXPECT_EQ(strip.view.offset(), width - 600);

    strip.view.update(strip.snapshot, QString("f50"));
    strip.view.resize(800, strip.view.height()); // a new width re-centres
    EXPECT_EQ(strip.view.offset(), centredOffset(50, 800, width));

    // Three items end at 2 + 2 × 136 + 128 = 402, inside the 600 points, so there is nothing to
    // scroll.
    Strip narrow(3, QString("f2"));
    EXPECT_EQ(narrow.view.offset(), 0);
}

TEST(FilmstripViewTest, hundredThousandFramesPaintOnlyWhatIsInView)
{
    Strip strip(100000, QString("f99999"));
    EXPECT_EQ(strip.view.layout().rects().size(), 100000u);
    EXPECT_EQ(strip.view.offset(), strip.view.layout().width() - 600);
    strip.view.grab();
    EXPECT_GT(strip.view.liveCellCount(), 0);
    // A 600 point window can touch at most six items, since (600 + 128) / 136 is about 5.4.
    EXPECT_LE(strip.view.liveCellCount(), 6);
    // The middle of the last item, which ends 2 points before the right edge once scrolled to the
    // end.
    strip.click({598 - 64, 40}, {598 - 64, 40});
    EXPECT_EQ(strip.navigations, std::vector<QString>{"f99999"});
}

} // namespace
