#pragma once

#include "app/grid/GridGeometry.h"
#include "app/grid/GridHeaderMotion.h"
#include "app/grid/GridHitIndex.h"
#include "app/grid/GridTileMotion.h"
#include "app/grid/motion/MotionEngine.h"
#include "app/model/LibrarySnapshot.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace platform {
class Clock;
}

namespace grid {

class GridCoordinator;

// A visible thumbnail cell as motion and image retention see it.
struct GridVisibleItem
{
    QString frameID;
    std::shared_ptr<GridTileMotion> tile;
    // The revision of the image request the cell holds; none without a request.
    std::optional<QString> requestRevision;
};

// A visible group header.
struct GridVisibleHeader
{
    QString groupID;
    std::shared_ptr<GridHeaderMotion> header;
};

// The grid's motion controller: turns what a publish recorded into tile
// motion. A switch of destination springs the tiles seen before and after
// from their old places; growth, deletion and pane toggles glide every tile
// near the viewport in one shared 0.14 s ease, with the headers; deleted
// tiles shrink away as snapshots and new ones grow or fade in. Main thread
// only.
class GridMotion : public QObject
{
    Q_OBJECT

public:
    static constexpr double paneDuration = 0.14;
    static constexpr double removalCleanupDelay = 0.16;
    static constexpr double removalEndScale = 0.86;
    static constexpr double sameViewEntranceScale = 0.86;
    static constexpr double otherViewEntranceScale = 1.0;
    static constexpr double otherViewEntranceDeadline = 0.65;
    static constexpr double removalDepth = 0.8;
    static constexpr int originLimit = 256;
    static constexpr int removalLimit = 256;
    static constexpr qsizetype removalByteLimit = 67'108'864;
    static const QString removalKey;

    struct ReflowTile
    {
        std::shared_ptr<GridTileMotion> tile;
        QRectF rect;
        std::optional<QString> revision;
    };
    struct PendingReflow
    {
        QHash<QString, ReflowTile> tiles;
        double offset = 0;
        bool data = false;
        bool quick = false;
        GridGeometry previousGeometry;
    };
    struct PaneOrigin
    {
        QRectF rect;
        QString revision;
    };
    struct PendingInsertion
    {
        double scale = 1;
        std::optional<double> deadline;
        std::optional<double> start;
        friend bool operator==(const PendingInsertion &, const PendingInsertion &) = default;
    };

    GridMotion(GridCoordinator &coordinator, platform::Clock &clock, QObject *parent = nullptr);
    ~GridMotion() override;

    motion::MotionEngine &engine() { return m_engine; }
    const motion::MotionEngine &engine() const { return m_engine; }

    // What a publish records, before the new layout is applied.
    void dropInsertionsOutside(const GridGeometry &geometry, const QRectF &viewport);
    void clearHeaderOrigins() { m_paneHeaderOrigins.clear(); }
    void captureHeaderOrigins(const GridGeometry &previous, const QList<model::SourceGroup> &previousGroups);
    void recordReflow(const std::optional<GridGeometry> &previous, const GridGeometry &geometry, double offset,
                      bool data, bool quick);
    void clearRecordedReflow() { m_pendingReflow.reset(); }
    // Ends every visible tile's motion, entrances included.
    void stopVisibleTiles();
    // After the new layout is in place: frames new to the screen get an entrance.
    void recordInsertions(const GridGeometry &previous, const GridHitIndex &hitIndex, const GridGeometry &geometry,
                          const model::LibrarySnapshot &snapshot, bool sameDestination);

    void finishReflow();
    void stopReflow(bool preservingAppearance);
    void clearDataMotion();
    void prepareRemovals(const QSet<QString> &ids);
    void animateRemovals(double offset, double start);
    void clearRemovals();
    void animateInsertion(const GridVisibleItem &item);
    void animatePaneReveal(const GridVisibleItem &item, bool retarget);
    void animatePaneHeader(GridHeaderMotion &header, const QString &id);

    const std::optional<PendingReflow> &pendingReflow() const { return m_pendingReflow; }
    const QHash<QString, PaneOrigin> &paneReflowOrigins() const { return m_paneReflowOrigins; }
    const QHash<QString, QRectF> &paneHeaderOrigins() const { return m_paneHeaderOrigins; }
    const QHash<QString, PendingInsertion> &pendingInsertions() const { return m_pendingInsertions; }
    double paneReflowStart() const { return m_paneReflowStart; }
    // Snapshots of deleted tiles, drawn above every tile in document coordinates.
    const std::vector<std::shared_ptr<motion::Layer>> &removalLayers() const { return m_removalLayers; }
    bool removalPending() const { return m_removalPending; }

Q_SIGNALS:
    // Tiles moved under the pointer: hover follows.
    void tilesMoved();

private:
    bool recordsNothing() const;
    double viewportTop() const;
    QCoro::Task<void> releaseRemovalsLater(std::shared_ptr<std::stop_source> stop);

    GridCoordinator &m_coordinator;
    platform::Clock &m_clock;
    motion::MotionEngine m_engine;
    std::optional<PendingReflow> m_pendingReflow;
    QHash<QString, PaneOrigin> m_paneReflowOrigins;
    QHash<QString, QRectF> m_paneHeaderOrigins;
    double m_paneReflowOffset = 0;
    double m_paneReflowStart = -std::numeric_limits<double>::infinity();
    QHash<QString, PendingInsertion> m_pendingInsertions;
    std::vector<std::shared_ptr<motion::Layer>> m_removalLayers;
    std::shared_ptr<std::stop_source> m_removalRelease;
    bool m_removalPending = false;
};

} // namespace grid
