#include "app/grid/tests/GridFixtures.h"

#include "app/grid/ui/NativeGridView.h"

#include "platform/Clock.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Every thumbnail is in memory already: one solid colour per request size.
class SolidImages : public grid::GridImageSource
{
public:
    std::optional<QImage> cachedImage(const images::ImageRequest &) override { return image(); }
    QCoro::Task<std::optional<QImage>> image(images::ImageRequest, std::stop_token) override { co_return image(); }
    static QImage image()
    {
        QImage solid(32, 18, QImage::Format_RGB32);
        solid.fill(QColor(200, 30, 40));
        return solid;
    }
};

// Site icons: one solid square for every request, counted.
class SolidIcons : public grid::ui::HeaderIconSource
{
public:
    int requests = 0;
    QCoro::Task<std::optional<QImage>> icon(QList<QUrl>, std::stop_token) override
    {
        ++requests;
        QImage square(16, 16, QImage::Format_RGB32);
        square.fill(QColor(20, 160, 60));
        co_return square;
    }
};

class NativeGridViewTest : public testing::Test
{
protected:
    platform::SystemClock clock;
    gridtest::FakeSession session;
    SolidImages images;
    SolidIcons icons;
    std::unique_ptr<grid::ui::NativeGridView> view;

    void show(int frames, int perSource)
    {
        session.current = gridtest::snapshotOf(frames, {}, perSource);
        view = std::make_unique<grid::ui::NativeGridView>(clock, images, nullptr, icons);
        view->resize(800, 600);
        view->show();
        grid::GridInput input;
        input.session = &session;
        input.settings.cornerRadius = 12;
        view->setInput(input);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->coordinator().publishCount() > 0; }, 60'000));
        QCoreApplication::processEvents();
    }

    QImage shot() { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QPoint onScreen(QPointF document) const
    {
        return (document - QPointF(0, view->unobscuredViewport().top())).toPoint();
    }
};

TEST_F(NativeGridViewTest, lastOfManyFramesIsDrawnAtTheBottom)
{
    show(100'000, 100'000);
    const grid::GridGeometry &geometry = *view->coordinator().layouts().current();
    EXPECT_GT(geometry.height(), 16'777'215.0 / 4) << "far taller than a widget could be";
    view->scrollTo(geometry.height());
    QCoreApplication::processEvents();
    const QRectF last = *geometry.rect(QStringLiteral("f99999"));
    const QImage image = shot();
    const QPoint centre = onScreen(last.center());
    ASSERT_TRUE(image.rect().contains(centre));
    EXPECT_EQ(QColor(image.pixel(centre)), QColor(200, 30, 40));
    // Only the visible band and its prefetch margin have tiles.
    EXPECT_LT(view->tileCount(), 200u);
}

TEST_F(NativeGridViewTest, tilesHaveRoundedCorners)
{
    show(40, 40);
    const QRectF first = *view->coordinator().layouts().current()->rect(QStringLiteral("f0"));
    const QImage image = shot();
    const QColor background = view->palette().color(QPalette::Base);
    // Just inside the corner the background shows; a radius further in, the image.
    EXPECT_EQ(QColor(image.pixel(onScreen(first.topLeft() + QPointF(1, 1)))), background);
    EXPECT_EQ(QColor(image.pixel(onScreen(first.topLeft() + QPointF(12, 12)))), QColor(200, 30, 40));
}

TEST_F(NativeGridViewTest, restoreAndUserScrollReachTheSession)
{
    show(400, 40);
    view->verticalScrollBar()->setValue(700);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->unobscuredViewport().top(), 700);
    ASSERT_FALSE(session.offsets.empty());
    EXPECT_EQ(session.offsets.back(), 700);
}

} // namespace
