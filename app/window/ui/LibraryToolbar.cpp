/*
 * Draws the library window's toolbar from the session's state and sends clicks back as commands.
 * Session signals lead to a refresh that recomputes titles, icons, visibility and enabled state
 * from scratch, so no button keeps state of its own. The metadata block at the left swaps between
 * library title and preview frame, the search field mirrors the session's query in both
 * directions, and the two menus are filled only as they open. During a transition the buttons
 * ignore clicks without changing their look. Items are hidden through the actions that QToolBar
 * returns for them, not through the widgets.
 */
#include "app/window/ui/LibraryToolbar.h"

#include "app/library/LibrarySession.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/ui-kit/ui/PlainText.h"
#include "app/window/SearchAnchor.h"
#include "app/window/ToolbarTitle.h"
#include "app/window/ui/WindowSymbols.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVariantAnimation>
#include <QLabel>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace window::ui {

using preferences::ShortcutCommand;

namespace {

// Having no current folder counts as usable, because views that span folders have none. Only
// failed and unavailable rule a folder out; one that is still indexing stays usable.
bool usable(const std::optional<model::LibraryFolder> &folder)
{
    using Kind = model::FolderStatus::Kind;
    return !folder || (folder->status.kind != Kind::failed && folder->status.kind != Kind::unavailable);
}

} // namespace

PreviewToolbarMetadata::PreviewToolbarMetadata(QWidget *parent, SourceIcon::Loader iconLoader) : QWidget(parent)
{
    setObjectName(QStringLiteral("previewMetadata"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_icon = new SourceIcon(this, std::move(iconLoader));
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("previewTitle"));
    m_title->setTextFormat(Qt::PlainText);
    // As wide as its text, narrower when the toolbar is crowded.
    m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without an explicit minimum the label's own size hint, the full width of its text, would be
    // the narrowest the layout allows.
    m_title->setMinimumWidth(1);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_pill = new TimecodePill({}, this);
    m_warning = new QLabel(this);
    m_warning->setObjectName(QStringLiteral("previewWarning"));
    m_warning->setTextFormat(Qt::PlainText);
    m_warning->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle"), QColor(0xff, 0x95, 0x00), 14)
                             .pixmap(QSize(14, 14)));
    // The parts let mouse events through, so that a press on the icon or title can reach the
    // metadata block behind and drag the window.
    for (QWidget *part : {static_cast<QWidget *>(m_icon), static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_pill),
                          static_cast<QWidget *>(m_warning)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(part);
    }
    row->addStretch(1);
    // Starts blank, which also hides the time pill and the warning until a frame arrives.
    setFrame(std::nullopt);
}

// Without a frame every part is emptied. The pill shows only for a frame that has a video
// position, and the warning only for one that carries a metadata warning, so neither is left over
// from the frame before.
void PreviewToolbarMetadata::setFrame(const std::optional<model::FrameItem> &frame)
{
    m_icon->setFrame(frame ? frame->sourceID : QString(), frame);
    m_title->setText(frame ? frame->title : QString());
    const std::optional<QString> position = frame ? window::ToolbarTitle::videoPosition(*frame) : std::nullopt;
    m_pill->setTime(position.value_or(QString()));
    m_pill->setVisible(position.has_value());
    m_warning->setVisible(frame && frame->metadataWarning);
    m_warning->setToolTip(kit::plainToolTip(frame && frame->metadataWarning ? *frame->metadataWarning : QString()));
}

