/*
 * Shared fixtures for the grid tests: sample frames and snapshots, and fakes for the two
 * interfaces the coordinator talks to. FakeSession answers from public fields that a test sets
 * directly and records the offsets and saves it receives. FakeHost plays the scroll view: it keeps
 * what the coordinator writes and reports scrolls back to it. Neither fake notifies the
 * coordinator when a test assigns a field, so the test calls update() or boundsChanged() itself.
 */
#pragma once

#include "app/grid/GridCoordinator.h"
#include "app/grid/GridFrames.h"
#include "app/grid/GridGeometry.h"
#include "app/grid/GridSession.h"

#include <QList>
#include <QSet>
#include <QUuid>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace gridtest {

struct FrameSize
{
    // Not owned. group() converts it from UTF-8 into a QString, so a string literal is enough.
    const char *id;
    double width;
    double height;
};

model::SourceGroup group(const QString &id, const std::vector<FrameSize> &frames);

// Group A (a1 … a5) and group B (b1, b2): landscape, 4:3, square, portrait, wide.
QList<model::SourceGroup> exampleGroups();
std::shared_ptr<const grid::GridFrames> exampleFrames();
// Uses a fixed spacing of 8; the ids in collapsed are group ids such as "A".
grid::GridGeometry exampleGeometry(double width, double zoom = 1, const QSet<QString> &collapsed = {});

// A library of `count` frames in sources of `perSource`, all 16:9.
model::LibrarySnapshot snapshotOf(int count, const model::LibrarySnapshot &previous = {}, int perSource = 40);

class FakeSession : public grid::GridSession
{
public:
    // snapshot() returns a reference to this member, so assigning it changes what a reference
    // taken earlier shows.
    model::LibrarySnapshot current;
    QSet<QString> collapsedIDs;
    std::optional<QString> focused;
    std::optional<QString> preview;
    QUuid restoreToken = QUuid::createUuid();
    double restoreOffset = 0;
    // Earlier than any real clock time, so a test that wants a restore to count as recent has to
    // set it.
    double restoreIssuedAt = -1e300;
    std::optional<model::FolderStatus> folderStatus;
    bool pending = false;
    bool loading = false;
    // The distinct positions in order: a repeat of the last one is skipped, so 250, 250, 300 is
    // kept as 250, 300.
    std::vector<double> offsets;
    int saves = 0;

    const model::LibrarySnapshot &snapshot() const override { return current; }
    QSet<QString> collapsed() const override { return collapsedIDs; }
    QString query() const override { return {}; }
    model::LibraryFilters filters() const override { return {}; }
    model::FrameSort sort() const override { return model::FrameSort::source; }
    std::int64_t deletionRevision() const override { return 0; }
    QSet<QString> deletedFrameIDs() const override { return {}; }
    bool isSelected(const QString &) const override { return false; }
    std::optional<QString> focusedID() const override { return focused; }
    std::optional<QString> previewID() const override { return preview; }
    std::optional<QString> previewHandoffID() const override { return std::nullopt; }
    QUuid scrollRestoreToken() const override { return restoreToken; }
    double scrollRestoreOffset() const override { return restoreOffset; }
    double scrollRestoreIssuedAt() const override { return restoreIssuedAt; }
    std::optional<model::FolderStatus> currentFolderStatus() const override { return folderStatus; }
    bool snapshotPending() const override { return pending; }
    bool framesLoading() const override { return loading; }
    void setScrollOffset(double offset) override
    {
        if (offsets.empty() || offsets.back() != offset)
            offsets.push_back(offset);
    }
    // Counts requests; nothing is stored.
    void scheduleSave() override { ++saves; }
};

// A session whose frames can be deleted: the deletion revision and the ids it removed.
class MotionSession : public FakeSession
{
public:
    // Set by the test together with the ids below; neither follows from the other.
    std::int64_t deletions = 0;
    QSet<QString> deleted;

    std::int64_t deletionRevision() const override { return deletions; }
    QSet<QString> deletedFrameIDs() const override { return deleted; }
};

// The scroll view as the coordinator sees it: 800 × 600 at the scroll offset.
class FakeHost : public grid::GridViewHost
{
public:
    // Not owned, and needed before the first scrollTo(), which calls through it without a check.
    grid::GridCoordinator *coordinator = nullptr;
    double width = 800;
    double top = 0;
    double height = 600;
    QSizeF document;
    bool hidden = false;
    // The step of the running group animation, empty when there is none. Tests call it with a
    // progress from 0 to 1.
    std::function<void(double)> tick;
    // The window and the split around the grid.
    bool liveResize = false;
    bool dragging = false;
    bool splitAnimates = false;
    // While this is empty the host offers no separate layout width.
    std::optional<double> paneWidth;

    double contentWidth() const override { return width; }
    bool inLiveResize() const override { return liveResize; }
    bool dividerDragging() const override { return dragging; }
    bool gridResizeAnimationAllowed() const override { return splitAnimates; }
    std::optional<double> gridLayoutWidth() const override { return paneWidth; }
    QRectF unobscuredViewport() const override { return QRectF(0, top, width, height); }
    void scrollTo(double y) override
    {
        top = y;
        // Reports the move within the same call. Assigning top directly does not, which lets a
        // test move the view first and choose when the coordinator hears of it.
        coordinator->boundsChanged();
    }
    QSizeF documentSize() const override { return document; }
    void setDocumentSize(QSizeF size) override { document = size; }
    void setGridHidden(bool value) override { hidden = value; }
    void layoutChanged() override {}
    // Nothing runs on its own here, so the progress stays where it is until the test calls tick.
    void startGroupAnimation(std::function<void(double)> value) override { tick = std::move(value); }
    void stopGroupAnimation() override { tick = nullptr; }
};

} // namespace gridtest
