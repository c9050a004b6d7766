/*
 * Runs the dialogs around exporting, importing and revealing the private state, and leaves the
 * work itself to the store. Export and import take the same path: the user picks a file, import
 * also asks for confirmation, the store is looked up, and a coroutine awaits the operation.
 * Success or failure becomes one line of text, which setMessage shows before it emits finished.
 * Cancelling a dialog, or having no store, ends the action quietly and leaves an earlier message
 * in place.
 */
#include "app/settings/ui/PrivateStateBackupSection.h"

#include "app/settings/ui/SettingsPageSurface.h"

#include "app/library/LibrarySession.h"
#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"
#include "app/ui-kit/SessionBus.h"
#include "app/ui-kit/ui/PlainText.h"
#include "app/window/FileManagerReveal.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace settings::ui {
namespace {

// The store's own sentence; any other failure's text.
QString backupFailureText(std::exception_ptr failure)
{
    // An exception_ptr can only be inspected by throwing it again, so the failure is rethrown here
    // and sorted by type.
    try {
        std::rethrow_exception(failure);
    } catch (const storage::PersonalStateError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

} // namespace

// Copies what it needs out of the context, which is not kept. The message label starts hidden and
// takes no space until setMessage first runs.
PrivateStateBackupRow::PrivateStateBackupRow(SettingsContext &context, QWidget *parent)
    : QWidget(parent)
    , m_personalState(context.personalState)
    , m_session(context.session)
    , m_revealFolder(context.revealFolder)
    , m_export(new QPushButton(QStringLiteral("Export Private State…")))
    , m_import(new QPushButton(QStringLiteral("Import Private State…")))
    , m_reveal(new QPushButton(QStringLiteral("Reveal State Folder")))
    , m_message(new QLabel)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout;
    m_export->setObjectName(QStringLiteral("sync.export"));
    m_import->setObjectName(QStringLiteral("sync.import"));
    m_reveal->setObjectName(QStringLiteral("sync.folder"));
    buttons->addWidget(m_export);
    buttons->addWidget(m_import);
    buttons->addWidget(m_reveal);
    buttons->addStretch();
    layout->addLayout(buttons);
    m_message->setObjectName(QStringLiteral("sync.backupMessage"));
    // Failure texts come from elsewhere, so they are shown literally; automatic detection could
    // render one that looks like markup as rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->hide();
    layout->addWidget(m_message);
    connect(m_export, &QPushButton::clicked, this, &PrivateStateBackupRow::exportState);
    connect(m_import, &QPushButton::clicked, this, &PrivateStateBackupRow::importState);
    connect(m_reveal, &QPushButton::clicked, this, &PrivateStateBackupRow::revealStateFolder);
}

SettingsSection *PrivateStateBackupRow::addTo(SettingsPage &page, SettingsContext &context)
{
    SettingsSection *section = page.addSection(PrivateStateBackupText::title, PrivateStateBackupText::footer);
    section->addRow(new PrivateStateBackupRow(context));
    return section;
}

// A supplied lookup takes precedence over the session. The result is null when there is neither,
// which includes a session destroyed since the row was made, as the guarded pointer has then
// cleared. Callers ask at the time of use and keep no copy in the row.
storage::PersonalStateStore *PrivateStateBackupRow::store() const
{
    if (m_personalState)
        return m_personalState();
    // The user's store, also while the sample library shows.
    return m_session ? &m_session->userPersonalState() : nullptr;
}

// The label is updated before the signal goes out, so a listener can read the outcome from
// message().
void PrivateStateBackupRow::setMessage(const QString &text)
{
    m_message->setText(text);
    m_message->setVisible(true);
    Q_EMIT finished();
}

void PrivateStateBackupRow::exportState()
{
    QFileDialog panel(window());
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.selectFile(PrivateStateBackupText::proposedName);
    panel.setWindowModality(Qt::ApplicationModal);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return;
    const QString destination = panel.selectedFiles().constFirst();
    // Looked up after the panel closes, because its nested event loop may run for a long time and
    // the session can go away meanwhile.
    storage::PersonalStateStore *target = store();
    if (!target)
        return;
    // Not cancelled when the page goes: the outcome then has nowhere to show.
    [](QPointer<PrivateStateBackupRow> self, storage::PersonalStateStore *target, QString destination) -> QCoro::Task<void> {
        QString text = PrivateStateBackupText::exported;
        std::exception_ptr failure;
        try {
            auto exporting = target->exportSnapshot(destination);
            co_await exporting;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            text = backupFailureText(failure);
        // The guarded pointer is null if the row was destroyed during the wait, and the result is
        // then dropped.
        if (self)
            self->setMessage(text);
    }(this, target, destination);
}

// Nothing is imported until both the file panel and the question have been accepted.
void PrivateStateBackupRow::importState()
{
    QFileDialog panel(window());
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setWindowTitle(PrivateStateBackupText::openMessage);
    panel.setWindowModality(Qt::ApplicationModal);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return;
    const QString source = panel.selectedFiles().constFirst();

    QMessageBox question(window());
    question.setWindowModality(Qt::ApplicationModal);
    question.setText(PrivateStateBackupText::importQuestion);
    question.setInformativeText(PrivateStateBackupText::importExplanation);
    QPushButton *verb = question.addButton(PrivateStateBackupText::importVerb, QMessageBox::AcceptRole);
    question.addButton(QMessageBox::Cancel);
    // Makes Return confirm the import; the added Cancel button also gives Escape a way out.
    question.setDefaultButton(verb);
    kit::showPlainText(question);
    question.exec();
    // Compared by button, since the value returned by exec() is not a standard button code when a
    // custom button is clicked. Closing the box or cancelling ends here.
    if (question.clickedButton() != verb)
        return;
    storage::PersonalStateStore *target = store();
    if (!target)
        return;
    // The lambda captures nothing on purpose: the closure is a temporary that is gone once this
    // statement ends, whereas parameters are copied into the coroutine and last until it finishes.
    // The store is passed as a plain pointer, so it has to outlive the import.
    [](QPointer<PrivateStateBackupRow> self, storage::PersonalStateStore *target, QString source) -> QCoro::Task<void> {
        QString text = PrivateStateBackupText::imported;
        std::exception_ptr failure;
        try {
            auto importing = target->importSnapshot(source);
            co_await importing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            text = backupFailureText(failure);
        if (self)
            self->setMessage(text);
    }(this, target, source);
}

// Uses the store's static directory, so it works without a session or an open store.
void PrivateStateBackupRow::revealStateFolder()
{
    const QString folder = storage::PersonalStateStore::directory();
    if (m_revealFolder) {
        m_revealFolder(folder);
        return;
    }
    auto *reveal = new window::FileManagerReveal(kit::sessionBus(), {}, this);
    // Each click makes its own helper, which deletes itself when finished, or goes with the row if
    // that is destroyed first. Connecting before reveal() means an immediate finish is not missed.
    connect(reveal, &window::FileManagerReveal::finished, reveal, &QObject::deleteLater);
    reveal->reveal({QUrl::fromLocalFile(folder)});
}

} // namespace settings::ui
