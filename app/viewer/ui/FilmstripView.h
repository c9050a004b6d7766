#pragma once

#include "app/grid/GridThumbnailBinding.h"
#include "app/grid/ui/NativeGridTile.h"
#include "app/model/LibraryRecords.h"
#include "app/model/LibrarySnapshot.h"
#include "app/viewer/FilmstripLayout.h"

#include <QAbstractScrollArea>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace viewer::ui {

// The viewer's strip of thumbnails in navigation order: a horizontal scroll
// area that paints only the items in view (a strip of 100,000 frames is far
// wider than any widget may be), marks the previewed frame, keeps it centred
// and navigates to a clicked frame. It takes no keyboard focus.
class FilmstripView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr double clickTolerance = 4;

    FilmstripView(grid::GridImageSource &source, std::shared_ptr<grid::GridThumbnailStore> store,
                  QWidget *parent = nullptr);
    ~FilmstripView() override;

    std::function<void(const QString &)> navigate;
    std::function<bool(const model::FrameItem &)> canReadOriginal;
    bool showTimecodes = true;

    // Reloads the items only when the snapshot's geometry revision changed; a
    // new preview only moves the mark and reveals it.
    void update(const model::LibrarySnapshot &snapshot, const std::optional<QString> &previewID);
    // Cancels the thumbnails of the cells in view.
    void stop();

    const FilmstripLayout &layout() const { return m_layout; }
    const std::optional<QString> &selectedID() const { return m_selectedID; }
    double offset() const;
    qsizetype liveCellCount() const { return qsizetype(m_cells.size()); }
    int reloads() const { return m_reloads; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Cell
    {
        grid::ui::NativeGridTile tile;
        std::unique_ptr<grid::GridThumbnailBinding> binding;
    };

    void updateRange();
    void revealSelectionIfNeeded();
    Cell &cell(std::size_t index);
    void dropCellsOutside(std::size_t first, std::size_t last);

    grid::GridImageSource &m_source;
    std::shared_ptr<grid::GridThumbnailStore> m_store;
    FilmstripLayout m_layout;
    model::FrameSequence m_frames;
    model::LibrarySnapshot m_snapshot; // the latest, for the cells' details
    std::optional<std::int64_t> m_revision;
    std::optional<QString> m_selectedID;
    std::optional<qsizetype> m_selectedPosition;
    bool m_selectionRevealPending = false;
    std::map<std::size_t, Cell> m_cells;
    std::optional<QPointF> m_down;
    int m_reloads = 0;
};

} // namespace viewer::ui
