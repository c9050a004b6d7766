/*
 * Answers what the menus may offer for a set of ids and words the trash action. Ids are resolved
 * to frames through the session, and the wording functions then work on the frame list alone. The
 * wording turns on whether every frame is a sample: samples are removed, original files go to the
 * Trash, and a mixed set takes the Trash wording. No state is kept here.
 */
#include "app/viewer/FrameMenuPolicy.h"

#include "platform/MainThread.h"

#include <algorithm>

namespace viewer::FrameMenuPolicy {

namespace {

bool allSamples(const library::FrameList &frames)
{
    // all_of is true for an empty list, so the first test keeps an empty list from getting the
    // sample wording.
    return !frames.isEmpty() && std::ranges::all_of(frames, &model::FrameItem::isSample);
}

} // namespace

library::FrameList framesOf(const library::IdSet &ids, const library::LibrarySession &session)
{
    if (ids.isEmpty())
        return {};
    return session.framesWithIDs(ids);
}

bool shownFolderBlocked(const library::LibrarySession &session)
{
    const auto folder = session.currentFolder();
    using Kind = model::FolderStatus::Kind;
    return folder && (folder->status.kind == Kind::failed || folder->status.kind == Kind::unavailable);
}

Selection select(const library::IdSet &ids, const library::LibrarySession &session)
{
    Selection selection;
    selection.frames = framesOf(ids, session);
    // An id without a frame makes the sizes differ: three ids with two frames are incomplete. An
    // empty set would pass as 0 == 0, so it is ruled out first.
    selection.complete = !ids.isEmpty() && selection.frames.size() == ids.size();
    for (const model::FrameItem &frame : std::as_const(selection.frames)) {
        selection.samples += frame.isSample ? 1 : 0;
        // Samples are counted here too, so one frame can raise both numbers and they must not be
        // added up.
        selection.unreadable += session.canReadOriginal(frame) ? 0 : 1;
    }
    return selection;
}

bool canTrash(const library::IdSet &ids, const library::LibrarySession &session)
{
    platform::assertMainThread("FrameMenuPolicy");
    return session.canTrash(ids);
}

bool canAddFolder(const library::IdSet &ids, const library::LibrarySession &session)
{
    platform::assertMainThread("FrameMenuPolicy");
    return session.canAddFolder(ids);
}

QString trashMenuTitle(const library::FrameList &frames)
{
    const QString n = QString::number(frames.size());
    // Three samples give "Remove 3 Samples…", while two samples and one file give "Move 3 Frames
    // to Trash…", so the number covers samples as well.
    if (allSamples(frames))
        return frames.size() == 1 ? QStringLiteral("Remove Sample…") : QStringLiteral("Remove ") + n + QStringLiteral(" Samples…");
    return frames.size() == 1 ? QStringLiteral("Move to Trash…") : QStringLiteral("Move ") + n + QStringLiteral(" Frames to Trash…");
}

QString trashTitle(const library::FrameList &frames)
{
    if (allSamples(frames))
        return frames.size() == 1 ? QStringLiteral("Remove Sample") : QStringLiteral("Remove Samples");
    return QStringLiteral("Move to Trash");
}

QString confirmationTitle(const library::FrameList &frames)
{
    const QString n = QString::number(frames.size());
    if (allSamples(frames))
        return frames.size() == 1 ? QStringLiteral("Remove this sample frame?")
                                  : QStringLiteral("Remove ") + n + QStringLiteral(" sample frames?");
    return frames.size() == 1 ? QStringLiteral("Move this frame to Trash?")
                              : QStringLiteral("Move ") + n + QStringLiteral(" frames to Trash?");
}

QString confirmationMessage(const library::FrameList &frames)
{
    const qsizetype samples = std::ranges::count(frames, true, &model::FrameItem::isSample);
    if (allSamples(frames))
        return samples == 1
                   ? QStringLiteral("This sample frame will be removed from Quillmote. No original file will be moved to Trash.")
                   : QStringLiteral("These sample frames will be removed from Quillmote. No original files will be moved to Trash.");
    // Five frames with two samples leave three files: the plural text is used, and the sentence
    // about samples is added below. A list of samples only has already returned, so here zero
    // files can only mean an empty list, which gets the plural text.
    const qsizetype files = frames.size() - samples;
    QString message = files == 1
                          ? QStringLiteral("The original file will move to the Trash. Restore it from the Trash in your "
                                           "file manager if needed. This action cannot be undone in Quillmote.")
                          : QStringLiteral("The original files will move to the Trash. Restore them from the Trash in "
                                           "your file manager if needed. This action cannot be undone in Quillmote.");
    if (samples == 1)
        message += QStringLiteral(" The sample frame will be removed from Quillmote.");
    else if (samples > 1)
        message += QStringLiteral(" Sample frames will be removed from Quillmote.");
    return message;
}

} // namespace viewer::FrameMenuPolicy
