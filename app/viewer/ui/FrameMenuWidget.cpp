/*
 * Turns the rows of a frame menu into QMenu widgets and opens them for the grid and the viewer.
 * FrameMenuPresenter gathers the session, the selection and a set of service callbacks into a
 * request, lets FrameContextMenu::make decide the rows, and passes them to fill(), which recurses
 * through addRow() for submenus. The callbacks can run long after the menu was built, so they hold
 * guarded pointers or copies instead of references to the presenter. The rest builds the folder
 * dialog used when a move asks for a new folder, including the message line it squeezes into Qt's
 * own layout.
 */
#include "app/viewer/ui/FrameMenuWidget.h"

#include "app/library/FrameMimeData.h"
#include "app/ui-kit/ui/PlainText.h"
#include "app/window/FileManagerReveal.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QBoxLayout>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLayoutItem>
#include <QMenu>
#include <QWidget>

namespace viewer::ui {

namespace FrameMenuWidget {

namespace {

// A leading slash marks a file path, so "/opt/a/icon.png" is loaded from disk while "text-editor"
// is looked up in the icon theme. An empty name gives a null icon, which leaves the row without
// one.
QIcon applicationIcon(const QString &icon)
{
    if (icon.isEmpty())
        return {};
    return icon.startsWith(QLatin1Char('/')) ? QIcon(icon) : QIcon::fromTheme(icon);
}

// Handles separators and submenus first and returns early, so the code at the end deals with plain
// actions alone. Submenus go back through fill(), which allows any depth of nesting.
void addRow(QMenu *menu, const FrameMenuEntry &row)
{
    if (row.kind == FrameMenuEntry::Kind::separator) {
        menu->addSeparator();
        return;
    }
    // The chord's label goes after a tab, where menus show key equivalents;
    // the menu itself does not bind the keys (the window's commands do).
    QString text = kit::menuText(row.title);
    if (row.chord)
        text += QLatin1Char('\t') + row.chord->label();
    if (row.kind == FrameMenuEntry::Kind::submenu) {
        auto *submenu = new QMenu(row.title, menu);
        submenu->setToolTipsVisible(true);
        fill(submenu, row.submenu);
        if (row.populate) {
            // Copied out because row refers to the caller's list, which may be gone by the time
            // the submenu opens.
            const auto populate = row.populate;
            QObject::connect(submenu, &QMenu::aboutToShow, submenu, [submenu, populate] {
                // The rows of the previous opening, or the initial ones from row.submenu, have to
                // go first, or each opening would append another set below them.
                submenu->clear();
                fill(submenu, populate());
            });
        }
        QAction *action = submenu->menuAction();
        // Replaces the raw title given to the QMenu constructor with the text that went through
        // kit::menuText and carries the chord.
        action->setText(text);
        action->setEnabled(row.enabled);
        action->setToolTip(kit::plainToolTip(row.toolTip));
        menu->addAction(action);
        return;
    }
    QAction *action = menu->addAction(text);
    action->setEnabled(row.enabled);
    if (!row.toolTip.isEmpty())
        action->setToolTip(kit::plainToolTip(row.toolTip));
    else
        action->setToolTip(QString()); // no tool tip rather than the title
    if (row.role == FrameMenuEntry::Role::application)
        action->setIcon(applicationIcon(row.icon));
    // Chosen: the row re-checks its own precondition; a disabled row never acts.
    QObject::connect(action, &QAction::triggered, action, [row, action] {
        // The lambda owns a copy of the row, so the action keeps working after the list it was
        // built from is destroyed.
        if (action->isEnabled())
            row.trigger();
    });
}

} // namespace

void fill(QMenu *menu, const QList<FrameMenuEntry> &rows)
{
    for (const FrameMenuEntry &row : rows)
        addRow(menu, row);
}

// The menu deletes itself on closing, so whoever keeps a pointer to it needs a QPointer, as
// m_shown is, or has to switch the attribute off, as viewerMenu() does.
QMenu *build(const QList<FrameMenuEntry> &rows, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("frameContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    fill(menu, rows);
    return menu;
}

} // namespace FrameMenuWidget

FrameMenuPresenter::FrameMenuPresenter(library::LibrarySession &session)
    : m_session(session), m_applications(std::make_unique<DesktopApplications>())
{
}

// The open menu was built from services that include a raw pointer to m_applications, which is
// destroyed with this object, so the menu is closed first.
FrameMenuPresenter::~FrameMenuPresenter()
{
    if (m_shown)
        m_shown->close();
}

// Collects what the rows may call. The members reveal, chooseFolder, anchor, undoManager and clock
// are read now, so changing them affects menus built later and not one already open.
FrameMenuServices FrameMenuPresenter::services()
{
    FrameMenuServices services;
    services.copyLinks = [](const QList<QUrl> &links) {
        QGuiApplication::clipboard()->setMimeData(library::FrameMimeData::links(links));
    };
    services.reveal = reveal ? reveal : [](const QStringList &paths) {
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        // The request has no parent and outlives this call; it deletes itself once it reports that
        // it has finished.
        auto *request = new window::FileManagerReveal();
        QObject::connect(request, &window::FileManagerReveal::finished, request, &QObject::deleteLater);
        request->reveal(urls);
    };
    // The session may be gone when the row is chosen, so it is held weakly and tested inside the
    // callback.
    QPointer<library::LibrarySession> session(&m_session);
    QPointer<QWidget> parent = anchor;
    // The function is copied, not its result: the undo manager is asked for when the move is
    // chosen, while the clock is settled here.
    const auto undo = undoManager;
    platform::Clock *moveClock = clock ? clock : &platform::Clock::system();
    FrameMoveFolderPicker::FolderChooser choose = chooseFolder;
    if (!choose)
        choose = moveFolderChooser(parent);
    services.addFolderAndMove = [session, undo, choose, moveClock](const library::IdSet &ids) {
        if (session)
            FrameMoveFolderPicker::present(*session, ids, undo(), choose, {}, *moveClock);
    };
    services.applications = m_applications.get();
    return services;
}

// Returns null when FrameContextMenu::make yields no rows at all; callers have to test for it
// before touching the menu.
QMenu *FrameMenuPresenter::build(const QString &frameID, const library::IdSet &ids, std::function<void()> open)
{
    FrameMenuRequest request;
    request.session = &m_session;
    request.frameID = frameID;
    request.ids = ids;
    request.shortcuts = shortcuts();
    request.undoManager = undoManager();
    request.onOpen = std::move(open);
    request.services = services();
    const std::optional<QList<FrameMenuEntry>> rows = FrameContextMenu::make(request);
    if (!rows)
        return nullptr;
    return FrameMenuWidget::build(*rows, anchor);
}

QMenu *FrameMenuPresenter::viewerMenu(const QString &frameID, QWidget *parent)
{
    QMenu *menu = build(frameID, {frameID}, {});
    if (!menu)
        return nullptr;
    // The caller runs and deletes this menu, so the self-deletion set by FrameMenuWidget::build
    // has to be turned off.
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    // The window flags are passed again because setParent() without them would turn the popup into
    // an embedded child widget.
    menu->setParent(parent, menu->windowFlags());
    return menu;
}

// Example: with the anchor at (100, 100) and 400 by 300 in size, a pointer at (200, 150) is used
// as it is, while one at (900, 50) lies outside and the menu opens at the centre, (299, 249).
QPoint FrameMenuPresenter::popupPoint() const
{
    const QPoint cursor = QCursor::pos();
    if (!anchor)
        return cursor;
    // From the keyboard the pointer may be anywhere: open over the anchor then.
    const QRect area(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    return area.contains(cursor) ? cursor : area.center();
}

void FrameMenuPresenter::show(const QString &frameID, const library::IdSet &ids, std::function<void()> open)
{
    // Closes the previous menu first, so that m_shown tracks the single open one. It clears itself
    // when that menu is deleted.
    if (m_shown)
        m_shown->close();
    QMenu *menu = build(frameID, ids, std::move(open));
    if (!menu)
        return;
    m_shown = menu;
    menu->popup(popupPoint());
}

namespace {

// Qt's own file dialog has no message line: the message becomes the first
// row of its grid, above the folder list and the name field.
void addMessageLine(QFileDialog &dialog, const QString &message)
{
    auto *label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("folderDialogMessage"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    if (!grid) {
        if (auto *box = qobject_cast<QBoxLayout *>(dialog.layout()))
            box->insertWidget(0, label);
        return;
    }
    struct Placed
    {
        QLayoutItem *item;
        int row, column, rowSpan, columnSpan;
    };
    QList<Placed> placed;
    QList<int> stretches;
    // The stretches are read before the grid is emptied and apply to the old row numbers; they are
    // put back one row lower at the end.
    for (int row = 0; row < grid->rowCount(); ++row)
        stretches.append(grid->rowStretch(row));
    // QGridLayout cannot insert a row, so every item is taken out and added again one row down.
    // The position must be read before takeAt(), which removes the item and hands over its
    // ownership until the loop below gives it back.
    while (grid->count() > 0) {
        Placed item{};
        grid->getItemPosition(0, &item.row, &item.column, &item.rowSpan, &item.columnSpan);
        item.item = grid->takeAt(0);
        placed.append(item);
    }
    for (const Placed &item : placed) {
        if (QLayout *inner = item.item->layout())
            grid->addLayout(inner, item.row + 1, item.column, item.rowSpan, item.columnSpan, inner->alignment());
        else
            grid->addItem(item.item, item.row + 1, item.column, item.rowSpan, item.columnSpan, item.item->alignment());
    }
    // Each stretch moves along with its row: {0, 1, 0} becomes 0, 0, 1, 0, so the row that grew
    // before still does and the message row stays at its natural height.
    for (int row = 0; row < stretches.size(); ++row)
        grid->setRowStretch(row + 1, stretches[row]);
    grid->setRowStretch(0, 0);
    grid->addWidget(label, 0, 0, 1, grid->columnCount());
}

} // namespace

// The returned function opens the dialog and comes back at once; the answer arrives later through
// chosen.
FrameMoveFolderPicker::FolderChooser moveFolderChooser(QPointer<QWidget> parent)
{
    return [parent](std::function<void(std::optional<QString>)> chosen) {
        auto *dialog = new QFileDialog(parent ? parent->window() : nullptr, FrameMoveFolderPicker::panelTitle());
        // The desktop's own dialog would drop the message line.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setDirectory(platform::Paths::folderPickerDirectory());
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setLabelText(QFileDialog::Accept, FrameMoveFolderPicker::panelPrompt());
        // Comes after the native dialog has been ruled out, since the layout being rearranged
        // belongs to Qt's own one.
        addMessageLine(*dialog, FrameMoveFolderPicker::panelMessage());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        // Shared by both handlers, so that a rejection following a selection does not answer a
        // second time with no folder.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen, answered](const QString &path) {
            *answered = true;
            chosen(path);
        });
        QObject::connect(dialog, &QFileDialog::rejected, dialog, [chosen, answered] {
            if (!*answered) {
                *answered = true;
                chosen(std::nullopt);
            }
        });
        dialog->open();
    };
}

} // namespace viewer::ui
