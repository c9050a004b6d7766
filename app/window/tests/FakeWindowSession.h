/*
 * An in-memory window session for tests, with helpers that build frames and folders. A test fills
 * the public fields, runs the code under test, then reads the fields again or compares the call
 * log. Queries answer straight from the fields, and most operations only append a line to the log.
 * The exceptions that also change a field are the notice, the zoom and the favorites filter, so
 * later queries see their new values. Ids are sorted before they are listed or logged, because a
 * QSet has no fixed order.
 */
#pragma once

#include "app/window/WindowSession.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace windowtests {

using window::FolderList;
using window::FrameList;
using window::IdSet;

// A library as the window sees it: plain fields for every answer and a log
// of the operations called.
class FakeWindowSession : public window::WindowSession
{
public:
    // State the rules read.
    bool deleteConfirmation = false;
    bool folderPicker = false;
    std::optional<QString> comparison;
    std::optional<QString> noticeText;
    std::optional<QString> preview;
    std::optional<QString> focused;
    std::optional<model::LibraryFolder> current;
    model::LibraryFilters filterValues;
    // The snapshot's frames by id.
    QHash<QString, model::FrameItem> shown;
    // Ids may be listed here without an entry in shown: actionFrames() leaves them out, while
    // actionIDs(), canTrash() and the log still count them.
    IdSet action;
    FolderList folderList;
    bool favoriteAllowed = true;
    bool restoring = false;
    bool activeWrites = false;
    // Frame ids whose original can not be read.
    IdSet unreadable;
    // Folder ids that canMove accepts.
    IdSet movable;
    bool trashAllowed = true;
    bool addFolderAllowed = false;
    // Keyed by capture id; an id without an entry yields an empty list.
    QHash<QString, FrameList> copies;
    double zoom = 0;
    double fitted = 1.0;
    bool usageRecorder = true;

    // What was called, one line each ("openSource f1", "setImageZoom 1.25").
    QStringList calls;
    // Counted apart from calls, so takeCalls() does not reset it.
    int fitRequests = 0;
    int usageOperations = 0;

    bool showDeleteConfirmation() const override { return deleteConfirmation; }
    bool showFolderPicker() const override { return folderPicker; }
    std::optional<QString> comparisonCaptureID() const override { return comparison; }
    std::optional<QString> notice() const override { return noticeText; }
    // Not logged; a test reads noticeText, where an empty optional means that the notice was
    // cleared.
    void setNotice(const std::optional<QString> &notice) override { noticeText = notice; }
    std::optional<QString> previewID() const override { return preview; }
    std::optional<QString> focusedID() const override { return focused; }
    std::optional<model::LibraryFolder> currentFolder() const override { return current; }
    model::LibraryFilters filters() const override { return filterValues; }
    std::optional<model::FrameItem> shownFrame(const QString &id) const override
    {
        const auto found = shown.constFind(id);
        // Returns a copy of the frame, so the result stays valid when the test changes the hash
        // afterwards.
        return found == shown.constEnd() ? std::nullopt : std::optional(*found);
    }
    IdSet actionIDs() const override { return action; }
    FrameList actionFrames() override
    {
        FrameList frames;
        // The frames follow the sorted ids, not the order in which the test inserted them.
        for (const QString &id : sortedAction())
            if (shown.contains(id))
                frames.append(shown.value(id));
        return frames;
    }
    FolderList folders() const override { return folderList; }
    bool canFavoriteSelection() override { return favoriteAllowed; }
    bool restoringConnections() const override { return restoring; }
    bool hasActiveWrites() const override { return activeWrites; }
    // One frame per distinct playback URL, in id order.
    FrameList sourceFrames(const IdSet &ids) const override
    {
        FrameList frames;
        QSet<QString> seen;
        // The order decides which frame stands for a shared URL: if a and b play the same one, a
        // is returned and b is dropped.
        QStringList sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        for (const QString &id : sorted) {
            const auto frame = shownFrame(id);
            if (!frame)
                continue;
            // Frames that are not shown or have no playback URL are passed over, so the result can
            // be empty for a non-empty set of ids.
            const auto url = frame->sourcePlaybackURL();
            if (!url || seen.contains(url->text()))
                continue;
            seen.insert(url->text());
            frames.append(*frame);
        }
        return frames;
    }
    FrameList relatedCopies(const QString &captureID) override { return copies.value(captureID); }
    bool canReadOriginal(const model::FrameItem &frame) const override { return !unreadable.contains(frame.id); }
    bool canMove(const IdSet &ids, const QString &folderID) const override
    {
        // Only the folder decides; the ids matter just by being there, so one answer holds for
        // every selection.
        return !ids.isEmpty() && movable.contains(folderID);
    }
    bool canTrash(const IdSet &ids) override { return trashAllowed && !ids.isEmpty(); }
    bool canAddFolder(const IdSet &ids) override { return addFolderAllowed && !ids.isEmpty(); }
    double imageZoom() const override { return zoom; }
    void setImageZoom(double value) override
    {
        // Stored as well as logged, so a second zoom step starts from the result of the first.
        zoom = value;
        calls.append(QStringLiteral("setImageZoom %1").arg(value));
    }
    double fittedImageScale() const override { return fitted; }
    // Leaves zoom as it is; a test that needs the fitted state afterwards sets zoom to 0 itself.
    void requestFit() override { ++fitRequests; }

