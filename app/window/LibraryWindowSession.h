#pragma once

#include "app/window/WindowSession.h"

#include <QHash>
#include <QMetaObject>

#include <functional>

namespace library {
class LibrarySession;
}

namespace window {

// The library session as a window sees it.
class LibraryWindowSession final : public WindowSession
{
public:
    // The frame action policy may be supplied by the frame actions' own rules;
    // without it the session's state answers them the same way: the ids all
    // name frames, the shown folder is neither failed nor unavailable, nothing
    // is being written, and every frame is readable (a sample frame may go to
    // the Trash but never into a new folder).
    struct Policy
    {
        std::function<bool(const IdSet &)> canTrash;
        std::function<bool(const IdSet &)> canAddFolder;
    };

    explicit LibraryWindowSession(library::LibrarySession &session, Policy policy = {});
    ~LibraryWindowSession() override;

    library::LibrarySession &session() const { return m_session; }

    bool showDeleteConfirmation() const override;
    bool showFolderPicker() const override;
    std::optional<QString> comparisonCaptureID() const override;
    std::optional<QString> notice() const override;
    void setNotice(const std::optional<QString> &notice) override;
    std::optional<QString> previewID() const override;
    std::optional<QString> focusedID() const override;
    std::optional<model::LibraryFolder> currentFolder() const override;
    model::LibraryFilters filters() const override;
    std::optional<model::FrameItem> shownFrame(const QString &id) const override;
    IdSet actionIDs() const override;
    FrameList actionFrames() override;
    FolderList folders() const override;
    ActionFramesSummary actionFramesSummary() override;
    bool canFavoriteSelection() override;
    bool restoringConnections() const override;
    bool hasActiveWrites() const override;
    FrameList sourceFrames(const IdSet &ids) const override;
    FrameList relatedCopies(const QString &captureID) override;
    bool canReadOriginal(const model::FrameItem &frame) const override;
    bool canMove(const IdSet &ids, const QString &folderID) const override;
    bool canTrash(const IdSet &ids) override;
    bool canAddFolder(const IdSet &ids) override;
    double imageZoom() const override;
    void setImageZoom(double zoom) override;
    double fittedImageScale() const override;
    void requestFit() override;
    void favorite(const IdSet &ids, platform::UndoManager *undoManager) override;
    void openSource(const model::FrameItem &frame) override;
    void compareCopies(const model::FrameItem &frame) override;
    void requestDelete() override;
    void addFolder() override;
    void refreshFolder(const QString &id) override;
    void reconnectFolder(const QString &id) override;
    void removeFolder(const QString &id) override;
    void changeFavoritesFilter(bool on) override;
    void clearFilters() override;
    void copyFrames() override;
    void selectAllFrames() override;
    void clearSelection() override;
    bool hasUsageRecorder() const override;
    std::optional<library::UsageOperation> beginUsageOperation() override;

private:
    // Both rules of the policy: false for an empty set, an id without a
    // frame, a blocked folder, active writes or an unreadable frame.
    bool framesUsable(const IdSet &ids, bool samplesAllowed);

    library::LibrarySession &m_session;
    Policy m_policy;

    // The last summary with what it was gathered from. The library hands out
    // its kept lists (the ordered selection, the folders, the selected ids)
    // as shared copies and builds new ones when they change, so holding them
    // here and comparing their data tells whether the answer still holds.
    struct KeptSummary
    {
        FrameList frames;
        IdSet ids;
        FolderList folders;
        bool restoring = false;
        ActionFramesSummary summary;
    };
    std::optional<KeptSummary> m_kept;
};

} // namespace window
