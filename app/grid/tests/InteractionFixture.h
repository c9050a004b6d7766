/*
 * Builds a real library session with its grid laid out, for tests that act on it through the
 * interaction. start() makes the session, connects the fake scroll host, the tile host and the
 * coordinator, passes on the actions and waits for the first layout; after that, rectangles can be
 * read. A test that changes frames calls publish() again, and one that edits the actions calls
 * setActions(). The scroll host is shared, so its offset affects both the layout side and the
 * coordinate conversions.
 */
#pragma once

#include "GridFixtures.h"

#include "app/grid/GridCoordinator.h"
#include "app/grid/GridInteraction.h"
#include "app/grid/LibrarySessionGrid.h"
#include "app/library/tests/SessionFixture.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace gridtest {

// The window sits 50 points below the screen's top edge of the scroll view;
// the viewer's space is the scroll view's.
class TileHost : public grid::GridInteractionHost
{
public:
    // Null until start() sets it. The two conversions below dereference it, so they must not run
    // earlier.
    const FakeHost *scroll = nullptr;
    std::vector<grid::GridTileState> tiles;
    std::vector<grid::GridHeaderState> headers;
    // The latest hidden flag and alpha for each id; a later call overwrites the earlier one.
    std::map<QString, std::pair<bool, double>> handoff;
    int focusRequests = 0;
    bool sheet = false;

    std::vector<grid::GridTileState> visibleTiles() const override { return tiles; }
    std::vector<grid::GridHeaderState> visibleHeaders() const override { return headers; }
    // With an offset of 30, a document y of 100 becomes 120 here and 70 in the preview's space.
    QRectF documentToWindow(const QRectF &rect) const override { return rect.translated(0, 50 - scroll->top); }
    QRectF documentToPreview(const QRectF &rect) const override { return rect.translated(0, -scroll->top); }
    void setHandoffHidden(const QString &id, bool hidden, double alpha) override { handoff[id] = {hidden, alpha}; }
    void focusGrid() override { ++focusRequests; }
    bool sheetAttached() const override { return sheet; }
};

// A real library session over `count` frames of one or more sources, its grid
// laid out at 800 points, and the interaction over both.
class InteractionFixture : public testing::Test
{
protected:
    librarytest::SessionFixture sessions;
    // Points to the session that sessions returns by reference; the fixture does not delete it.
    library::LibrarySession *session = nullptr;
    std::unique_ptr<grid::LibrarySessionGrid> adapter;
    platform::ManualClock clock;
    FakeHost scroll;
    TileHost tiles;
    grid::GridCoordinator coordinator{clock};
    grid::GridInteraction interaction{coordinator, tiles};
    grid::GridInput input;
    grid::GridInteractionInput actions;
    std::vector<std::pair<std::optional<QImage>, QRectF>> opened;
    // The answer that onOpen gives. A test sets it to false to play a viewer that declines.
    bool viewerTakes = true;

    static library::FrameList library(int first, int second = 0)
    {
        library::FrameList list;
        // library(2, 1) gives f00 and f01 from source a and f02 from source b. Zero padding keeps
        // text order equal to number order up to f99.
        for (int i = 0; i < first + second; ++i)
            list.append(librarytest::frame(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')), i,
                                           i < first ? QStringLiteral("a") : QStringLiteral("b")));
        return list;
    }

    void start(library::FrameList frames = library(60))
    {
        clock.advance(std::chrono::seconds(1000));
        session = &sessions.make(false, std::move(frames));
        adapter = std::make_unique<grid::LibrarySessionGrid>(*session);
        scroll.coordinator = &coordinator;
        tiles.scroll = &scroll;
        // The host and the coordinator must know each other before the first publish() asks for a
        // layout.
        coordinator.install(&scroll);
        input.session = adapter.get();
        actions.session = session;
        actions.onOpen = [this](const std::optional<QImage> &image, const QRectF &rect) {
            opened.emplace_back(image, rect);
            return viewerTakes;
        };
        interaction.setInput(actions);
        publish();
    }

    void publish()
    {
        // Read before the update, so that a layout published during the call itself is counted
        // too.
        const int before = coordinator.publishCount();
        coordinator.update(input);
        // qWaitFor keeps the event loop running while it waits. Its limit is 20 seconds of real
        // time, independent of the manual clock.
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.publishCount() > before; }, 20'000));
    }

    void setActions() { interaction.setInput(actions); }

    void TearDown() override
    {
        // Stops the coordinator first, then lets events already queued run while the members still
        // exist. The second pass picks up what the first one posted.
        coordinator.stop();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QString id(int i) const { return QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')); }
    // Needs a published layout that contains the id, as both results are dereferenced unchecked.
    QRectF rect(const QString &frameID) const { return *coordinator.layouts().current()->rect(frameID); }
    QRectF rect(int i) const { return rect(id(i)); }
};

} // namespace gridtest