    void favorite(const IdSet &ids, platform::UndoManager *) override { calls.append("favorite " + joined(ids)); }
    void openSource(const model::FrameItem &frame) override { calls.append("openSource " + frame.id); }
    void compareCopies(const model::FrameItem &frame) override { calls.append("compareCopies " + frame.id); }
    // The request carries no ids, so the log names the action set as it is at the time of the
    // call.
    void requestDelete() override { calls.append("requestDelete " + joined(action)); }
    void addFolder() override { calls.append("addFolder"); }
    void refreshFolder(const QString &id) override { calls.append("refreshFolder " + id); }
    void reconnectFolder(const QString &id) override { calls.append("reconnectFolder " + id); }
    void removeFolder(const QString &id) override { calls.append("removeFolder " + id); }
    void changeFavoritesFilter(bool on) override
    {
        // Updates the filter that filters() returns, so a command that toggles it sees the new
        // state on its next run. clearFilters() below changes no field.
        filterValues.favoritesOnly = on;
        calls.append(QStringLiteral("changeFavoritesFilter %1").arg(on));
    }
    void clearFilters() override { calls.append("clearFilters"); }
    void copyFrames() override { calls.append("copyFrames"); }
    void selectAllFrames() override { calls.append("selectAllFrames"); }
    void clearSelection() override { calls.append("clearSelection"); }
    bool hasUsageRecorder() const override { return usageRecorder; }
    std::optional<library::UsageOperation> beginUsageOperation() override
    {
        // Counts each operation begun and gives it a fresh id. It does not look at usageRecorder,
        // so a test can tell whether the caller asked hasUsageRecorder() first.
        ++usageOperations;
        return library::UsageOperation{QUuid::createUuid()};
    }

    // Hands over the log and leaves it empty, so the next check sees only the calls made since
    // this one.
    QStringList takeCalls() { return std::exchange(calls, {}); }

    // Gives a set one fixed spelling for the log: f2 and f1 become "f1,f2". The order is by text,
    // so f10 comes before f2.
    static QString joined(const IdSet &ids)
    {
        QStringList sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted.join(u',');
    }

private:
    QStringList sortedAction() const
    {
        QStringList sorted(action.begin(), action.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
};

// Builds a frame whose title and file name come from its id: f1 gets /library/f1.png. No file is
// created, and the session knows the frame only once the test puts it into shown.
inline model::FrameItem frame(const QString &id, const QString &source = {}, bool sample = false)
{
    model::FrameItem item;
    item.id = id;
    item.title = id;
    item.folderID = QStringLiteral("f");
    item.url = model::Url::fromLocalFile("/library/" + id + ".png");
    // Without a source the field keeps its default, which gives a frame that has no link of its
    // own.
    if (!source.isEmpty())
        item.sourceURL = model::Url::fromString(source);
    item.isSample = sample;
    return item;
}

// Builds a folder named after its id, ready by default. Passing false for withURL leaves the
// location unset, for rules that depend on a folder having one.
inline model::LibraryFolder folder(const QString &id, model::FolderStatus status = model::FolderStatus::ready(),
                                   bool sample = false, bool withURL = true)
{
    model::LibraryFolder result;
    result.id = id;
    result.name = id;
    result.status = status;
    result.isSample = sample;
    if (withURL)
        result.url = model::Url::fromLocalFile("/library/" + id);
    return result;
}

} // namespace windowtests
