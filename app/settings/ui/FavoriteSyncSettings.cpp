/*
 * Shows the state of favourite sync, its account and the backup of the personal state, and passes
 * the user's choices to the services it was given. State runs one way: a controller signal or a
 * finished account action calls refresh(), which takes a snapshot of the services, has
 * syncPaneRows() turn it into row values and writes these to the widgets in apply(). Longer work
 * runs in coroutines, whose results come back through QCoro::connect while the receiver still
 * exists. Modal panels run their own event loop, so the code after them first checks that the page
 * is still there.
 */
#include "app/settings/ui/FavoriteSyncSettings.h"

#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"
#include "app/sync/FavoriteSyncController.h"
#include "app/sync/FavoriteSyncSignIn.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/QmdSettingsStyle.h"
#include "app/ui-kit/SessionBus.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/KitPainting.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"
#include "app/window/FileManagerReveal.h"
#include "platform/DesktopWording.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace settings::ui {
namespace {

using platform::DesktopSentence;
using platform::desktopSentence;

// Sizes are given on a scale where 13 stands for the application font: with a 10 point application
// font, 11 gives 10 * 11 / 13, about 8.5 points. Family and weight come from the widget.
QFont syncPageFont(const QWidget *widget, double points)
{
    QFont font = widget->font();
    font.setPointSizeF(QApplication::font().pointSizeF() * points / 13);
    return font;
}

// Outside text (sentences of the controller and the store, server and user
// names) is never read as markup.
QLabel *syncPageLabel(const QString &objectName, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QPushButton *syncPageButton(const QString &title, const QString &objectName)
{
    auto *button = new QPushButton(title);
    button->setObjectName(objectName);
    return button;
}

// The line between the switch and the Account row, which share one row of the card.
class SyncPageDivider : public QWidget
{
public:
    SyncPageDivider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colour is looked up at each painting and not stored, so a repaint after a change of
        // theme picks up the new one.
        QPainter(this).fillRect(rect(), kit::settings::dividerColour(kit::kitColors(this)));
    }
};

// A modal alert with a confirming first button (the default) and Cancel.
bool syncPageConfirm(QWidget *parent, const QString &question, const QString &detail, const QString &confirmTitle)
{
    // exec() runs a nested event loop in which the parent, and the alert with it, can be
    // destroyed. The QPointer then turns null, which counts as a refusal and avoids a second
    // delete.
    QPointer<QMessageBox> alert = new QMessageBox(parent);
    alert->setObjectName(QStringLiteral("sync.alert"));
    alert->setTextFormat(Qt::PlainText);
    alert->setText(question);
    alert->setInformativeText(detail);
    QPushButton *confirm = alert->addButton(confirmTitle, QMessageBox::AcceptRole);
    alert->addButton(QMessageBox::Cancel);
    alert->setDefaultButton(confirm);
    alert->exec();
    if (!alert)
        return false;
    // Read before the delete, since the clicked button belongs to the alert. Escape and closing
    // the window count as Cancel, so only the confirming button gives true.
    const bool confirmed = alert->clickedButton() == confirm;
    delete alert.data();
    return confirmed;
}

// Runs a modal file panel; the chosen file, or nothing.
std::optional<QString> syncPagePanel(QWidget *parent, QFileDialog::AcceptMode mode, const QString &title,
                                     const QString &proposedName)
{
    // Guarded like the alert above: if the parent goes away while the panel is open, the QPointer
    // is null and no file was chosen.
    QPointer<QFileDialog> panel = new QFileDialog(parent);
    panel->setObjectName(QStringLiteral("sync.panel"));
    panel->setAcceptMode(mode);
    // Saving must accept a name that does not exist yet, while opening requires a file that is
    // there.
    panel->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!title.isEmpty())
        panel->setWindowTitle(title);
    if (!proposedName.isEmpty())
        panel->selectFile(proposedName);
    panel->setWindowModality(Qt::ApplicationModal);
    const int result = panel->exec();
    if (!panel)
        return std::nullopt;
    // The selection is copied out before the panel is deleted. A cancelled panel can still hold a
    // selection, so the result code is checked as well as the list.
    const QStringList files = panel->selectedFiles();
    delete panel.data();
    if (result != QDialog::Accepted || files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    return files.first();
}

// The store's own sentence, word for word.
QString syncPageFailure(const std::exception &error)
{
    // A store error is recognised by its type because the callers catch std::exception; other
    // errors give their what() text, read as UTF-8.
    if (const auto *store = dynamic_cast<const storage::PersonalStateError *>(&error))
        return store->message();
    return QString::fromUtf8(error.what());
}

// Returns the sentence to show, for success and failure alike, so that no exception reaches the
// caller. The destination is taken by value because the coroutine outlives the call that starts
// it; the store is only referenced and must live until the export ends.
QCoro::Task<QString> syncPageExport(storage::PersonalStateStore &store, QString destination)
{
    QString outcome = syncpane::exported;
    try {
        co_await store.exportSnapshot(destination);
    } catch (const std::exception &error) {
        outcome = syncPageFailure(error);
    }
    co_return outcome;
}

// Works like syncPageExport(): the source path is kept in the coroutine, and a failed import
// becomes the sentence to show.
QCoro::Task<QString> syncPageImport(storage::PersonalStateStore &store, QString source)
{
    QString outcome = syncpane::imported;
    try {
        co_await store.importSnapshot(source);
    } catch (const std::exception &error) {
        outcome = syncPageFailure(error);
    }
    co_return outcome;
}

// An empty result means signed in; otherwise it holds the sentence for the dialog. Address, user
// and password are held by the coroutine itself, so closing the dialog during the attempt leaves
// them valid. The account is a reference and must outlive the attempt.
QCoro::Task<std::optional<QString>> syncPageSignIn(favoritesync::FavoriteSyncSignIn &account, QUrl address,
                                                   QString user, QString password)
{
    std::optional<QString> refusal;
    try {
        co_await account.signIn(std::move(address), std::move(user), std::move(password));
    } catch (const favoritesync::FavoriteSyncSignInError &error) {
        refusal = error.message();
    } catch (const std::exception &error) {
        refusal = QString::fromUtf8(error.what());
    }
    co_return refusal;
}

// As with signing in, an empty result is success and a text is the failure to show.
QCoro::Task<std::optional<QString>> syncPageSignOut(favoritesync::FavoriteSyncSignIn &account)
{
    std::optional<QString> failure;
    try {
        co_await account.signOut();
    } catch (const favoritesync::FavoriteSyncSignInError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    co_return failure;
}

// Copies all the values the page shows at once, so that apply() works on one snapshot. A null
// service leaves its fields at the defaults of SyncPaneState.
SyncPaneState syncPageStateOf(const FavoriteSyncSettingsServices &services)
{
    SyncPaneState state;
    if (const favoritesync::FavoriteSyncController *sync = services.sync) {
        state.enabled = sync->enabled();
        state.status = sync->status();
        state.lastSuccess = sync->lastSuccess();
        state.error = sync->error();
        state.needsZoneRecovery = sync->needsZoneRecovery();
        state.isConfigurationUnavailable = sync->isConfigurationUnavailable();
        state.isSyncing = sync->isSyncing();
        state.lastRequestCompleted = sync->lastRequestCompleted();
    }
    if (services.account) {
        // toDisplayString() leaves out a password contained in the address, so it never reaches
        // the label.
        if (const auto account = services.account->signedInAccount())
            state.account = SyncPaneAccount{account->serverURL.toDisplayString(), account->user};
        // Set only when there is an account service: a missing service is not reported here as
        // being signed out.
        state.signedOut = !state.account;
    }
    return state;
}

} // namespace

// The sign-in dialog.

SyncSignInDialog::SyncSignInDialog(favoritesync::FavoriteSyncSignIn &account, QWidget *parent)
    : QDialog(parent)
    , m_account(account)
    , m_server(new QLineEdit)
    , m_user(new QLineEdit)
    , m_password(new QLineEdit)
    , m_refusal(syncPageLabel(QStringLiteral("sync.signIn.refusal")))
    , m_signIn(new QPushButton(QStringLiteral("Sign In")))
    , m_cancel(new QPushButton(QStringLiteral("Cancel")))
{
    setObjectName(QStringLiteral("sync.signIn"));
    setWindowTitle(QStringLiteral("Sign In to Your Sync Account"));
    setWindowModality(Qt::WindowModal);
    m_server->setObjectName(QStringLiteral("sync.signIn.server"));
    m_server->setPlaceholderText(QStringLiteral("https://server.example/remote.php/dav/"));
    m_user->setObjectName(QStringLiteral("sync.signIn.user"));
    m_password->setObjectName(QStringLiteral("sync.signIn.password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // Server and user are filled in from a known account; the password always has to be typed.
    if (const auto current = account.signedInAccount()) {
        m_server->setText(current->serverURL.toDisplayString());
        m_user->setText(current->user);
    }
    m_refusal->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette refusalColours = m_refusal->palette();
    refusalColours.setColor(QPalette::WindowText, kit::namedColour(preferences::NamedColor::red));
    m_refusal->setPalette(refusalColours);
    // The label takes no room in the dialog until attempt() has a refusal to show.
    m_refusal->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Server:"), m_server);
    form->addRow(QStringLiteral("User name:"), m_user);
    form->addRow(QStringLiteral("Password:"), m_password);
    layout->addLayout(form);
    layout->addWidget(m_refusal);
    auto *buttons = new QDialogButtonBox;
    m_signIn->setObjectName(QStringLiteral("sync.signIn.confirm"));
    m_signIn->setDefault(true);
    buttons->addButton(m_signIn, QDialogButtonBox::AcceptRole);
    buttons->addButton(m_cancel, QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(m_signIn, &QPushButton::clicked, this, &SyncSignInDialog::attempt);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(420);
}

// Cancel is left out on purpose of the list, so the user can leave the dialog while an attempt is
// running. The casts give the braced list one element type, which the loop needs.
void SyncSignInDialog::setBusy(bool busy)
{
    for (QWidget *widget : {static_cast<QWidget *>(m_server), static_cast<QWidget *>(m_user),
                            static_cast<QWidget *>(m_password), static_cast<QWidget *>(m_signIn)})
        widget->setEnabled(!busy);
}

void SyncSignInDialog::attempt()
{
    // The disabled Sign In button doubles as the mark of a running attempt, so a second call
    // cannot start another one beside it.
    if (!m_signIn->isEnabled())
        return;
    setBusy(true);
    QString address = m_server->text().trimmed();
    // A bare host name means https.
    if (!address.isEmpty() && !address.contains(QLatin1String("://")))
        address.prepend(QLatin1String("https://"));
    // The dialog is the context of the callback: if it is destroyed before the attempt ends, the
    // callback is not run and no deleted widget is touched.
    QCoro::connect(syncPageSignIn(m_account, QUrl(address), m_user->text(), m_password->text()), this,
                   [this](const std::optional<QString> &refusal) {
                       // The fields are enabled before anything else because a disabled password
                       // field could not take the focus below.
                       setBusy(false);
                       if (refusal) {
                           m_refusal->setText(*refusal);
                           m_refusal->show();
                           // The dialog stays open with server and user kept, and the password is
                           // selected so that typing replaces it.
                           m_password->setFocus();
                           m_password->selectAll();
                           Q_EMIT attemptFinished();
                           return;
                       }
                       m_refusal->hide();
                       m_password->clear();
                       // signedIn() goes out while the dialog still exists; accept() comes last
                       // because it closes the dialog, which the page has set to be deleted on
                       // closing. attemptFinished() is sent after a refusal too, so it marks the
                       // end of an attempt and not its success.
                       Q_EMIT signedIn();
                       Q_EMIT attemptFinished();
                       accept();
                   });
}

// The page.

FavoriteSyncSettings::FavoriteSyncSettings(FavoriteSyncSettingsServices services, QWidget *parent)
    : SettingsPage(parent)
    , m_services(std::move(services))
{
    // A caller may name another folder; without one the store's own directory is revealed.
    if (m_services.stateFolder.isEmpty())
        m_services.stateFolder = storage::PersonalStateStore::directory();
    buildSyncSection();
    buildBackupSection();
    if (favoritesync::FavoriteSyncController *sync = m_services.sync) {
        using Controller = favoritesync::FavoriteSyncController;
        // Any change rereads the whole state, so no signal needs a handler of its own. The braced
        // list deduces one pointer type, so a signal with different parameters would need a
        // separate connect().
        for (auto signal : {&Controller::enabledChanged, &Controller::statusChanged, &Controller::lastSuccessChanged,
                            &Controller::errorChanged, &Controller::needsZoneRecoveryChanged,
                            &Controller::isConfigurationUnavailableChanged, &Controller::isSyncingChanged,
                            &Controller::lastRequestCompletedChanged})
            connect(sync, signal, this, &FavoriteSyncSettings::refresh);
    }
    // The first filling of the rows. apply() writes to the widgets of the sync section without
    // testing them for null, so that section has to be built before this call.
    refresh();
}

// Hides or shows a row together with the divider above it, so that no doubled line is left in the
// card. The row must already have been added to a section, since its parent is used at once.
void FavoriteSyncSettings::setRowShown(QWidget *row, bool shown)
{
    // The section keeps each row in a holder, after a divider when it is not the first.
    QWidget *holder = row->parentWidget();
    holder->setVisible(shown);
    auto *card = qobject_cast<kit::QmdSettingsCard *>(holder->parentWidget());
    if (!card)
        return;
    // For a layout of holder, divider, holder, the second holder has index 2 and its divider index
    // 1. The first row has index 0 and no divider before it; the cast leaves a neighbour of
    // another kind alone.
    const int index = card->contentLayout()->indexOf(holder);
    if (index > 0) {
        if (auto *divider = qobject_cast<kit::QmdSettingsDivider *>(card->contentLayout()->itemAt(index - 1)->widget()))
            divider->setVisible(shown);
    }
}

void FavoriteSyncSettings::buildSyncSection()
{
    SettingsSection *section = addSection(desktopSentence(DesktopSentence::syncSettingsSectionTitle),
                                          desktopSentence(DesktopSentence::syncSettingsSectionFooter));
    section->setObjectName(QStringLiteral("sync.section"));

    // The switch and the Account row are one row of the card, so that the
    // search's "sync.enabled" reveals both.
    auto *top = new QWidget;
    top->setObjectName(QStringLiteral("sync.enabled"));
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(7);
    // Built switched off; the refresh() at the end of the constructor sets the real position.
    m_switch = new SettingsToggle(desktopSentence(DesktopSentence::syncSettingsSwitchTitle), false);
    m_switch->setObjectName(QStringLiteral("sync.switchRow"));
    m_switch->control()->setObjectName(QStringLiteral("sync.switch"));
    // Only the controller is told. The page follows when the controller reports a change, so the
    // shown state is the controller's and not just the last click.
    connect(m_switch, &SettingsToggle::toggled, this, [this](bool on) {
        if (m_services.sync)
            m_services.sync->setEnabled(on);
    });
    topLayout->addWidget(withSettingsIcon(m_switch, QStringLiteral("icloud.fill"), preferences::NamedColor::blue));
    topLayout->addWidget(new SyncPageDivider);

    auto *accountRow = new SettingsPreferenceRow(syncpane::accountTitle);
    accountRow->setObjectName(QStringLiteral("sync.account"));
    m_account = syncPageLabel(QStringLiteral("sync.account.name"));
    m_account->setWordWrap(false);
    m_account->setForegroundRole(QPalette::PlaceholderText);
    m_account->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_accountButton = syncPageButton(syncpane::signIn, QStringLiteral("sync.account.action"));
    connect(m_accountButton, &QPushButton::clicked, this, &FavoriteSyncSettings::accountAction);
    accountRow->addContent(m_account);
    accountRow->addContent(m_accountButton);
    topLayout->addWidget(accountRow);
    m_accountNote = syncPageLabel(QStringLiteral("sync.account.note"));
    m_accountNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Measured from the page's font, because the label has no parent to take one from at this
    // point.
    m_accountNote->setFont(syncPageFont(this, 11));
    m_accountNote->hide();
    topLayout->addWidget(m_accountNote);
    section->addRow(top);

    m_status = syncPageLabel(QStringLiteral("sync.status"));
    m_status->setForegroundRole(QPalette::PlaceholderText);
    section->addRow(m_status);

    m_lastSuccess = syncPageLabel(QStringLiteral("sync.lastSuccess"));
    m_lastSuccess->setFont(syncPageFont(this, 10));
    section->addRow(m_lastSuccess);

    m_error = syncPageLabel(QStringLiteral("sync.error"));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    section->addRow(m_error);

    m_recoveryRow = new QWidget;
    m_recoveryRow->setObjectName(QStringLiteral("sync.recoveryRow"));
    auto *recovery = new QHBoxLayout(m_recoveryRow);
    recovery->setContentsMargins(0, 0, 0, 0);
    QPushButton *restore = syncPageButton(desktopSentence(DesktopSentence::syncRestoreFromThisComputer),
                                          QStringLiteral("sync.recovery"));
    QPushButton *keep =
        syncPageButton(desktopSentence(DesktopSentence::syncKeepOnThisComputer), QStringLiteral("sync.keep"));
    connect(restore, &QPushButton::clicked, this, &FavoriteSyncSettings::restore);
    // Keeping the favourites here does the same as turning the switch off; the rows follow from
    // the controller's signals.
    connect(keep, &QPushButton::clicked, this, [this] {
        if (m_services.sync)
            m_services.sync->setEnabled(false);
    });
    recovery->addWidget(restore);
    recovery->addWidget(keep);
    recovery->addStretch();
    section->addRow(m_recoveryRow);

    m_syncNowRow = new QWidget;
    m_syncNowRow->setObjectName(QStringLiteral("sync.nowRow"));
    auto *now = new QHBoxLayout(m_syncNowRow);
    now->setContentsMargins(0, 0, 0, 0);
    now->setSpacing(12);
    m_syncNow = syncPageButton(syncpane::syncNow, QStringLiteral("sync.now"));
    connect(m_syncNow, &QPushButton::clicked, this, [this] {
        if (!m_services.sync)
            return;
        // The returned task is not awaited: progress and outcome arrive through the controller's
        // signals, which refresh this row.
        auto task = m_services.sync->syncNow();
        Q_UNUSED(task);
    });
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("sync.progress"));
    // Equal limits make Qt draw a moving busy bar, as there is no known share of the work to show.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(64, 8);
    kit::setAccessibilityHidden(m_progress, true);
    m_finished = syncPageLabel(QStringLiteral("sync.finished"));
    m_finished->setWordWrap(false);
    m_finished->setFont(syncPageFont(this, 10));
    m_finished->setForegroundRole(QPalette::PlaceholderText);
    now->addWidget(m_syncNow, 0, Qt::AlignVCenter);
    now->addWidget(m_progress, 0, Qt::AlignVCenter);
    now->addWidget(m_finished, 0, Qt::AlignVCenter);
    now->addStretch();
    section->addRow(m_syncNowRow);
}

void FavoriteSyncSettings::buildBackupSection()
{
    SettingsSection *section = addSection(syncpane::backupTitle, syncpane::backupFooter);
    section->setObjectName(QStringLiteral("sync.backup"));
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("sync.backupRow"));
    auto *buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    QPushButton *exportButton = syncPageButton(syncpane::exportState, QStringLiteral("sync.export"));
    QPushButton *importButton = syncPageButton(syncpane::importState, QStringLiteral("sync.import"));
    QPushButton *revealButton = syncPageButton(syncpane::revealFolder, QStringLiteral("sync.folder"));
    connect(exportButton, &QPushButton::clicked, this, &FavoriteSyncSettings::exportState);
    connect(importButton, &QPushButton::clicked, this, &FavoriteSyncSettings::importState);
    connect(revealButton, &QPushButton::clicked, this, &FavoriteSyncSettings::revealStateFolder);
    buttons->addWidget(exportButton);
    buttons->addWidget(importButton);
    buttons->addWidget(revealButton);
    buttons->addStretch();
    section->addRow(row);

    m_messageLabel = syncPageLabel(QStringLiteral("sync.message"));
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    section->addRow(m_messageLabel);
    // This has to follow addRow(), which creates the holder that is hidden here. The row appears
    // with the first message.
    setRowShown(m_messageLabel, false);
}

// Takes the state from the services, replacing one set by showState().
void FavoriteSyncSettings::refresh()
{
    m_state = syncPageStateOf(m_services);
    apply();
}

// Shows a given state without asking the services. It lasts until the next refresh(), and
// accountAction() also decides by it.
void FavoriteSyncSettings::showState(const SyncPaneState &state)
{
    m_state = state;
    apply();
}

// Writes every row from m_state alone. What to show is decided in syncPaneRows(); this method only
// carries it over, so it can be called as often as needed.
void FavoriteSyncSettings::apply()
{
    const SyncPaneRows rows = syncPaneRows(m_state);
    {
        // The control is kept silent while its position is set, so that showing a state is not
        // taken for a user's click and sent to the controller as setEnabled().
        const QSignalBlocker quiet(m_switch->control());
        m_switch->setOn(rows.switchOn);
    }
    m_switch->setEnabled(rows.switchEnabled);
    m_account->setText(rows.accountLine);
    m_accountButton->setText(rows.signedIn ? syncpane::signOut : syncpane::signIn);
    // Without an account service the button has nothing to act on. With one, this also enables the
    // button again after a sign-out.
    m_accountButton->setEnabled(m_services.account != nullptr);

    m_status->setText(rows.statusLine);
    m_lastSuccess->setText(rows.lastSuccessLine.value_or(QString()));
    // An absent line clears the label and removes its row, so no old text or empty gap remains.
    setRowShown(m_lastSuccess, rows.lastSuccessLine.has_value());
    m_error->setText(rows.errorLine.value_or(QString()));
    QPalette errorColours = m_error->palette();
    // The tone is applied anew each time, because one label serves both the quiet notes and the
    // red errors.
    errorColours.setColor(QPalette::WindowText, rows.errorTone == SyncErrorTone::secondary
                                                    ? kit::kitColors(this).secondaryLabel
                                                    : kit::namedColour(preferences::NamedColor::red));
    m_error->setPalette(errorColours);
    setRowShown(m_error, rows.errorLine.has_value());

    setRowShown(m_recoveryRow, rows.recoveryButtons);
    setRowShown(m_syncNowRow, rows.syncNowRow);
    m_syncNow->setEnabled(rows.syncNowEnabled);
    m_progress->setVisible(rows.progress);
    m_finished->setText(rows.finishedLine.value_or(QString()));
    // Shown and hidden directly, like the progress bar: its parent is the whole Sync Now row,
    // which setRowShown() would hide along with the button.
    m_finished->setVisible(rows.finishedLine.has_value());
}

void FavoriteSyncSettings::restore()
{
    // The question runs an event loop in which the page may be destroyed. The check below tests
    // self first, before m_services is read from the page.
    const QPointer<FavoriteSyncSettings> self(this);
    const bool confirmed = syncPageConfirm(window(), desktopSentence(DesktopSentence::syncRestoreQuestion),
                                           desktopSentence(DesktopSentence::syncRestoreDetail),
                                           desktopSentence(DesktopSentence::syncRestoreConfirm));
    if (!self || !confirmed || !m_services.sync)
        return;
    // The controller's own properties report what follows.
    auto task = m_services.sync->restoreCloudFromThisMac();
    Q_UNUSED(task);
}

void FavoriteSyncSettings::accountAction()
{
    favoritesync::FavoriteSyncSignIn *account = m_services.account;
    if (!account)
        return;
    // The shown state picks the action, so the click does what the button's title says.
    if (m_state.account) {
        // Keeps a second click from starting another sign-out right away; refresh() in the
        // callback enables the button again through apply().
        m_accountButton->setEnabled(false);
        QCoro::connect(syncPageSignOut(*account), this, [this](const std::optional<QString> &failure) {
            // A failure stays readable under the Account row; a success clears what an earlier
            // attempt left there.
            m_accountNote->setText(failure.value_or(QString()));
            m_accountNote->setVisible(failure.has_value());
            refresh();
            // Sent after a failed sign-out as well, once the rows have been refreshed.
            Q_EMIT accountChanged();
        });
        return;
    }
    // While a sign-in dialog is open, another click brings it forward and creates no second one.
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    m_dialog = new SyncSignInDialog(*account, window());
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only a successful sign-in reaches this; a refusal is shown in the dialog and changes nothing
    // on the page.
    connect(m_dialog, &SyncSignInDialog::signedIn, this, [this] {
        m_accountNote->hide();
        refresh();
        Q_EMIT accountChanged();
    });
    // open() returns at once, so the result comes through signedIn() and no event loop is nested
    // here.
    m_dialog->open();
}

void FavoriteSyncSettings::exportState()
{
    // The save panel may outlive the page, so self is tested before any member is used. A
    // cancelled panel ends the export without a message.
    const QPointer<FavoriteSyncSettings> self(this);
    const std::optional<QString> destination =
        syncPagePanel(window(), QFileDialog::AcceptSave, QString(), syncpane::exportFileName);
    if (!self || !destination || !m_services.personalState)
        return;
    // The page is the context, so an outcome that arrives after its destruction is dropped.
    QCoro::connect(syncPageExport(*m_services.personalState, *destination), this,
                   [this](const QString &outcome) { setMessage(outcome); });
}

void FavoriteSyncSettings::importState()
{
    // Two modal steps follow each other here, the panel and then the question, and self is tested
    // after each of them.
    const QPointer<FavoriteSyncSettings> self(this);
    const std::optional<QString> source =
        syncPagePanel(window(), QFileDialog::AcceptOpen, syncpane::importPanelMessage, QString());
    if (!self || !source)
        return;
    // Asked only once a file has been chosen; until it is confirmed the store is not touched.
    const bool confirmed =
        syncPageConfirm(window(), syncpane::importQuestion, syncpane::importDetail, syncpane::importConfirm);
    if (!self || !confirmed || !m_services.personalState)
        return;
    QCoro::connect(syncPageImport(*m_services.personalState, *source), this,
                   [this](const QString &outcome) { setMessage(outcome); });
}

void FavoriteSyncSettings::revealStateFolder()
{
    // A function given by the caller takes the place of the file manager.
    if (m_services.revealFolder) {
        m_services.revealFolder(m_services.stateFolder);
        return;
    }
    auto *reveal = new window::FileManagerReveal(kit::sessionBus(), {}, this);
    // The helper deletes itself when it is done. The connection is made before reveal(), so that a
    // finish reported during that call is not missed; the page as parent removes it otherwise.
    connect(reveal, &window::FileManagerReveal::finished, reveal, &QObject::deleteLater);
    reveal->reveal({QUrl::fromLocalFile(m_services.stateFolder)});
}

// Each outcome replaces the one before it. The signal comes last, when the label and its row
// already show the new text.
void FavoriteSyncSettings::setMessage(const QString &message)
{
    m_message = message;
    m_messageLabel->setText(message);
    setRowShown(m_messageLabel, true);
    Q_EMIT messageChanged();
}

} // namespace settings::ui
