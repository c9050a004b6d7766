/*
 * Builds the rows of a frame context menu from the library's current state and attaches to the
 * actionable ones a closure that does the work. Titles, counts and enabled states are settled
 * while the menu is built; the closures keep ids and guarded pointers, and mostly ask the session
 * again when they run, because the library can change while the menu is open. make produces the
 * whole menu, with Open With holding a placeholder until its populate function calls
 * applicationEntries. Both entry points must run on the main thread.
 */
#include "app/viewer/FrameContextMenu.h"
#include "app/window/WebLink.h"

#include "app/viewer/DesktopApplications.h"
#include "app/viewer/FrameMenuPolicy.h"
#include "app/viewer/FrameOpenWith.h"

#include "app/shortcuts/ShortcutStore.h"

#include "platform/MainThread.h"
#include "platform/UndoManager.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

namespace viewer::FrameContextMenu {

namespace {

using Entry = FrameMenuEntry;
using Role = FrameMenuEntry::Role;
using preferences::ShortcutCommand;

// The other fields keep their defaults, so a separator counts as enabled; code that looks for
// usable rows has to exclude it by kind.
Entry separator()
{
    Entry entry;
    entry.kind = Entry::Kind::separator;
    return entry;
}

// The kind stays at its default, item. An empty perform is allowed, as the placeholder rows show,
// because trigger tests it before calling.
Entry item(Role role, QString title, bool enabled, std::optional<preferences::ShortcutChord> chord, QString toolTip,
           std::function<void()> perform)
{
    Entry entry;
    entry.role = role;
    entry.title = std::move(title);
    entry.enabled = enabled;
    entry.chord = chord;
    entry.toolTip = std::move(toolTip);
    entry.perform = std::move(perform);
    return entry;
}

// The number appears from two upwards: for n = 3 the Copy row reads "Copy 3 Frames", while 0 and 1
// both give the singular text.
QString counted(const QString &one, qsizetype n, const QString &before, const QString &after)
{
    return n < 2 ? one : before + QString::number(n) + after;
}

// The frames of the ids, when every id still has one.
std::optional<library::FrameList> completeFrames(const library::LibrarySession &session, const library::IdSet &ids)
{
    library::FrameList frames = FrameMenuPolicy::framesOf(ids, session);
    if (frames.size() != ids.size())
        return std::nullopt;
    return frames;
}

bool stillInLibrary(const library::LibrarySession &session, const QString &id)
{
    return session.frameWithID(id).has_value();
}

// Whether the frame has a source playback URL at all: an http or https
// source; the same test FrameItem::sourcePlaybackURL starts with, without
// building the link.
bool hasPlaybackLink(const model::FrameItem &frame)
{
    if (!frame.sourceURL)
        return false;
    const QString scheme = frame.sourceURL->scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

// Fails in two ways: the frame yields no playback URL, or the URL it yields is not valid as a
// QUrl. Callers therefore need just one test before using the link.
std::optional<QUrl> playbackLink(const model::FrameItem &frame)
{
    const auto url = frame.sourcePlaybackURL();
    if (!url)
        return std::nullopt;
    const QUrl link = url->toQUrl();
    if (!link.isValid())
        return std::nullopt;
    return link;
}

} // namespace

bool isOpenableLink(const QUrl &url)
{
    return window::isOpenableWebURL(url);
}

// The plural "s" joins directly onto "original", so a count of 1 gives "1 selected original is
// unavailable."
QString unavailableNote(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" selected original") +
           (count == 1 ? QStringLiteral(" is") : QStringLiteral("s are")) + QStringLiteral(" unavailable.");
}

// A missing store and a command without bindings both give no chord, so callers can pass the
// result straight to a row.
std::optional<preferences::ShortcutChord> chord(const shortcuts::ShortcutStore *store, ShortcutCommand command)
{
    if (!store)
        return std::nullopt;
    const QList<preferences::ShortcutChord> chords = store->bindings(command);
    if (chords.isEmpty())
        return std::nullopt;
    return chords.first();
}

QList<FrameMenuEntry> applicationEntries(library::LibrarySession &session, const library::IdSet &ids,
                                         const FrameMenuServices &services)
{
    platform::assertMainThread("FrameContextMenu::applicationEntries");
    QList<Entry> entries;
    const auto frames = completeFrames(session, ids);
    // The frames are tested first, so all_of never dereferences an absent list. It is true for an
    // empty list, which is why the next condition tests for empty ids separately.
    const bool available =
        frames && std::ranges::all_of(*frames, [&](const model::FrameItem &f) { return session.canReadOriginal(f); });
    if (available && services.applications && !ids.isEmpty()) {
        QList<QUrl> urls;
        for (const model::FrameItem &frame : *frames)
            urls.append(frame.url.toQUrl());
        // The rows can outlive the session. The guarded pointer becomes null when the session is
        // destroyed, and the closures below test it before use.
        QPointer<library::LibrarySession> target(&session);
        for (const FrameOpenWith::Application &application :
             FrameOpenWith::applications(urls, *services.applications)) {
            QString title = application.name;
            if (application.isDefault)
                title += QStringLiteral(" (default)");
            // The closure holds its own copies of the ids, the application and the services. The
            // database behind services.applications is held by plain pointer, so it must live as
            // long as the rows can be triggered.
            Entry entry = item(Role::application, title, true, std::nullopt, {}, [target, ids, application, services] {
                if (!target)
                    return;
                // Files may have gone or become unreadable since the rows were built, so the whole
                // set is tested again. One failing frame cancels the launch for all of them,
                // rather than opening a part of the selection.
                const auto now = completeFrames(*target, ids);
                if (!now || !std::ranges::all_of(*now, [&](const model::FrameItem &f) {
                        return target->canReadOriginal(f);
                    }))
                    return;
                QList<QUrl> files;
                for (const model::FrameItem &frame : *now)
                    files.append(frame.url.toQUrl());
                // Tests the session separately, since it may be gone by the time an error is
                // reported.
                const auto onError = [target](const QString &sentence) {
                    if (target)
                        target->setNotice(sentence);
                };
                // Without a launcher the argument is left out altogether, which leaves the way of
                // starting the program to FrameOpenWith::open.
                if (services.launcher)
                    FrameOpenWith::open(files, application, *services.applications, onError, services.launcher);
                else
                    FrameOpenWith::open(files, application, *services.applications, onError);
            });
            entry.target = application.id;
            entry.icon = application.icon;
            entries.append(entry);
        }
    }
    // The result always has at least one row. The disabled row tells two cases apart: readable
    // frames with nothing to open them, and frames that are missing or unreadable.
    if (entries.isEmpty())
        entries.append(item(Role::placeholder,
                            available ? QStringLiteral("No compatible applications") : QStringLiteral("Frames unavailable"),
                            false, std::nullopt, {}, {}));
    return entries;
}

std::optional<QList<FrameMenuEntry>> make(const FrameMenuRequest &request)
{
    platform::assertMainThread("FrameContextMenu::make");
    // The request must carry a session: it is dereferenced here before any other check.
    library::LibrarySession &session = *request.session;
    const library::IdSet &ids = request.ids;
    // 1-4: no menu for a blocked folder, a vanished frame or incomplete ids.
    if (FrameMenuPolicy::shownFolderBlocked(session))
        return std::nullopt;
    const std::optional<model::FrameItem> clicked = session.frameWithID(request.frameID);
    // Requiring the clicked frame to be among the ids also rules out an empty id set, so the code
    // below can count on at least one frame.
    if (!clicked || !ids.contains(request.frameID))
        return std::nullopt;
    // The selection is looked up once; every row below reads from it.
    const FrameMenuPolicy::Selection selection = FrameMenuPolicy::select(ids, session);
    if (!selection.complete)
        return std::nullopt;
    const model::FrameItem &clickedFrame = *clicked;
    // A reference into selection. The source map below stores pointers to these frames, so the
    // list must stay unchanged while that map is in use.
    const library::FrameList &selected = selection.frames;
    const qsizetype n = selected.size();
    const qsizetype unreadable = selection.unreadable;
    const QString note = unreadable > 0 ? unavailableNote(unreadable) : QString();
    // The source frames (one per source video, the first in navigation order
    // with a playback link) counted from the frames already looked up; the
    // actions ask the session for them again when chosen.
    const model::LibrarySnapshot &snapshot = session.snapshot();
    // Maps a source id to the lowest navigation position seen so far and the frame found there.
    // Frames of one source at positions 7, 3 and 9 leave the entry for 3.
    QHash<QString, std::pair<qsizetype, const model::FrameItem *>> firstOfSource;
    firstOfSource.reserve(n);
    for (const model::FrameItem &frame : selected) {
        if (!hasPlaybackLink(frame))
            continue;
        // A frame without a navigation position cannot be ranked against the others, so it does
        // not represent its source.
        const std::optional<qsizetype> place = snapshot.navigationPosition(frame.id);
        if (!place)
            continue;
        const auto found = firstOfSource.find(frame.sourceID);
        if (found == firstOfSource.end())
            firstOfSource.insert(frame.sourceID, {*place, &frame});
        else if (*place < found->first)
            *found = {*place, &frame};
    }
    // Two counts over the same sources: s covers those with an http or https frame and decides
    // Copy Link, while openable covers those whose chosen frame also gives a link that passes
    // isOpenableLink and decides Open Link. The second never exceeds the first.
    const qsizetype s = firstOfSource.size();
    qsizetype openable = 0;
    for (const auto &[place, frame] : std::as_const(firstOfSource))
        if (const auto link = playbackLink(*frame); link && isOpenableLink(*link))
            ++openable;
    library::IdSet favorites;
    for (const model::FrameItem &frame : selected)
        if (frame.isFavorite)
            favorites.insert(frame.id);
    // Splits the selection in two, so a mixed one shows both rows. Five frames with two favorites
    // give "Add 3 to Favorites" and "Remove 2 from Favorites".
    const library::IdSet others = ids - favorites;
    // Both flags are true for a mixed selection: one sample among four frames gives samples = 1
    // and n = 4. Reveal is refused as soon as one sample is present, whereas the trash text
    // changes when all of them are samples.
    const bool anySample = selection.samples > 0;
    const bool anyReal = selection.samples < n;

    QPointer<library::LibrarySession> target(&session);
    // Guarded like the session, because the undo manager may also be destroyed before a row is
    // chosen.
    QPointer<platform::UndoManager> undo(request.undoManager);
    // Copied because the closures run after this call has returned, when the request may no longer
    // exist. The shortcut store is read while building and not captured, so a plain pointer is
    // enough for it.
    const FrameMenuServices services = request.services;
    const shortcuts::ShortcutStore *store = request.shortcuts;
    QList<Entry> menu;

    // This row acts on the clicked frame alone, whatever the size of the selection, hence the
    // different title for several frames. The callback runs only if that frame is still in the
    // library.
    if (request.onOpen)
        menu.append(item(Role::open, n < 2 ? QStringLiteral("Open") : QStringLiteral("Preview This Frame"), true,
                         preferences::ShortcutChord{36, 0}, {}, [target, id = request.frameID, open = request.onOpen] {
                             if (target && target->snapshot().contains(id))
                                 open();
                         }));

    Entry openWith;
    openWith.kind = Entry::Kind::submenu;
    openWith.role = Role::openWith;
    openWith.title = QStringLiteral("Open With");
    openWith.enabled = unreadable == 0;
    openWith.toolTip = note;
    // Stands in until the submenu is opened, so that building the menu does not wait for the
    // application look-up.
    openWith.submenu = {item(Role::placeholder, QStringLiteral("Loading applications…"), false, std::nullopt, {}, {})};
    // Gives an empty list once the session is gone, in contrast to applicationEntries, which
    // returns at least a placeholder.
    openWith.populate = [target, ids, services] {
        return target ? applicationEntries(*target, ids, services) : QList<Entry>{};
    };
    menu.append(openWith);

    // Only web links are opened; other sources can still be copied.
    if (openable > 0)
        menu.append(item(Role::openLink, counted(QStringLiteral("Open Link"), openable, QStringLiteral("Open "), QStringLiteral(" Links")),
                         true, chord(store, ShortcutCommand::source), {}, [target, ids] {
                             if (!target)
                                 return;
                             // The session is tested again on each pass in case an earlier
                             // openSource call ended it, and each frame is looked up again in case
                             // it has been removed meanwhile.
                             for (const model::FrameItem &frame : target->sourceFrames(ids)) {
                                 if (!target)
                                     return;
                                 const auto link = playbackLink(frame);
                                 if (link && isOpenableLink(*link) && stillInLibrary(*target, frame.id))
                                     target->openSource(frame);
                             }
                         }));
    menu.append(separator());

    menu.append(item(Role::copy, counted(QStringLiteral("Copy"), n, QStringLiteral("Copy "), QStringLiteral(" Frames")),
                     unreadable == 0, preferences::ShortcutChord{8, preferences::ShortcutChord::command}, note, [target, ids] {
                         if (target)
                             target->copyFrames(ids);
                     }));
    // The row depends on s, not openable, so a link that isOpenableLink turns down can still be
    // copied. The title keeps the count from building time; the links are gathered anew on choice
    // and may be fewer.
    if (s > 0)
        menu.append(item(Role::copyLink, counted(QStringLiteral("Copy Link"), s, QStringLiteral("Copy "), QStringLiteral(" Links")),
                         true, std::nullopt, {}, [target, ids, services] {
                             if (!target || !services.copyLinks)
                                 return;
                             QList<QUrl> links;
                             for (const model::FrameItem &frame : target->sourceFrames(ids))
                                 if (stillInLibrary(*target, frame.id))
                                     if (const auto link = playbackLink(frame))
                                         links.append(*link);
                             // With no link left the service is not called, so it never receives
                             // an empty list from here.
                             if (!links.isEmpty())
                                 services.copyLinks(links);
                         }));
    menu.append(separator());

    // Captures just the frames that were not favorites when the menu was built, so choosing it
    // leaves the existing favorites out of the change. canFavorite is asked again because the
    // answer may have changed since the row was enabled.
    if (!others.isEmpty())
        menu.append(item(Role::addToFavorites,
                         n < 2 ? QStringLiteral("Add to Favorites")
                               : QStringLiteral("Add ") + QString::number(others.size()) + QStringLiteral(" to Favorites"),
                         session.canFavorite(others), chord(store, ShortcutCommand::favorite), {}, [target, others, undo] {
                             if (target && target->canFavorite(others))
                                 target->setFavorite(true, others, undo);
                         }));
    // The favorite chord appears on one of the two rows at most. In a mixed selection the Add row
    // has it, and this row takes it over when every selected frame is already a favorite.
    if (!favorites.isEmpty())
        menu.append(item(Role::removeFromFavorites,
                         n < 2 ? QStringLiteral("Remove from Favorites")
                               : QStringLiteral("Remove ") + QString::number(favorites.size()) +
                                     QStringLiteral(" from Favorites"),
                         session.canFavorite(favorites),
                         others.isEmpty() ? chord(store, ShortcutCommand::favorite) : std::nullopt, {},
                         [target, favorites, undo] {
                             if (target && target->canFavorite(favorites))
                                 target->setFavorite(false, favorites, undo);
                         }));
    // Offered for a single frame whose capture has at least two related copies; without provenance
    // there is no capture id to search by.
    if (ids.size() == 1 && clickedFrame.provenance &&
        session.relatedCopies(clickedFrame.provenance->captureID).size() >= 2)
        menu.append(item(Role::compareCopies, QStringLiteral("Compare Copies…"), true,
                         chord(store, ShortcutCommand::compare), {}, [target, id = request.frameID] {
                             if (!target)
                                 return;
                             // Takes the frame as it stands now instead of the copy seen while
                             // building, and does nothing if it has been removed.
                             if (const auto found = target->frameWithID(id))
                                 target->compareCopies(*found);
                         }));
    menu.append(separator());

    // Explains why the row is disabled. Unavailable originals come first, so the sample text shows
    // only when every original can be read.
    QString revealTip = note;
    if (revealTip.isEmpty() && anySample)
        revealTip = QStringLiteral("Sample frames cannot be revealed in the file manager.");
    menu.append(item(Role::reveal, QStringLiteral("Reveal in File Manager"), unreadable == 0 && !anySample,
                     chord(store, ShortcutCommand::revealFrame), revealTip, [target, ids, services] {
                         if (!target || !services.reveal)
                             return;
                         // Applies the row's enabling conditions again, all or nothing: a single
                         // frame that is missing, unreadable or a sample stops the reveal for the
                         // whole selection.
                         const auto now = completeFrames(*target, ids);
                         if (!now || !std::ranges::all_of(*now, [&](const model::FrameItem &f) {
                                 return !f.isSample && target->canReadOriginal(f);
                             }))
                             return;
                         QStringList paths;
                         for (const model::FrameItem &frame : *now)
                             paths.append(frame.url.toLocalFile());
                         services.reveal(paths);
                     }));

    Entry move;
    move.kind = Entry::Kind::submenu;
    move.role = Role::moveToFolder;
    move.title = QStringLiteral("Move to Folder");
    move.chord = chord(store, ShortcutCommand::move);
    move.toolTip = note;
    // Folders that cannot take the frames stay listed but disabled. Active writes disable all
    // folder rows at once, whatever canMove answers.
    for (const model::LibraryFolder &folder : session.folders()) {
        Entry row = item(Role::folder, folder.name, !session.hasActiveWrites() && session.canMove(ids, folder.id),
                         std::nullopt, {}, [target, ids, folderID = folder.id, undo] {
                             if (target)
                                 target->moveFrames(ids, folderID, undo);
                         });
        row.target = folder.id;
        move.submenu.append(row);
    }
    // The divider is added only below folder rows; without folders the submenu starts with Add
    // Folder.
    if (!move.submenu.isEmpty())
        move.submenu.append(separator());
    // The closure needs no session pointer, as it hands the ids to the service, and it does
    // nothing when that service is absent.
    move.submenu.append(item(Role::addFolder, QStringLiteral("Add Folder…"), FrameMenuPolicy::canAddFolder(ids, session),
                             chord(store, ShortcutCommand::addFolder), {}, [ids, services] {
                                 if (services.addFolderAndMove)
                                     services.addFolderAndMove(ids);
                             }));
    // Computed once all rows are in place. Separators are left out because they count as enabled:
    // two disabled folders, a separator and a disabled Add Folder row would otherwise make the
    // submenu look usable.
    move.enabled = std::ranges::any_of(move.submenu, [](const Entry &e) {
        return e.kind != Entry::Kind::separator && e.enabled;
    });
    menu.append(move);
    menu.append(separator());

    // The first reason that applies wins: unavailable originals, then the confirmation text if at
    // least one frame is real, and the sample text when all are samples. Three frames with one
    // sample get the confirmation text.
    QString trashTip = note;
    if (trashTip.isEmpty())
        trashTip = anyReal ? QStringLiteral("Move the original files to Trash after confirmation.")
                           : QStringLiteral("Remove these sample frames.");
    // canTrash decides the enabled state now and is asked again on choice, so a change in between
    // blocks the request. The closure calls requestDelete and does not remove anything itself.
    menu.append(item(Role::trash, FrameMenuPolicy::trashMenuTitle(selected), FrameMenuPolicy::canTrash(ids, session),
                     chord(store, ShortcutCommand::trash), trashTip, [target, ids] {
                         if (target && FrameMenuPolicy::canTrash(ids, *target))
                             target->requestDelete(ids);
                     }));
    return menu;
}

} // namespace viewer::FrameContextMenu
