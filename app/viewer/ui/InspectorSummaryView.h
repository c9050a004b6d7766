#pragma once

#include "app/library/LibrarySession.h"
#include "app/viewer/InspectorFacts.h"
#include "app/viewer/ui/InspectorRead.h"

#include <QScrollArea>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace viewer::ui {

class InspectorHeader;
class InspectorRow;
class InspectorValue;

// The summary of a selection or of the folder view: counts, total size,
// sources, folders, the folder's creation date and location. Sizes are
// summed off the main thread, only while the column is shown, and not again
// while the files and the folder stay the same.
class InspectorSummaryView : public QScrollArea
{
    Q_OBJECT

public:
    struct Content
    {
        QString title;
        // A selection's frames, or the collection the library shows (shared, not copied).
        model::FrameSequence frames;
        std::optional<QUrl> folderURL;
        bool selection = false;
        library::FolderList folders;
    };

    InspectorSummaryView(std::function<void()> onClose, QWidget *parent = nullptr);

    void setContent(Content content);
    const Content &content() const { return m_content; }
    void setMetadataActive(bool active);
    void setReducedMotion(bool reduced);
    // Reveals the folder; absent: the file manager.
    std::function<void(const QUrl &)> revealFolder;

    // The facts shown (with the column hidden: whatever was loaded last).
    std::optional<InspectorFileSummary> shownDetails() const;
    bool reading() const { return m_read.running().has_value(); }
    QString valueOf(const QString &label) const;
    bool rowShown(const QString &label) const;
    QString headerTitle() const;
    QLabel *unavailableNote() const { return m_unavailable; }
    QPushButton *revealButton() const { return m_reveal; }

Q_SIGNALS:
    void detailsChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::optional<InspectorFileSummary::Request> currentRequest() const;
    // Whether the loaded facts answer the current request; a request read
    // from the same frames is not built again to be compared.
    bool loadedAnswersCurrent() const;
    void refresh();
    void load();
    InspectorRow *row(const QString &label) const;

    std::function<void()> m_onClose;
    Content m_content;
    bool m_active = true;
    bool m_reducedMotion = false;
    std::optional<InspectorFileSummary> m_loadedDetails;
    std::optional<InspectorFileSummary::Request> m_loadedRequest;
    model::FrameSequence m_loadedFrames;
    // The current content's request and source count, made when first needed.
    mutable std::optional<InspectorFileSummary::Request> m_request;
    mutable std::optional<qsizetype> m_sourceCount;
    InspectorRead<InspectorFileSummary::Request, InspectorFileSummary> m_read{this};

    InspectorHeader *m_header;
    InspectorValue *m_title;
    QList<InspectorRow *> m_rows;
    QLabel *m_unavailable;
    QWidget *m_location;
    QPushButton *m_reveal;
};

} // namespace viewer::ui
