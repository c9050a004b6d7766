/*
 * Declares the adapter that presents a LibrarySession through the WindowSession interface. Window
 * code calls the virtual methods, which pass the work to the session, and code that needs the full
 * library class can get it back from the adapter. The adapter neither owns nor copies the session.
 */
#pragma once

#include "app/window/WindowSession.h"

namespace library {
// This header uses the session only by reference, so a forward declaration is enough here.
class LibrarySession;
}

namespace window {

// The library session as a window sees it.
class LibraryWindowSession final : public WindowSession
{
public:
    // The caller keeps ownership of the session; explicit stops one from turning into an adapter
    // unnoticed.
    explicit LibraryWindowSession(library::LibrarySession &session);
    ~LibraryWindowSession() override;

    // Gives a mutable session even from a const adapter, since constness does not extend through
    // the reference member.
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
    // Not const, unlike actionIDs, so it can not be called through a const adapter.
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
    // Must stay valid for the adapter's whole life. Being a reference, it can not be rebound,
    // which also rules out assigning one adapter to another.
    library::LibrarySession &m_session;
};

} // namespace window
