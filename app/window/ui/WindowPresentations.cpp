/*
 * Shows the window's dialogs: folder picker, notice, delete confirmation, move sheet and folder
 * renaming. Except for renaming, which is called directly, the dialogs follow requests held in the
 * library and the window state: their change signals queue a refresh(), which opens what is
 * requested and closes a delete or move dialog that no longer is. Button presses go back to
 * LibraryPresentations or the state and do not normally close the move sheet themselves. All
 * dialogs are window-modal and opened with open(), so no call here waits for an answer.
 */
#include "app/window/ui/WindowPresentations.h"

#include "app/library/LibrarySession.h"
#include "app/preferences/SettingValues.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/PlainText.h"
#include "app/window/FolderSheets.h"
#include "app/window/LibraryPresentations.h"
#include "app/window/LibraryWindowState.h"
#include "app/window/ui/WindowSymbols.h"
#include "platform/DesktopWording.h"
#include "platform/Paths.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QHBoxLayout>
#include <QPalette>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace window::ui {

namespace {

// One frame gets the singular sentences and any other number the plural ones: three frames give
// "Move 3 frames to Trash?".
window::DeleteWording deleteWording()
{
    window::DeleteWording wording;
    wording.title = [](const window::FrameList &frames) {
        return frames.size() == 1 ? QObject::tr("Move this frame to Trash?")
                                  : QObject::tr("Move %1 frames to Trash?").arg(frames.size());
    };
    wording.message = [](const window::FrameList &frames) {
        return frames.size() == 1 ? QObject::tr("The image file is moved to the Trash.")
                                  : QObject::tr("The image files are moved to the Trash.");
    };
    wording.confirmTitle = [](const window::FrameList &) { return QObject::tr("Move to Trash"); };
    return wording;
}

// A sheet that cannot be dismissed while its work runs.
class BusySheet : public QDialog
{
public:
    using QDialog::QDialog;
    bool busy = false;
    // Cancel, Escape and closing the window all end in reject(), so this one check holds the sheet
    // open. accept() is not affected by it.
    void reject() override
    {
        if (!busy)
            QDialog::reject();
    }
};

// The sheets' bottom row: Cancel (Escape) on the left, a flexible space, and
// the primary button (Return) on the right, whatever the desktop's own order.
std::pair<QPushButton *, QPushButton *> addSheetButtons(QDialog *sheet, QVBoxLayout *column, const QString &primary)
{
    auto *row = new QHBoxLayout;
    auto *cancel = new QPushButton(QObject::tr("Cancel"), sheet);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Without this, Cancel would become the default button while it has the focus, and Return
    // would press it.
    cancel->setAutoDefault(false);
    auto *confirm = new QPushButton(primary, sheet);
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addStretch(1);
    row->addWidget(confirm);
    column->addLayout(row);
    return {cancel, confirm};
}

} // namespace

WindowPresentations::WindowPresentations(library::LibrarySession &library, window::WindowSession &session,
                                         window::LibraryWindowState &state, QWidget *window)
    : QObject(window), m_library(library), m_window(window), m_session(session), m_state(state)
{
    // The undo manager is passed as a function, so it is looked up when it is needed and not fixed
    // at construction.
    m_logic = std::make_unique<window::LibraryPresentations>(library, session, state, deleteWording(),
                                                             [this] { return undoManager(); });
    const auto queue = [this] {
        // Several signals in one turn of the event loop lead to one refresh, which then sees the
        // settled state and not a step in between. The flag is cleared first, so a change made
        // during refresh() queues another.
        if (m_refreshQueued)
            return;
        m_refreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            refresh();
        });
    };
    for (const auto signal : {&library::LibrarySession::showFolderPickerChanged, &library::LibrarySession::noticeChanged,
                              &library::LibrarySession::showDeleteConfirmationChanged,
                              &library::LibrarySession::deleteIDsChanged})
        connect(&library, signal, this, queue);
    // These two run directly, not through the queue, and only touch a dialog that is already open.
    connect(m_logic.get(), &window::LibraryPresentations::changed, this, &WindowPresentations::updateDelete);
    connect(m_logic.get(), &window::LibraryPresentations::changed, this, &WindowPresentations::updateMove);
    connect(&state, &window::LibraryWindowState::choosingMoveDestinationChanged, this, queue);
    // Picks up requests that were made before this object was connected.
    queue();
}

WindowPresentations::~WindowPresentations() = default;

void WindowPresentations::setDeleteWording(window::DeleteWording wording)
{
    m_logic->setDeleteWording(std::move(wording));
    if (m_delete)
        updateDelete();
}

