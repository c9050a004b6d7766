/*
 * Lays out attachment tiles, the attach button and the limits label in a grid whose height depends
 * on its width. setState matches the given attachments to the existing tiles, updates the button
 * and then places the cells again. columnCount and gridHeight serve both the size hints and
 * placeCells, so the height asked for and the height used follow the same rules.
 */
#include "app/feedback/ui/FeedbackComposerAttachments.h"

#include "app/feedback/ui/FeedbackAttachmentTile.h"
#include "app/feedback/ui/FeedbackSymbols.h"
#include "app/ui-kit/DesktopAppearance.h"

#include <QLabel>
#include <QResizeEvent>

#include <algorithm>
#include <numeric>

namespace feedback::ui {

namespace {

constexpr int limitsSpacing = 8;

} // namespace

FeedbackComposerAttachments::FeedbackComposerAttachments(bool reducedMotion, QWidget *parent)
    : QWidget(parent)
    , m_grid(new QWidget(this))
    , m_attach(new FeedbackAttachButton(m_grid))
    , m_limits(new QLabel(QStringLiteral("5 files · 80 MB total"), this))
    , m_reducedMotion(reducedMotion)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Lets a parent layout ask heightForWidth, since a narrower form needs more rows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_limits->setFont(feedbackFont(captionPoints));
    m_limits->setForegroundRole(QPalette::PlaceholderText);
    m_limits->setTextFormat(Qt::PlainText);
    connect(m_attach, &QAbstractButton::clicked, this, &FeedbackComposerAttachments::chooseFiles);
}

bool FeedbackComposerAttachments::animates() const
{
    return !m_reducedMotion && !kit::DesktopAppearance::shared().reduceMotion();
}

void FeedbackComposerAttachments::setState(const State &state)
{
    // Tiles are kept by attachment: a tile that stays keeps its thumbnail.
    QList<FeedbackAttachmentTile *> tiles;
    QList<FeedbackAttachmentTile *> old = m_tiles;
    for (const FeedbackAttachment &attachment : state.attachments) {
        const auto found = std::find_if(old.begin(), old.end(), [&](FeedbackAttachmentTile *tile) {
            return tile->attachment().id == attachment.id;
        });
        if (found != old.end()) {
            tiles << *found;
            // Matched tiles leave `old`, so what remains after the loop is exactly the tiles to
            // delete. Matching is by id alone: a kept tile also keeps its first copy of the
            // attachment.
            old.erase(found);
            continue;
        }
        // m_populated is still false on the first call, so attachments present from the start
        // appear without the transition.
        auto *tile = new FeedbackAttachmentTile(attachment, m_populated && animates(), m_grid);
        connect(tile, &FeedbackAttachmentTile::removeRequested, this, &FeedbackComposerAttachments::removeAttachment);
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
        tiles << tile;
    }
    // A tile that leaves cancels its thumbnail; a late result is never stored.
    qDeleteAll(old);
    m_tiles = tiles;
    m_populated = true;

    const std::int64_t total = std::accumulate(state.attachments.begin(), state.attachments.end(), std::int64_t(0),
                                               [](std::int64_t sum, const FeedbackAttachment &attachment) {
                                                   return sum + attachment.data.size();
                                               });
    // At the file limit the button is hidden and gives up its cell; at the byte limit it is only
    // disabled and keeps it.
    m_attach->setVisible(state.attachments.size() < maxAttachments);
    m_attach->setEnabled(total < maxAttachmentBytes);
    m_attach->setReading(state.isReadingAttachments);
    // Disabling the grid disables the remove buttons and the attach button with it. When the grid
    // is enabled again, a button disabled above for the byte limit stays disabled.
    m_grid->setEnabled(!state.isSending && !state.isReadingAttachments);
    updateGeometry();
    // Called directly because a layout that keeps the same size sends no resize event, though the
    // cells may have changed.
    placeCells();
}

int FeedbackComposerAttachments::columnCount(int width)
{
    // n columns need n widths and n - 1 gaps; adding one gap to the width makes this a plain
    // division. Very narrow widths still get one column.
    return std::max(1, (width + spacing) / (minimumColumnWidth + spacing));
}

int FeedbackComposerAttachments::gridHeight(int width) const
{
    // Before the first setState the attach button is counted whatever its visibility, so early
    // size hints include its row.
    const qsizetype cells = m_tiles.size() + (m_attach->isVisibleTo(this) || !m_populated ? 1 : 0);
    const int columns = columnCount(width);
    // Rounds up: 4 cells in 3 columns give (4 + 2) / 3 = 2 rows.
    const qsizetype rows = (cells + columns - 1) / columns;
    return rows == 0 ? 0 : int(rows) * FeedbackAttachmentTile::height + int(rows - 1) * spacing;
}

int FeedbackComposerAttachments::heightForWidth(int width) const
{
    return gridHeight(width) + limitsSpacing + m_limits->sizeHint().height();
}

QSize FeedbackComposerAttachments::sizeHint() const
{
    // The form's content width until laid out.
    constexpr int formContentWidth = 472;
    const int width = this->width() > 0 ? this->width() : formContentWidth;
    return {minimumColumnWidth, heightForWidth(width)};
}

void FeedbackComposerAttachments::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCells();
}

void FeedbackComposerAttachments::placeCells()
{
    const int width = this->width();
    const int columns = columnCount(width);
    // The columns share the width left after the gaps. At the maximum, spare room stays on the
    // right; a width below the minimum leaves one column that runs past the edge.
    const int column = std::clamp((width - (columns - 1) * spacing) / columns, minimumColumnWidth, maximumColumnWidth);
    QList<QWidget *> cells(m_tiles.begin(), m_tiles.end());
    if (m_attach->isVisibleTo(this))
        cells << m_attach;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        // Fills row by row with the attach button last: in 3 columns, index 4 goes to row 1,
        // column 1.
        const int row = int(i) / columns;
        const int col = int(i) % columns;
        cells[i]->setGeometry(col * (column + spacing), row * (FeedbackAttachmentTile::height + spacing), column,
                              FeedbackAttachmentTile::height);
    }
    const int grid = gridHeight(width);
    m_grid->setGeometry(0, 0, width, grid);
    m_limits->setGeometry(0, grid + limitsSpacing, width, m_limits->sizeHint().height());
}

} // namespace feedback::ui
