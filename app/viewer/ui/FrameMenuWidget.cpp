#include "app/viewer/ui/FrameMenuWidget.h"

#include "app/library/FrameMimeData.h"
#include "app/ui-kit/ui/PlainText.h"
#include "app/window/FileManagerReveal.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QWidget>

namespace viewer::ui {

namespace FrameMenuWidget {

namespace {

QIcon applicationIcon(const QString &icon)
{
    if (icon.isEmpty())
        return {};
    return icon.startsWith(QLatin1Char('/')) ? QIcon(icon) : QIcon::fromTheme(icon);
}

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
            const auto populate = row.populate;
            QObject::connect(submenu, &QMenu::aboutToShow, submenu, [submenu, populate] {
                submenu->clear();
                fill(submenu, populate());
            });
        }
        QAction *action = submenu->menuAction();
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

FrameMenuPresenter::~FrameMenuPresenter()
{
    if (m_shown)
        m_shown->close();
}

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
        auto *request = new window::FileManagerReveal();
        QObject::connect(request, &window::FileManagerReveal::finished, request, &QObject::deleteLater);
        request->reveal(urls);
    };
    QPointer<library::LibrarySession> session(&m_session);
    QPointer<QWidget> parent = anchor;
    const auto undo = undoManager;
    platform::Clock *moveClock = clock ? clock : &platform::Clock::system();
    FrameMoveFolderPicker::FolderChooser choose = chooseFolder;
    if (!choose)
        choose = folderDialogChooser(parent, QStringLiteral("Add Folder"), QStringLiteral("Add Folder"));
    services.addFolderAndMove = [session, undo, choose, moveClock](const library::IdSet &ids) {
        if (session)
            FrameMoveFolderPicker::present(*session, ids, undo(), choose, {}, *moveClock);
    };
    services.applications = m_applications.get();
    return services;
}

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
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    menu->setParent(parent, menu->windowFlags());
    return menu;
}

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
    if (m_shown)
        m_shown->close();
    QMenu *menu = build(frameID, ids, std::move(open));
    if (!menu)
        return;
    m_shown = menu;
    menu->popup(popupPoint());
}

FrameMoveFolderPicker::FolderChooser folderDialogChooser(QPointer<QWidget> parent, QString title,
                                                         QString acceptLabel)
{
    return [parent, title, acceptLabel](std::function<void(std::optional<QString>)> chosen) {
        auto *dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setDirectory(platform::Paths::folderPickerDirectory());
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setLabelText(QFileDialog::Accept, acceptLabel);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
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
