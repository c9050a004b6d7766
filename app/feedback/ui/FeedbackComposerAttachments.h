#pragma once

#include "app/feedback/FeedbackDraft.h"

#include <QList>
#include <QUuid>
#include <QWidget>

class QLabel;

namespace feedback::ui {

class FeedbackAttachButton;
class FeedbackAttachmentTile;

// The form's attachments: a grid of tiles, one per attachment in the draft's
// order, then the Attach tile while fewer than five are attached, and the
// limits line under it. Tiles keep their thumbnails while their attachment
// stays; the grid is disabled while sending or reading files.
class FeedbackComposerAttachments : public QWidget
{
    Q_OBJECT

public:
    struct State
    {
        std::vector<FeedbackAttachment> attachments;
        bool isSending = false;
        bool isReadingAttachments = false;
    };

    static constexpr int minimumColumnWidth = 76;
    static constexpr int maximumColumnWidth = 84;
    static constexpr int spacing = 10;

    explicit FeedbackComposerAttachments(bool reducedMotion, QWidget *parent = nullptr);

    void setState(const State &state);
    void setReducedMotion(bool reducedMotion) { m_reducedMotion = reducedMotion; }

    QList<FeedbackAttachmentTile *> tiles() const { return m_tiles; }
    FeedbackAttachButton *attachButton() const { return m_attach; }
    QWidget *grid() const { return m_grid; }
    QLabel *limitsLine() const { return m_limits; }

    // Columns of at least 76 and at most 84 wide with 10 between, for a width.
    static int columnCount(int width);

    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void chooseFiles();
    void removeAttachment(const QUuid &id);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int gridHeight(int width) const;
    void placeCells();
    bool animates() const;

    QWidget *m_grid;
    FeedbackAttachButton *m_attach;
    QLabel *m_limits;
    QList<FeedbackAttachmentTile *> m_tiles;
    bool m_reducedMotion;
    bool m_populated = false;
};

} // namespace feedback::ui
