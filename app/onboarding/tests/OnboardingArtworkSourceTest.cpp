/*
 * Drives an artwork source with a real renderer and checks which picture it shows and when:
 * placeholder, stored image or rendering. The tests write a PNG into a temporary directory, give
 * the renderer a lookup that returns its path, set a display scale and let the event loop run,
 * because results arrive through it. Results that have become outdated and a file that does not
 * exist are covered too.
 */
#include "app/onboarding/OnboardingArtworkPlaceholder.h"
#include "app/onboarding/OnboardingArtworkSource.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {

// The size differs from all the sizes requested below, so a test can tell the stored image from a
// rendering by its size alone.
QImage sourceArtwork()
{
    QImage image(600, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(240, 230, 200));
    QPainter painter(&image);
    painter.fillRect(0, 200, 600, 100, QColor(30, 60, 160));
    painter.fillRect(100, 0, 40, 300, QColor(200, 30, 30));
    return image;
}

// Lets every job the renderer holds finish and their results arrive here.
void settle(onboarding::OnboardingArtworkRenderer &renderer)
{
    renderer.cachedRequests().waitForFinished();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

TEST(OnboardingArtworkSource, ShowsTheRenderingForTheCurrentScaleAndTheStoredImageMeanwhile)
{
    testsupport::TemporaryDirectory directory;
    const QString path = directory.filePath(QStringLiteral("art.png"));
    ASSERT_TRUE(sourceArtwork().save(path));
    // The lookup captures the path by reference, so the path and the directory have to be declared
    // before the renderer and outlive it.
    onboarding::OnboardingArtworkRenderer renderer([&](onboarding::OnboardingResource) { return std::optional(path); });
    onboarding::OnboardingArtworkSource source(onboarding::OnboardingResource::welcome, renderer);
    QSignalSpy changes(&source, &onboarding::OnboardingArtworkSource::imageChanged);

    source.setDisplayScale(1);
    // No event has been processed since the request, so no result can have arrived yet.
    EXPECT_EQ(source.image(), onboarding::artworkPlaceholderImage({560, 249}, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.showsRendering(); }));
    EXPECT_EQ(source.image().size(), QSize(560, 249));
    EXPECT_EQ(source.image().devicePixelRatio(), 1.0);

    // Another screen: the stored image until the rendering for scale 2 comes.
    source.setDisplayScale(2);
    EXPECT_FALSE(source.showsRendering());
    EXPECT_EQ(source.image().size(), QSize(600, 300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.showsRendering(); }));
    EXPECT_EQ(source.image().size(), QSize(1120, 498));
    EXPECT_EQ(source.image().devicePixelRatio(), 2.0);
    // At least the rendering for scale 1, the return to the stored image and the rendering for
    // scale 2.
    EXPECT_GE(changes.count(), 3);

    // The same request again asks for nothing and changes nothing.
    changes.clear();
    source.setDisplayScale(2.0);
    settle(renderer);
    EXPECT_TRUE(changes.isEmpty());
}

TEST(OnboardingArtworkSource, ResultsForAnEarlierScaleOrAGoneSourceAreDropped)
{
    testsupport::TemporaryDirectory directory;
    const QString path = directory.filePath(QStringLiteral("art.png"));
    ASSERT_TRUE(sourceArtwork().save(path));
    onboarding::OnboardingArtworkRenderer renderer([&](onboarding::OnboardingResource) { return std::optional(path); });
    onboarding::OnboardingArtworkSource source(onboarding::OnboardingResource::welcome, renderer);
    QList<QSize> shown;
    QObject::connect(&source, &onboarding::OnboardingArtworkSource::imageChanged,
                     [&] { shown.append(source.image().size()); });

    // Both requests are queued before either result can arrive here.
    source.setDisplayScale(3);
    source.setDisplayScale(1);
    settle(renderer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.showsRendering(); }));
    // A late result for scale 3 would arrive here and its size, 3 times 560 by 249, would be
    // recorded.
    settle(renderer);
    EXPECT_EQ(source.image().size(), QSize(560, 249));
    EXPECT_FALSE(shown.contains(QSize(1680, 747)));

    {
        onboarding::OnboardingArtworkSource gone(onboarding::OnboardingResource::welcome, renderer);
        gone.setDisplayScale(2);
    }
    // The request of the destroyed source finishes here; the test passes if delivering its result
    // touches nothing that is gone.
    settle(renderer);
}

TEST(OnboardingArtworkSource, MissingArtworkKeepsThePlaceholder)
{
    testsupport::TemporaryDirectory directory;
    onboarding::OnboardingArtworkRenderer renderer(
        [&](onboarding::OnboardingResource) { return std::optional(directory.filePath(QStringLiteral("none.png"))); });
    onboarding::OnboardingArtworkSource source(onboarding::OnboardingResource::welcome, renderer);
    source.setDisplayScale(2);
    settle(renderer);
    EXPECT_FALSE(source.showsRendering());
    // Neither the stored image nor a rendering can be had, so the placeholder stays, in the size
    // for scale 2.
    EXPECT_EQ(source.image(), onboarding::artworkPlaceholderImage({1120, 498}, 2));
}

} // namespace
