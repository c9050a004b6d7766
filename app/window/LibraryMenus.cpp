/*
 * Builds the toolbar's filter and more menus as trees of plain entries that the widgets can
 * render. Check marks, titles and enablement are read from the session once, while the tree is
 * built, so a tree goes stale when the session changes. The callbacks run later and reach the
 * session through captured raw pointers, so the session must outlive the entries. A last pass over
 * the finished tree turns it off during a transition.
 */
#include "app/window/LibraryMenus.h"

#include "app/library/LibrarySession.h"
#include "app/preferences/DesktopWording.h"

namespace window {

namespace {

using Kind = MenuEntry::Kind;

// Leaves kind, checked, destructive and children at their defaults; choice and submenu start from
// this entry and change only what differs.
MenuEntry action(QString title, QString symbol, bool enabled, std::function<void()> choose)
{
    MenuEntry entry;
    entry.title = std::move(title);
    entry.symbol = std::move(symbol);
    entry.enabled = enabled;
    entry.choose = std::move(choose);
    return entry;
}

// The check mark is a fixed value: choosing the entry runs the callback but does not flip checked,
// so the menu must be built again to show the new state.
MenuEntry choice(QString title, bool checked, std::function<void()> choose)
{
    MenuEntry entry = action(std::move(title), {}, true, std::move(choose));
    entry.kind = Kind::toggle;
    entry.checked = checked;
    return entry;
}

// The callback does nothing because the children do the work. The enabled flag covers this entry
// alone and is not passed down to them.
MenuEntry submenu(QString title, QString symbol, QList<MenuEntry> children, bool enabled = true)
{
    MenuEntry entry = action(std::move(title), std::move(symbol), enabled, [] {});
    entry.kind = Kind::submenu;
    entry.children = std::move(children);
    return entry;
}

// Without a current folder the answer is false; only a failed or unavailable status blocks.
bool blocked(const library::LibrarySession &library)
{
    const auto folder = library.currentFolder();
    return folder && (folder->status.kind == model::FolderStatus::Kind::failed ||
                      folder->status.kind == model::FolderStatus::Kind::unavailable);
}

// Recurses so that entries inside submenus are disabled too, not just the submenu that holds them.
// Separators come out enabled whatever they were before.
void disableAll(QList<MenuEntry> &entries)
{
    for (MenuEntry &entry : entries) {
        entry.enabled = entry.kind == Kind::separator;
        disableAll(entry.children);
    }
}

} // namespace

QString LibraryFilterMenu::symbol(const library::LibrarySession &session)
{
    return session.filters().isActive() ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                                        : QStringLiteral("line.3.horizontal.decrease");
}

QList<MenuEntry> LibraryFilterMenu::entries(library::LibrarySession &session, bool transitioning,
                                            std::function<void()> clear)
{
    library::LibrarySession *s = &session;
    // This copy serves the check marks only. Callbacks that edit the filters read them again when
    // chosen.
    const model::LibraryFilters filters = session.filters();

    QList<MenuEntry> sorts;
    const std::pair<model::FrameSort, const char *> sortTitles[] = {
        {model::FrameSort::source, "Video timeline"},
        {model::FrameSort::newest, "Newest first"},
        {model::FrameSort::oldest, "Oldest first"}};
    // The init capture copies the value out of the local table, which is gone by the time the
    // entry is chosen.
    for (const auto &[sort, title] : sortTitles)
        sorts.append(choice(QString::fromUtf8(title), session.sort() == sort, [s, sort = sort] { s->setSort(sort); }));

    // The new value is fixed at build time: with the filter off, the entry sends true, and
    // choosing it twice from the same tree sends true twice instead of switching back.
    MenuEntry favorites = choice(QStringLiteral("Favorites only"), filters.favoritesOnly,
                                 [s, on = !filters.favoritesOnly] { s->changeFavoritesFilter(on); });

    // An empty id means no source filter, so this entry is checked exactly when the id is empty.
    QList<MenuEntry> sources{choice(QStringLiteral("All sources"), filters.sourceID.isEmpty(),
                                    [s] { s->changeSourceFilter(QString()); })};
    for (const auto &source : session.snapshot().sources())
        sources.append(choice(source.title, filters.sourceID == source.id,
                              [s, id = source.id] { s->changeSourceFilter(id); }));

    // Starts from the filters as they are when the entry is chosen, so a date or aspect changed
    // since the build survives and only the folder is replaced. It captures just the pointer by
    // value, so each entry can keep its own copy.
    const auto setFolder = [s](const QString &id) {
        model::LibraryFilters next = s->filters();
        next.folderID = id;
        s->setFilters(next);
    };
    QList<MenuEntry> folders{
        choice(QStringLiteral("All folders"), filters.folderID.isEmpty(), [setFolder] { setFolder(QString()); })};
    for (const model::LibraryFolder &folder : session.folders())
        folders.append(choice(folder.name, filters.folderID == folder.id, [setFolder, id = folder.id] { setFolder(id); }));

    QList<MenuEntry> dates;
    const std::pair<model::DateFilter, const char *> dateTitles[] = {{model::DateFilter::any, "Any date"},
                                                                     {model::DateFilter::today, "Today"},
                                                                     {model::DateFilter::week, "Past 7 days"},
                                                                     {model::DateFilter::month, "Past 30 days"}};
    for (const auto &[date, title] : dateTitles)
        dates.append(choice(QString::fromUtf8(title), filters.date == date, [s, date = date] { s->changeDateFilter(date); }));

    QList<MenuEntry> aspects;
    const std::pair<model::AspectFilter, const char *> aspectTitles[] = {
        {model::AspectFilter::all, "Any aspect ratio"}, {model::AspectFilter::landscape, "Landscape"},
        {model::AspectFilter::portrait, "Portrait"},    {model::AspectFilter::square, "Square"},
        {model::AspectFilter::widescreen, "Widescreen"}};
    for (const auto &[aspect, title] : aspectTitles)
        aspects.append(choice(QString::fromUtf8(title), filters.aspect == aspect, [s, aspect = aspect] {
            // Read, change one field and write back, as for the folder; using the copy from build
            // time would undo later filter changes.
            model::LibraryFilters next = s->filters();
            next.aspect = aspect;
            s->setFilters(next);
        }));

    // Clear filters stays enabled even when no filter is active, and what it does is up to the
    // caller's callback.
    QList<MenuEntry> entries{submenu(QStringLiteral("Sort"), {}, sorts),
                             MenuEntry::separator(),
                             favorites,
                             submenu(QStringLiteral("Source"), {}, sources),
                             submenu(QStringLiteral("Folder"), {}, folders),
                             submenu(QStringLiteral("Date added"), {}, dates),
                             submenu(QStringLiteral("Aspect ratio"), {}, aspects),
                             MenuEntry::separator(),
                             action(QStringLiteral("Clear filters"), {}, true, std::move(clear))};
    // Has to follow the assembly of the list, since only entries already in the tree are reached.
    if (transitioning)
        disableAll(entries);
    return entries;
}

bool LibraryMoreMenu::enabled(const std::optional<model::FrameItem> &frame, const library::LibrarySession &library)
{
    return frame.has_value() && !blocked(library);
}

QList<MenuEntry> LibraryMoreMenu::entries(const std::optional<model::FrameItem> &frame, const Context &context)
{
    // Both pointers are dereferenced below, so a context without them gives an empty menu, as does
    // a missing frame.
    if (!frame || !context.library || !context.session)
        return {};
    library::LibrarySession *library = context.library;
    WindowSession *session = context.session;
    const IdSet ids{frame->id};
    const bool readable = library->canReadOriginal(*frame);

    QList<MenuEntry> entries{
        action(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), readable, [library, ids] { library->copyFrames(ids); }),
        MenuEntry::separator()};
    // One copy alone leaves nothing to compare, so a list of size 1 drops the entry. Its separator
    // is added in the same branch, which keeps two separators from standing next to each other.
    if (frame->provenance && library->relatedCopies(frame->provenance->captureID).size() >= 2) {
        entries.append(action(QStringLiteral("Compare Copies…"), QStringLiteral("square.on.square"), true,
                              [library, item = *frame] { library->compareCopies(item); }));
        entries.append(MenuEntry::separator());
    }
    // Needs a readable original that is not a sample. It goes through the command runner instead
    // of calling the library directly.
    entries.append(action(preferences::desktopSentence(preferences::DesktopSentence::revealInFileManager), QStringLiteral("folder"),
                          readable && !frame->isSample,
                          [run = context.run] { run(preferences::ShortcutCommand::revealFrame); }));