void WindowPresentations::refresh()
{
    using P = window::LibraryPresentations::Presentation;
    // At most one of picker, notice and delete confirmation opens per pass, in that order. If a
    // notice and a deletion are requested together, the notice opens and the deletion waits for a
    // later refresh. The move sheet is judged apart and waits for the picker only.
    const QList<P> requested = m_logic->requested();
    if (requested.contains(P::folderPicker) && !m_picker)
        showPicker();
    else if (requested.contains(P::notice) && !m_notice && !m_picker)
        showNotice();
    else if (requested.contains(P::deleteConfirmation) && !m_delete && !m_picker && !m_notice)
        showDelete();
    if (!requested.contains(P::deleteConfirmation) && m_delete)
        m_delete->close();
    if (requested.contains(P::moveSheet) && !m_move && !m_picker)
        showMove();
    // close() ends in reject(), so the sheet's rejected handler runs here as well and sets the
    // state to the value it already has.
    if (!requested.contains(P::moveSheet) && m_move)
        m_move->close();
    updateDelete();
    updateMove();
}

void WindowPresentations::showMove()
{
    auto *sheet = new BusySheet(m_window);
    sheet->setObjectName(QStringLiteral("moveToFolder"));
    sheet->setWindowTitle(window::MoveDestinationModel::title());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedWidth(400);
    // Serves the explanation only. The button handlers build a model of their own, since the
    // folders and pending frames can change while the sheet is open.
    const window::MoveDestinationModel model(m_session, m_state.pendingMoveIDs());
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto *title = new QLabel(window::MoveDestinationModel::title(), sheet);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    column->addWidget(title);
    auto *explanation = new QLabel(model.explanation(), sheet);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(explanation);
    auto *list = new QListWidget(sheet);
    list->setObjectName(QStringLiteral("destinationFolders"));
    list->setAccessibleName(tr("Destination folders"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMinimumHeight(180);
    column->addWidget(list);
    auto *empty = new QLabel(window::MoveDestinationModel::emptyNote(), sheet);
    empty->setObjectName(QStringLiteral("noDestinations"));
    empty->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(empty);
    auto *addFolder = new QPushButton(tr("Add Folder…"), sheet);
    addFolder->setObjectName(QStringLiteral("addFolder"));
    addFolder->setAutoDefault(false);
    column->addWidget(addFolder, 0, Qt::AlignLeft);
    const auto buttons = addSheetButtons(sheet, column, tr("Move"));
    QPushButton *cancel = buttons.first;
    QPushButton *move = buttons.second;
    move->setObjectName(QStringLiteral("move"));

    // The list keeps one row per folder; only the rows that accept the frames can be chosen.
    const auto selection = [list]() -> std::optional<QString> {
        const QList<QListWidgetItem *> chosen = list->selectedItems();
        if (chosen.isEmpty())
            return std::nullopt;
        return chosen.first()->data(Qt::UserRole).toString();
    };
    // updateMove() rebuilds the list that sent this signal; it blocks the list's signals
    // meanwhile, or the two would call each other without end.
    connect(list, &QListWidget::itemSelectionChanged, sheet, [this] { updateMove(); });
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    // Clearing the state takes back the request, which would otherwise make the next refresh open
    // the sheet again.
    connect(sheet, &QDialog::rejected, this, [this] { m_state.setChoosingMoveDestination(false); });
    connect(move, &QPushButton::clicked, sheet, [this, selection] {
        const window::MoveDestinationModel current(m_session, m_state.pendingMoveIDs());
        // Gets no value when no row is selected. The sheet is not closed here; refresh() does that
        // once the move sheet is no longer requested.
        current.pressMove(selection(), [this](const QString &folderID) { m_logic->moveChosen(folderID); });
    });
    connect(addFolder, &QPushButton::clicked, sheet, [this, sheet] {
        const window::MoveDestinationModel current(m_session, m_state.pendingMoveIDs());
        // Set before the check, so an update that comes in meanwhile already sees the adding under
        // way. Both ways out of this handler clear it.
        m_addingFolder = true;
        sheet->setEnabled(false);
        // A refusal is said through the library's notice; the sheet stays.
        if (!current.mayAddFolder()) {
            m_addingFolder = false;
            sheet->setEnabled(true);
            updateMove();
            return;
        }
        // The sheet can be closed while the new folder is being made. The flag is cleared before
        // the guard is tested, so that a sheet opened later does not start with it set.
        QPointer<QDialog> guard(sheet);
        moveToNewFolder(m_state.pendingMoveIDs(), [this, guard](bool moved) {
            m_addingFolder = false;
            if (!guard)
                return;
            guard->setEnabled(true);
            // A successful move ends the choice through the state, and the queued refresh closes
            // the sheet. After a failed one the sheet is usable again.
            if (moved)
                m_state.setChoosingMoveDestination(false);
            updateMove();
        });
    });
    // updateMove() does nothing without m_move, so the assignment has to come before the first
    // fill.
    m_move = sheet;
    updateMove();
    sheet->open();
}

void WindowPresentations::updateMove()
{
    if (!m_move)
        return;
    // The widgets are found by the object names given in showMove() and used without a null check,
    // so a name must be changed in both places.
    auto *list = m_move->findChild<QListWidget *>(QStringLiteral("destinationFolders"));
    auto *empty = m_move->findChild<QLabel *>(QStringLiteral("noDestinations"));
    auto *addFolder = m_move->findChild<QPushButton *>(QStringLiteral("addFolder"));
    auto *move = m_move->findChild<QPushButton *>(QStringLiteral("move"));
    const window::MoveDestinationModel model(m_session, m_state.pendingMoveIDs());
    std::optional<QString> selected;
    // The selection is read before clear() deletes the items, and is kept by folder ID because row
    // positions may shift.
    if (!list->selectedItems().isEmpty())
        selected = list->selectedItems().first()->data(Qt::UserRole).toString();
    const QList<window::MoveDestinationModel::Row> rows = model.rows();
    const QSignalBlocker blocker(list);
    list->clear();
    const QIcon folderIcon = symbolIcon(QStringLiteral("folder"), m_move->palette().color(QPalette::WindowText));
    bool anyEnabled = false;
    bool stillSelected = false;
    for (const auto &row : rows) {
        auto *item = new QListWidgetItem(folderIcon, row.name, list);
        item->setData(Qt::UserRole, row.id);
        // A folder that cannot take the frames stays visible but cannot be selected.
        item->setFlags(row.enabled ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags);
        anyEnabled = anyEnabled || row.enabled;
        if (row.enabled && selected == row.id) {
            item->setSelected(true);
            stillSelected = true;
        }
    }
    // A folder that has vanished or no longer accepts the frames stops counting as selected, so
    // the Move button is judged as if nothing were chosen.
    if (!stillSelected)
        selected.reset();
    // The note depends on usable rows, not on an empty list: three folders that all refuse the
    // frames show the note under the three rows.
    empty->setVisible(!anyEnabled);
    addFolder->setEnabled(model.addFolderEnabled(m_addingFolder));
    move->setEnabled(model.moveEnabled(selected));
}

void WindowPresentations::showPicker()
{
    auto *picker = new QFileDialog(m_window, tr("Choose a Folder"));
    picker->setObjectName(QStringLiteral("folderPicker"));
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    picker->setDirectory(platform::Paths::folderPickerDirectory());
    picker->setWindowModality(Qt::WindowModal);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // finished comes for accepting and cancelling alike, so the logic hears of each ending.
    // Accepting without a selected path counts as cancelled.
    connect(picker, &QFileDialog::finished, this, [this, picker](int result) {
        const QStringList chosen = picker->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            m_logic->folderChosen(chosen.first());
        else
            m_logic->folderPickerCancelled();
    });
    // Remembered before opening, so that a refresh in the meantime does not open a second picker.
    m_picker = picker;
    picker->open();
}

void WindowPresentations::showNotice()
{
    auto *alert = new QMessageBox(QMessageBox::Warning, window::LibraryPresentations::noticeTitle(),
                                  m_logic->noticeMessage(), QMessageBox::Ok, m_window);
    alert->setObjectName(QStringLiteral("noticeAlert"));
    // The message can contain names, which must not be read as markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Whichever way the alert is closed, the notice is dismissed.
    connect(alert, &QMessageBox::finished, this, [this] { m_logic->dismissNotice(); });
    m_notice = alert;
    alert->open();
}

void WindowPresentations::showDelete()
{
    const auto confirmation = m_logic->deleteConfirmation();
    auto *alert = new QMessageBox(QMessageBox::Question, confirmation.title, confirmation.title, QMessageBox::NoButton,
                                  m_window);
    alert->setObjectName(QStringLiteral("deleteConfirmation"));
    alert->setInformativeText(confirmation.message);
    kit::showPlainText(*alert);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *cancel = alert->addButton(QMessageBox::Cancel);
    // Like the confirm button beside it: a word, no icon from the desktop's theme.
    cancel->setIcon(QIcon());
    // The button is kept by pointer and by object name: the click handler compares the pointer,
    // updateDelete() searches for the name.
    QPushButton *confirm = alert->addButton(confirmation.confirmTitle, QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmDelete"));
    alert->setDefaultButton(confirm);
    // Return confirms and Escape cancels. The escape button is named outright and not left to be
    // worked out from the roles.
    alert->setEscapeButton(cancel);
    connect(alert, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton *button) {
        // Confirming checks the policy once more; a refused confirm deletes nothing.
        if (button == confirm)
            m_logic->confirmDelete();
        else
            m_logic->cancelDelete();
    });
    connect(alert, &QMessageBox::rejected, this, [this] {
        // Closing the alert without a button, as refresh() does, also emits rejected. The check
        // keeps a request that has already ended from being cancelled again.
        if (m_library.showDeleteConfirmation())
            m_logic->cancelDelete();
    });
    m_delete = alert;
    // Sets the confirm button's state before the alert is visible.
    updateDelete();
    alert->open();
}

void WindowPresentations::updateDelete()
{
    if (!m_delete)
        return;
    const auto confirmation = m_logic->deleteConfirmation();
    // Only the button follows later changes; title and message stay as they were when the alert
    // opened.
    if (auto *confirm = m_delete->findChild<QPushButton *>(QStringLiteral("confirmDelete")))
        confirm->setEnabled(confirmation.confirmEnabled);
}

void WindowPresentations::rename(const model::LibraryFolder &folder)
{
    // One rename at a time: a call made while a sheet is open is ignored, even for another folder.
    if (m_rename)
        return;
    auto *sheet = new BusySheet(m_window);
    sheet->setObjectName(QStringLiteral("renameFolder"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedWidth(420);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto *title = new QLabel(tr("Rename Folder"), sheet);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    column->addWidget(title);
    auto *explanation = new QLabel(platform::desktopSentence(platform::DesktopSentence::renameFolderNote), sheet);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    auto *name = new QLineEdit(folder.name, sheet);
    name->setObjectName(QStringLiteral("folderName"));
    name->setAccessibleName(tr("Folder name"));
    column->addWidget(name);
    auto *error = new QLabel(sheet);
    error->setObjectName(QStringLiteral("renameError"));
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    column->addWidget(error);
    const auto buttons = addSheetButtons(sheet, column, tr("Rename"));
    QPushButton *cancel = buttons.first;
    QPushButton *confirm = buttons.second;

    // The last failed rename's sentence; it stays until Rename is pressed
    // again, behind the hint for a name that cannot be used.
    auto failure = std::make_shared<std::optional<QString>>();
    // Brings message, colour, height and button in line with the typed name. It is run on each
    // edit, when a rename starts or fails, and once before the sheet opens.
    const auto update = [this, sheet, column, name, error, confirm, folder, failure] {
        const auto validated = window::RenameFolderRules::validated(name->text());
        const bool failed = validated.name && failure->has_value();
        // The hint for an unusable name wins over an earlier failure. If a rename failed and the
        // field is then emptied, the hint appears; typing a usable name brings the failure back in
        // red.
        error->setText(validated.name ? failure->value_or(QString()) : validated.error);
        QPalette colours = sheet->palette();
        colours.setColor(QPalette::WindowText, failed ? kit::namedColour(preferences::NamedColor::red)
                                                      : colours.color(QPalette::PlaceholderText));
        error->setPalette(colours);
        error->setVisible(!error->text().isEmpty());
        // The sheet's width is fixed: it grows to show every line of the text.
        column->activate();
        // The layout is activated first, so the height is computed with the label's new text and
        // visibility.
        sheet->resize(sheet->width(), column->totalHeightForWidth(sheet->width()));
        confirm->setEnabled(window::RenameFolderRules::renameEnabled(name->text(), folder.name, sheet->busy, captureBusy()));
    };
    connect(name, &QLineEdit::textChanged, sheet, update);
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, sheet, [this, sheet, name, cancel, confirm, folder, failure, update] {
        if (!window::RenameFolderRules::validated(name->text()).name)
            return;
        // A new attempt drops the old failure before update() redraws the message.
        failure->reset();
        // From here until the answer arrives the sheet refuses to be dismissed, and update()
        // passes the flag on to the rule for the Rename button.
        sheet->busy = true;
        for (QWidget *control : std::initializer_list<QWidget *>{name, cancel, confirm})
            control->setEnabled(false);
        update();
        QPointer<BusySheet> guard(sheet);
        // The session trims and checks the name as typed once more.
        const QString typed = name->text();
        // An empty result means success; otherwise it carries the sentence to show.
        QCoro::connect(window::RenameFolderRules::outcome(m_library.renameFolder(folder.id, typed, captureBusy()), typed),
                       this, [guard, name, cancel, failure, update](const std::optional<QString> &failed) {
                           // The name field, Cancel and the label belong to the sheet, so the
                           // plain pointers to them are valid only while the guard is.
                           if (!guard)
                               return;
                           // Cleared before update() runs, or the Rename button would still be
                           // judged as if the work were going on.
                           guard->busy = false;
                           if (!failed) {
                               guard->accept();
                               return;
                           }
                           *failure = *failed;
                           name->setEnabled(true);
                           cancel->setEnabled(true);
                           // Decides on the Rename button, which is therefore not enabled by hand
                           // like the other two controls.
                           update();
                           // Comes after the field is enabled, since a disabled widget cannot take
                           // the focus.
                           name->setFocus();
                       });
    });
    update();
    m_rename = sheet;
    sheet->open();
    name->setFocus();
}

} // namespace window::ui