LibraryToolbarMetadata::LibraryToolbarMetadata(library::LibrarySession &session, QWidget *parent,
                                               SourceIcon::Loader iconLoader)
    : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("libraryMetadata"));
    setMinimumWidth(100);
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_library = new QWidget(this);
    m_library->setObjectName(QStringLiteral("libraryBlock"));
    auto *column = new QVBoxLayout(m_library);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addStretch();
    m_title = new QLabel(m_library);
    m_title->setObjectName(QStringLiteral("libraryTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_count = new QLabel(m_library);
    m_count->setObjectName(QStringLiteral("libraryCount"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setForegroundRole(QPalette::PlaceholderText);
    QFont countFont = m_count->font();
    countFont.setPointSizeF(countFont.pointSizeF() * 0.85);
    m_count->setFont(countFont);
    for (QLabel *label : {m_title, m_count}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Ignored takes the text width out of the layout's reckoning. A long title is cut off
        // instead of pushing the toolbar's other items aside.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(label);
    }
    column->addStretch();
    m_library->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_preview = new PreviewToolbarMetadata(this, std::move(iconLoader));
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // No alignment: both blocks fill the cell, so they take the width the toolbar gives.
    m_swap = new kit::BlurDissolveSwap(false, false, Qt::Alignment(), m_library, m_preview, this);
    // The same policy is set on both blocks and on the swap around them; one layer with a
    // preferred width would bring the text's size back into the layout.
    m_swap->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 0, 0);
    layout->addWidget(m_swap, 1);

    using Session = library::LibrarySession;
    // The signals can share one loop because they have the same type, which the braced list
    // requires. Each leads to the same full refresh.
    for (const auto signal : {&Session::snapshotChanged, &Session::destinationChanged, &Session::foldersChanged,
                              &Session::previewIDChanged, &Session::focusedIDChanged, &Session::framesChanged})
        connect(&session, signal, this, &LibraryToolbarMetadata::refresh);
    refresh();
}

// The new value is stored before refresh runs, because the tooltip text depends on which half is
// showing. A repeated value returns early and leaves a running swap alone.
void LibraryToolbarMetadata::setShowsPreview(bool preview)
{
    if (preview == m_showsPreview)
        return;
    m_showsPreview = preview;
    m_swap->setShowSecond(preview);
    if (m_reducedMotion) {
        // No motion at all: both halves jump to their end.
        for (kit::BlurDissolve *half : {m_swap->firstDissolve(), m_swap->secondDissolve()})
            half->animation()->setCurrentTime(half->animation()->totalDuration());
    }
    refresh();
}

// Kept here as well as passed on: setShowsPreview reads it to jump both halves to their end.
// Changing it does not touch a swap that is already running.
void LibraryToolbarMetadata::setReducedMotion(bool reducedMotion)
{
    m_reducedMotion = reducedMotion;
    m_swap->setReducedMotion(reducedMotion);
}

// Rewrites the library block and the tooltip each time, even while the preview is showing, so the
// title and count are current when the swap goes back.
void LibraryToolbarMetadata::refresh()
{
    const QString title = m_session.title();
    m_title->setText(title);
    const qsizetype shown = m_session.snapshot().collection().size();
    const auto folder = m_session.currentFolder();
    const bool indexing = folder && folder->status.kind == model::FolderStatus::Kind::indexing;
    m_count->setText(window::ToolbarTitle::countLine(shown, indexing));
    // The last active frame stays while the viewer closes and the session
    // has already let go of it.
    if (std::optional<model::FrameItem> active = m_session.activeFrame(); active && active != m_retained) {
        // Reached only for a frame that differs from the one retained, so the frequent refreshes
        // do not set the same icon and texts again.
        m_retained = std::move(active);
        m_preview->setFrame(m_retained);
    }
    setToolTip(kit::plainToolTip(window::ToolbarTitle::help(title, m_showsPreview, m_retained)));
}

// A left press hands the move to the window system. windowHandle() is null until the native window
// exists, hence the test. Presses of the other buttons are accepted too and so do not travel on to
// the toolbar.
void LibraryToolbarMetadata::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && window()->windowHandle())
        window()->windowHandle()->startSystemMove();
    event->accept();
}

// Switches between maximized and normal, as a title bar does.
void LibraryToolbarMetadata::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget *top = window();
    if (top->isMaximized())
        top->showNormal();
    else
        top->showMaximized();
    event->accept();
}

