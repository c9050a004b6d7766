#pragma once

#include "app/preferences/ShortcutCommand.h"
#include "app/ui-kit/ui/BlurDissolve.h"
#include "app/window/LibraryMenus.h"
#include "app/window/ui/SourceIcon.h"
#include "app/window/ui/TimecodePill.h"

#include <QLineEdit>
#include <QToolBar>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace library {
class LibrarySession;
}
namespace platform {
class UndoManager;
}
namespace shortcuts {
class ShortcutStore;
}
namespace window {
class WindowSession;
}

namespace window::ui {

// The previewed frame's title block: its site icon, its title, its video
// position in a timecode pill and a warning symbol when its metadata has one.
class PreviewToolbarMetadata : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewToolbarMetadata(QWidget *parent = nullptr, SourceIcon::Loader iconLoader = {});

    void setFrame(const std::optional<model::FrameItem> &frame);
    SourceIcon *sourceIcon() const { return m_icon; }
    QLabel *titleLabel() const { return m_title; }
    TimecodePill *timecodePill() const { return m_pill; }
    QLabel *warningSymbol() const { return m_warning; }

private:
    SourceIcon *m_icon;
    QLabel *m_title;
    TimecodePill *m_pill;
    QLabel *m_warning;
};

// The title block on the leading side of the toolbar: in the grid the
// destination's title and the count of frames the grid shows; while a frame
// is previewed that frame's own block. The two cross-dissolve; while the
// viewer closes the frame's block keeps the last frame shown. Dragging the
// block moves the window, a double click maximises or restores it.
class LibraryToolbarMetadata : public QWidget
{
    Q_OBJECT

public:
    explicit LibraryToolbarMetadata(library::LibrarySession &session, QWidget *parent = nullptr,
                                    SourceIcon::Loader iconLoader = {});

    QLabel *titleLabel() const { return m_title; }
    QLabel *countLabel() const { return m_count; }
    QWidget *libraryBlock() const { return m_library; }
    PreviewToolbarMetadata *previewBlock() const { return m_preview; }
    kit::BlurDissolveSwap *dissolve() const { return m_swap; }
    // The frame the preview block shows: the active one, else the last one.
    const std::optional<model::FrameItem> &displayedFrame() const { return m_retained; }
    // The window shows the viewer's chrome.
    bool showsPreview() const { return m_showsPreview; }
    void setShowsPreview(bool preview);
    void setReducedMotion(bool reducedMotion);
    void refresh();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    library::LibrarySession &m_session;
    QWidget *m_library;
    QLabel *m_title;
    QLabel *m_count;
    PreviewToolbarMetadata *m_preview;
    kit::BlurDissolveSwap *m_swap;
    std::optional<model::FrameItem> m_retained;
    bool m_showsPreview = false;
    bool m_reducedMotion = false;
};

// The toolbar's search field. When it may take the keyboard focus is the
// window's search anchor's business.
class LibrarySearchField : public QLineEdit
{
    Q_OBJECT

public:
    explicit LibrarySearchField(QWidget *parent = nullptr);

    // The clear button ("librarySearchClear"): shown while there is text;
    // it empties the field as typing would.
    QAction *clearAction() const { return m_clear; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void paintClearSymbol();

    QAction *m_clear = nullptr;
};

// The library window's toolbar: the title block, the search field and the
// Info, Share, Favorite, Filter and More items. Items are found by their
// object names ("libraryMetadata", "libraryInfo", "libraryShare",
// "libraryFavorite", "libraryFilter", "librarySecondaryAction"); every
// button runs its command through the window's one command path.
class LibraryToolbar : public QToolBar
{
    Q_OBJECT

public:
    LibraryToolbar(library::LibrarySession &session, QWidget *parent = nullptr);

    // The window's command runner and availability.
    std::function<void(preferences::ShortcutCommand)> run = [](preferences::ShortcutCommand) {};
    std::function<bool(preferences::ShortcutCommand)> canRun = [](preferences::ShortcutCommand) { return false; };
    // What the More menu needs beyond the library: the frame action policy,
    // the undo manager, and the chooser that connects a new folder for a move.
    window::WindowSession *windowSession = nullptr;
    std::function<platform::UndoManager *()> undoManager = [] { return nullptr; };
    std::function<void(const window::IdSet &)> moveToNewFolder = [](const window::IdSet &) {};
    std::function<QString(const window::FrameList &)> trashTitle;

    // The trailing margin after the last item, matching the title block's leading one.
    static constexpr int trailingMargin = 12;

    // The first-run setup, when there is one: whether it is still
    // unfinished, and reopening it. "Finish setup" shows only while it is.
    struct Onboarding
    {
        std::function<bool()> unfinished;
        std::function<void()> resume;
    };
    void setOnboarding(std::optional<Onboarding> onboarding);
    // The onboarding's progress changed.
    void refreshSetup();
    QPushButton *finishSetupItem() const { return m_finishSetup; }

    void setShortcuts(const shortcuts::ShortcutStore *store);
    void setInfoPresented(bool presented);
    // The viewer is opening or closing: items ignore clicks.
    void setTransitioning(bool transitioning);
    // Whether the window's chrome shows the viewer, as the viewer says (it
    // turns at the start of an opening or closing); without a viewer, while
    // a frame is previewed.
    bool chromeShowsPreview() const;
    void setChromeShowsPreview(std::optional<bool> shows);

    LibraryToolbarMetadata *metadata() const { return m_metadata; }
    LibrarySearchField *searchField() const { return m_search; }
    QToolButton *item(const QString &identifier) const;
    // The Filter and More menus as they read now (rebuilt each time they open).
    QMenu *filterMenu() const { return m_filterMenu; }
    QMenu *moreMenu() const { return m_moreMenu; }
    void rebuildFilterMenu();
    void rebuildMoreMenu();
    // The search field's own visibility (the window decides it).
    bool searchHidden() const;
    void setSearchHidden(bool hidden);
    // Identifiers of the items shown now, in order.
    QStringList visibleItems() const;

    void refresh();

private:
    QToolButton *addItem(const QString &identifier, preferences::ShortcutCommand command);
    void searchEdited(const QString &text);

    library::LibrarySession &m_session;
    const shortcuts::ShortcutStore *m_shortcuts = nullptr;
    bool m_infoPresented = false;
    bool m_transitioning = false;
    std::optional<bool> m_chromeShowsPreview;
    LibraryToolbarMetadata *m_metadata;
    LibrarySearchField *m_search;
    QAction *m_searchAction = nullptr;
    QMenu *m_filterMenu = nullptr;
    QMenu *m_moreMenu = nullptr;
    QList<QPair<QToolButton *, QAction *>> m_items;
    std::optional<Onboarding> m_onboarding;
    QPushButton *m_finishSetup = nullptr;
    QAction *m_finishSetupAction = nullptr;
};

} // namespace window::ui