    // Asked once for all folders. While a write is active, canMove is not evaluated and each
    // folder entry is disabled.
    const bool writing = library->hasActiveWrites();
    const bool canAddFolder = session->canAddFolder(ids);
    QList<MenuEntry> targets;
    bool anyTarget = false;
    for (const model::LibraryFolder &folder : library->folders()) {
        const bool movable = !writing && library->canMove(ids, folder.id);
        // Remembers whether at least one folder accepts the frame: answers of false, true, false
        // leave it true, and the submenu below can open.
        anyTarget = anyTarget || movable;
        targets.append(action(folder.name, {}, movable, [library, ids, id = folder.id, undo = context.undoManager] {
            library->moveFrames(ids, id, undo);
        }));
    }
    // Without folders the list would otherwise begin with a separator.
    if (!library->folders().isEmpty())
        targets.append(MenuEntry::separator());
    targets.append(action(QStringLiteral("Add Folder…"), {}, canAddFolder,
                          [open = context.moveToNewFolder, ids] { open(ids); }));
    // With no movable folder the submenu still opens if a folder can be added; an active write
    // closes it in either case.
    entries.append(submenu(QStringLiteral("Move to Folder"), QStringLiteral("folder"), targets,
                           !writing && (anyTarget || canAddFolder)));
    entries.append(MenuEntry::separator());

    // trashTitle has no default, and calling an empty std::function throws, hence the fallback
    // title.
    MenuEntry trash = action(context.trashTitle ? context.trashTitle({*frame}) : QStringLiteral("Move to Trash"),
                             QStringLiteral("trash"), session->canTrash(ids),
                             [library, ids] { library->requestDelete(ids); });
    // Must be set before the append, which stores a copy of the entry.
    trash.destructive = true;
    entries.append(trash);
    if (context.transitioning)
        disableAll(entries);
    return entries;
}

} // namespace window