LibrarySearchField::LibrarySearchField(QWidget *parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("librarySearch"));
    setPlaceholderText(tr("Search frames"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(window::SearchAnchor::searchWidth);
    // Our own clear button: the line edit's built-in one asks the icon theme
    // for its symbol, a file read on the launch path.
    m_clear = new QAction(tr("Clear search"), this);
    m_clear->setObjectName(QStringLiteral("librarySearchClear"));
    // The field starts empty, so there is nothing to clear. From then on the textChanged
    // connection below decides.
    m_clear->setVisible(false);
    addAction(m_clear, QLineEdit::TrailingPosition);
    paintClearSymbol();
    // clear() emits textChanged but not textEdited, and the toolbar listens only to textEdited.
    // Emitting it by hand makes a click on the symbol count as a user edit that empties the query.
    connect(m_clear, &QAction::triggered, this, [this] {
        if (text().isEmpty())
            return;
        clear();
        Q_EMIT textEdited(text());
    });
    // textChanged also fires for setText, so the symbol appears when the query is set from the
    // session and not only when it is typed.
    connect(this, &QLineEdit::textChanged, this, [this](const QString &value) { m_clear->setVisible(!value.isEmpty()); });
}

// The symbol is drawn in a fixed colour taken from the palette, so a change of theme needs a new
// icon.
void LibrarySearchField::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        paintClearSymbol();
}

void LibrarySearchField::paintClearSymbol()
{
    m_clear->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), palette().color(QPalette::PlaceholderText)));
}

// Items are added in their order on screen, from the metadata block to the trailing margin. The
// closing refresh sets titles, icons and visibility, so the buttons are created bare.
LibraryToolbar::LibraryToolbar(library::LibrarySession &session, QWidget *parent)
    : QToolBar(tr("Library"), parent), m_session(session)
{
    setObjectName(QStringLiteral("libraryToolbar"));
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setIconSize(QSize(18, 18));
    setToolButtonStyle(Qt::ToolButtonIconOnly);

    m_metadata = new LibraryToolbarMetadata(session, this);
    addWidget(m_metadata);

    m_search = new LibrarySearchField(this);
    m_search->setText(session.query());
    // textEdited fires only for user input. The setText calls made here for the session's query do
    // not come back as new searches.
    connect(m_search, &QLineEdit::textEdited, this, &LibraryToolbar::searchEdited);
    connect(m_search, &QLineEdit::returnPressed, this, [this] { m_session.submitSearchUsage(); });
    // The comparison matters while typing: the session's echo of the same text would otherwise
    // call setText, which moves the cursor to the end.
    connect(&session, &library::LibrarySession::queryChanged, this, [this] {
        if (m_search->text() != m_session.query())
            m_search->setText(m_session.query());
    });
    // QToolBar shows and hides an added widget through its action, so the action is kept for
    // setSearchHidden.
    m_searchAction = addWidget(m_search);

    // "Finish setup": only while an onboarding exists and is not completed.
    auto *setup = new QPushButton(tr("Finish setup"), this);
    setup->setObjectName(QStringLiteral("finishSetup"));
    setup->setAccessibleName(tr("Finish setup"));
    setup->setFocusPolicy(Qt::NoFocus);
    setup->setDefault(true);
    setup->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 8px; }"));
    // The onboarding is looked up at the click, since setOnboarding can replace or remove it after
    // this connection is made.
    connect(setup, &QPushButton::clicked, this, [this] {
        if (m_onboarding)
            m_onboarding->resume();
    });
    m_finishSetup = setup;
    m_finishSetupAction = addWidget(setup);
    m_finishSetupAction->setVisible(false);

    addItem(QStringLiteral("libraryInfo"), ShortcutCommand::info);
    addItem(QStringLiteral("libraryShare"), ShortcutCommand::share);
    addItem(QStringLiteral("libraryFavorite"), ShortcutCommand::favorite);

    // The command passed here has no effect: addItem connects no click for this identifier, and a
    // press opens the menu instead. The same holds for the More button below.
    auto *filter = addItem(QStringLiteral("libraryFilter"), ShortcutCommand::favoritesFilter);
    filter->setPopupMode(QToolButton::InstantPopup);
    m_filterMenu = new QMenu(filter);
    m_filterMenu->setObjectName(QStringLiteral("libraryFilterMenu"));
    // The entries depend on session state that changes between openings, so the menu is filled
    // just before it shows.
    connect(m_filterMenu, &QMenu::aboutToShow, this, &LibraryToolbar::rebuildFilterMenu);
    filter->setMenu(m_filterMenu);

    auto *more = addItem(QStringLiteral("librarySecondaryAction"), ShortcutCommand::info);
    more->setAccessibleName(QStringLiteral("libraryMore"));
    more->setPopupMode(QToolButton::InstantPopup);
    m_moreMenu = new QMenu(more);
    m_moreMenu->setObjectName(QStringLiteral("libraryMoreMenu"));
    connect(m_moreMenu, &QMenu::aboutToShow, this, &LibraryToolbar::rebuildMoreMenu);
    more->setMenu(m_moreMenu);

    // An empty spacer that keeps the last button off the window edge. It lets mouse events through
    // to the toolbar.
    auto *margin = new QWidget(this);
    margin->setFixedWidth(trailingMargin);
    margin->setAttribute(Qt::WA_TransparentForMouseEvents);
    addWidget(margin);

    for (const auto signal : {&library::LibrarySession::selectedChanged, &library::LibrarySession::previewIDChanged,
                              &library::LibrarySession::foldersChanged, &library::LibrarySession::destinationChanged,
                              &library::LibrarySession::restoringConnectionsChanged,
                              &library::LibrarySession::snapshotChanged, &library::LibrarySession::framesChanged,
                              &library::LibrarySession::filtersChanged})
        connect(&session, signal, this, &LibraryToolbar::refresh);
    refresh();
}

// Creates the button and records it with its action. The order of the calls is the order in which
// visibleItems reports them. The two menu buttons are told apart by identifier and get no click
// handler.
QToolButton *LibraryToolbar::addItem(const QString &identifier, ShortcutCommand command)
{
    auto *button = new QToolButton(this);
    button->setObjectName(identifier);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    if (identifier != QLatin1String("libraryFilter") && identifier != QLatin1String("librarySecondaryAction")) {
        // The flag is tested at the click as well, because blocking mouse events does not stop a
        // click triggered from code.
        connect(button, &QToolButton::clicked, this, [this, command] {
            if (!m_transitioning)
                run(command);
        });
    }
    QAction *action = addWidget(button);
    m_items.append({button, action});
    return button;
}

// Returns null for an unknown identifier, which is why refresh tests the result before using it.
QToolButton *LibraryToolbar::item(const QString &identifier) const
{
    for (const auto &[button, action] : m_items) {
        if (button->objectName() == identifier)
            return button;
    }
    return nullptr;
}

// The store is kept as a plain pointer and not owned, so it has to outlive the toolbar or be
// replaced with null. Without one, the tooltips show the bare titles.
void LibraryToolbar::setShortcuts(const shortcuts::ShortcutStore *store)
{
    m_shortcuts = store;
    refresh();
}

void LibraryToolbar::setOnboarding(std::optional<Onboarding> onboarding)
{
    m_onboarding = std::move(onboarding);
    refreshSetup();
}

// unfinished() is asked only when this method runs. The general refresh does not call it, so
// completing the onboarding hides the button at the next call and not by itself.
void LibraryToolbar::refreshSetup()
{
    m_finishSetupAction->setVisible(m_onboarding && m_onboarding->unfinished());
}

// Names what is shown, by object name, with Finish setup first because it is not part of m_items.
// The search field and the metadata block are not reported.
QStringList LibraryToolbar::visibleItems() const
{
    QStringList shown;
    if (m_finishSetupAction->isVisible())
        shown.append(m_finishSetup->objectName());
    for (const auto &[button, action] : m_items) {
        if (action->isVisible())
            shown.append(button->objectName());
    }
    return shown;
}

void LibraryToolbar::setInfoPresented(bool presented)
{
    m_infoPresented = presented;
    refresh();
}

// A value set through setChromeShowsPreview overrides the session. With the override at false and
// a preview open, the toolbar still shows its grid form; once the override is reset to empty, the
// session decides again.
bool LibraryToolbar::chromeShowsPreview() const
{
    return m_chromeShowsPreview.value_or(m_session.previewID().has_value());
}

void LibraryToolbar::setChromeShowsPreview(std::optional<bool> shows)
{
    if (shows == m_chromeShowsPreview)
        return;
    m_chromeShowsPreview = shows;
    refresh();
}

// Blocks the mouse instead of disabling the buttons, so they do not turn grey for the length of a
// transition. The menus read the same flag when they are filled.
void LibraryToolbar::setTransitioning(bool transitioning)
{
    m_transitioning = transitioning;
    for (const auto &[button, action] : m_items)
        button->setAttribute(Qt::WA_TransparentForMouseEvents, transitioning);
}

// The query is set first, so whatever userSearchChanged leads to finds the new text. An edit that
// ends at the current query reports nothing.
void LibraryToolbar::searchEdited(const QString &text)
{
    if (text == m_session.query())
        return;
    m_session.setQuery(text);
    m_session.userSearchChanged();
}

void LibraryToolbar::refresh()
{
    const bool preview = chromeShowsPreview();
    const bool isUsable = usable(m_session.currentFolder());
    // An open preview counts as a chosen frame even when the grid has no selection.
    const bool framesChosen = preview || !m_session.selected().isEmpty();
    m_metadata->setShowsPreview(preview);
    const QColor ink = palette().color(QPalette::WindowText);
    const QColor accent = palette().color(QPalette::Highlight);
    const auto help = [this](ShortcutCommand command, const QString &title) {
        return m_shortcuts ? m_shortcuts->hint(command, title) : title;
    };
    // Sets everything about one item except whether it is enabled, which the callers adjust
    // afterwards. Items without a command, the two menu buttons, get the plain title as tooltip
    // instead of a shortcut hint.
    const auto setItem = [&](const QString &identifier, bool shown, const QString &title, const QString &symbol,
                             const QColor &colour, std::optional<ShortcutCommand> command) {
        for (const auto &[button, action] : m_items) {
            if (button->objectName() != identifier)
                continue;
            action->setVisible(shown);
            button->setText(title);
            button->setAccessibleName(title);
            button->setIcon(symbolIcon(symbol, colour, 18));
            button->setToolTip(command ? help(*command, title) : title);
        }
    };

    // Info is shown in every state. Presented, it changes three things at once: the title, the
    // filled symbol and the accent colour.
    setItem(QStringLiteral("libraryInfo"), true, m_infoPresented ? tr("Hide info") : tr("Show info"),
            m_infoPresented ? QStringLiteral("info.circle.fill") : QStringLiteral("info.circle"),
            m_infoPresented ? accent : ink, ShortcutCommand::info);
    setItem(QStringLiteral("libraryShare"), isUsable && framesChosen, tr("Share"), QStringLiteral("square.and.arrow.up"),
            ink, ShortcutCommand::share);

    // The test of framesChosen comes first, so the summary is not computed when there is nothing
    // to act on.
    const bool allFavorite = framesChosen && m_session.actionFramesSummary().allFavorite();
    setItem(QStringLiteral("libraryFavorite"), isUsable && framesChosen,
            allFavorite ? tr("Remove from Favorites") : tr("Add to Favorites"),
            allFavorite ? QStringLiteral("heart.fill") : QStringLiteral("heart"), ink, ShortcutCommand::favorite);
    // Being shown and being enabled are separate: the heart disappears without chosen frames or in
    // an unusable folder, but only turns grey while connections are being restored or when the
    // selection cannot be favorited.
    if (QToolButton *favorite = item(QStringLiteral("libraryFavorite")))
        favorite->setEnabled(framesChosen && m_session.canFavoriteSelection() && !m_session.restoringConnections());

    // Filter and More take turns, and exactly one of them is shown. Two frames selected in a
    // usable folder give Info, Share, Favorite and Filter; opening a preview there puts More in
    // the place of Filter.
    setItem(QStringLiteral("libraryFilter"), !preview, tr("Filter"), window::LibraryFilterMenu::symbol(m_session), ink,
            std::nullopt);
    // In a failed or unavailable folder the filter button stays in place but is disabled, unlike
    // Share and Favorite, which are hidden.
    if (QToolButton *filter = item(QStringLiteral("libraryFilter")))
        filter->setEnabled(isUsable);
    setItem(QStringLiteral("librarySecondaryAction"), preview, tr("More"), QStringLiteral("ellipsis.circle"), ink,
            std::nullopt);
    if (QToolButton *more = item(QStringLiteral("librarySecondaryAction")))
        more->setEnabled(window::LibraryMoreMenu::enabled(m_session.activeFrame(), m_session));
}

bool LibraryToolbar::searchHidden() const
{
    return !m_searchAction->isVisible();
}

void LibraryToolbar::setSearchHidden(bool hidden)
{
    m_searchAction->setVisible(!hidden);
}

namespace {

// Appends the entries to the menu in order and calls itself for submenus, to whatever depth they
// nest. The menu is not emptied here, so a caller that refills one has to clear it first.
void fillMenu(QMenu *menu, const QList<window::MenuEntry> &entries, const QColor &ink)
{
    using Kind = window::MenuEntry::Kind;
    for (const window::MenuEntry &entry : entries) {
        switch (entry.kind) {
        case Kind::separator:
            menu->addSeparator();
            break;
        case Kind::submenu: {
            QMenu *sub = menu->addMenu(kit::menuText(entry.title));
            // An entry with an empty or unknown symbol simply goes without an icon.
            if (!entry.symbol.isEmpty() && isKnownSymbol(entry.symbol))
                sub->setIcon(symbolIcon(entry.symbol, ink));
            sub->setEnabled(entry.enabled);
            fillMenu(sub, entry.children, ink);
            break;
        }
        case Kind::action:
        case Kind::toggle: {
            // The entries are temporaries at both callers and are gone before the user picks one,
            // so the handler below carries its own copy of the choice.
            QAction *action = menu->addAction(kit::menuText(entry.title));
            action->setEnabled(entry.enabled);
            if (!entry.symbol.isEmpty() && isKnownSymbol(entry.symbol))
                action->setIcon(symbolIcon(entry.symbol, entry.destructive ? QColor(Qt::red) : ink));
            if (entry.kind == Kind::toggle) {
                action->setCheckable(true);
                action->setChecked(entry.checked);
            }
            // The choice runs once the menu has closed, so it may rebuild the menu.
            QObject::connect(action, &QAction::triggered, menu,
                             [choose = entry.choose] { QMetaObject::invokeMethod(qApp, choose, Qt::QueuedConnection); });
            break;
        }
        }
    }
}

} // namespace

// Clearing comes first because this runs at every opening; without it the entries would pile up.
// Clear filters goes through run, the same path as the toolbar's buttons.
void LibraryToolbar::rebuildFilterMenu()
{
    m_filterMenu->clear();
    fillMenu(m_filterMenu,
             window::LibraryFilterMenu::entries(m_session, m_transitioning,
                                                [this] { run(ShortcutCommand::clearFilters); }),
             palette().color(QPalette::WindowText));
}

void LibraryToolbar::rebuildMoreMenu()
{
    m_moreMenu->clear();
    // The context is put together afresh each time, so callbacks assigned after construction, the
    // current undo manager and the transition flag are all taken as they stand when the menu
    // opens.
    window::LibraryMoreMenu::Context context;
    context.library = &m_session;
    context.session = windowSession;
    context.transitioning = m_transitioning;
    context.run = [this](ShortcutCommand command) { run(command); };
    context.moveToNewFolder = moveToNewFolder;
    context.trashTitle = trashTitle;
    context.undoManager = undoManager();
    fillMenu(m_moreMenu, window::LibraryMoreMenu::entries(m_session.activeFrame(), context),
             palette().color(QPalette::WindowText));
}

} // namespace window::ui
