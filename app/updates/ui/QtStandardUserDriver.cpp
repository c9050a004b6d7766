/*
 * Shows the steps of an update as dialogs and turns the user's buttons into calls of the reply or
 * action that the updater passed in. A method that starts a step builds an UpdaterDialog and hands
 * it to present(), which retires the one before, so at most one is current. Methods that refine a
 * step, with notes, byte counts or a fraction, check the current dialog's object name and do
 * nothing if another kind of window has taken its place. The byte counters are shared by the
 * download methods and start over in showDownloadInitiated(), which must therefore come first.
 */
#include "app/updates/ui/QtStandardUserDriver.h"

#include "app/updates/ui/UpdaterDialog.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace updater {

namespace {

// Accepts only a valid https address with a host. A missing address, an http link or a file path
// gives false.
bool driverOpensUrl(const std::optional<QUrl> &url)
{
    return url && url->isValid() && url->scheme() == QLatin1String("https") && !url->host().isEmpty();
}

} // namespace

QtStandardUserDriver::QtStandardUserDriver(StandardUserDriverDelegate *delegate, UrlOpener openUrl)
    : m_delegate(delegate)
    , m_openUrl(std::move(openUrl))
{
    // Calling an empty std::function throws, so an opener is put in place here and the click
    // handler can call it without a test.
    if (!m_openUrl)
        m_openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

QtStandardUserDriver::~QtStandardUserDriver()
{
    // The QPointer is null if the dialog was already destroyed elsewhere, and deleting null does
    // nothing.
    delete m_current.data();
}

void QtStandardUserDriver::present(UpdaterDialog *dialog, bool show)
{
    if (m_current)
        m_current->retire();
    m_current = dialog;
    // The dialog is also the context of the connection, so the connection ends with it.
    QObject::connect(dialog, &UpdaterDialog::answered, dialog, [this, dialog] {
        // By the time this runs another dialog may have become current, and that one must stay
        // current.
        if (m_current == dialog)
            m_current = nullptr;
        // The dialog is still emitting its signal here, so it can only be deleted once control is
        // back in the event loop.
        dialog->deleteLater();
    });
    if (show) {
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }
}

UpdaterDialog *QtStandardUserDriver::progressDialog(const QString &text, Action cancellation)
{
    // Checking, downloading, verifying and installing share this name. The guards that compare it
    // tell a progress window from other windows, but not one step from another.
    auto *dialog = new UpdaterDialog(QStringLiteral("updater.progressWindow"));
    dialog->setTitle(text);
    dialog->setProgress(std::nullopt);
    // An empty action leaves out the Cancel button, as in the extraction and installation steps.
    if (cancellation)
        dialog->addAnswer(QStringLiteral("updater.cancel"), QStringLiteral("Cancel"), std::move(cancellation));
    dialog->setMinimumWidth(380);
    return dialog;
}

UpdaterDialog *QtStandardUserDriver::messageDialog(const QString &name, const QString &title, const QString &text,
                                                   Action ok)
{
    auto *dialog = new UpdaterDialog(name);
    dialog->setTitle(title);
    dialog->setText(text);
    // The action is copied, not moved, because closing the window must acknowledge the message
    // just as OK does.
    dialog->addAnswer(QStringLiteral("updater.ok"), QStringLiteral("OK"), ok, true);
    dialog->setCloseAnswer(ok);
    return dialog;
}

void QtStandardUserDriver::showPermissionRequest(std::function<void(PermissionResponse)> reply)
{
    auto *dialog = new UpdaterDialog(QStringLiteral("updater.permissionWindow"));
    dialog->setTitle(QStringLiteral("Check for updates automatically?"));
    dialog->setText(QStringLiteral("Quillmote can check for new versions in the background and tell you when one "
                                   "is available."));
    // Only the choice about checks varies; the other two fields of the response are false for
    // either button. Closing the window counts as "Don't Check".
    auto answer = [reply](bool checks) { reply(PermissionResponse{checks, false, false}); };
    dialog->addAnswer(QStringLiteral("updater.dontCheck"), QStringLiteral("Don\u2019t Check"),
                      [answer] { answer(false); });
    dialog->addAnswer(QStringLiteral("updater.checkAutomatically"), QStringLiteral("Check Automatically"),
                      [answer] { answer(true); }, true);
    dialog->setCloseAnswer([answer] { answer(false); });
    present(dialog);
}

void QtStandardUserDriver::showUserInitiatedCheck(Action cancellation)
{
    present(progressDialog(QStringLiteral("Checking for updates\u2026"), std::move(cancellation)));
}

void QtStandardUserDriver::showUpdateFound(const FeedItem &item, const UpdateState &state, Reply reply)
{
    auto *dialog = new UpdaterDialog(QStringLiteral("updater.offerWindow"));
    dialog->setTitle(QStringLiteral("A new version of Quillmote is available"));
    dialog->setText(item.informationOnly
                        ? QStringLiteral("Quillmote ") + item.displayVersionString
                              + QStringLiteral(" is available. It requires a manual download.")
                        : QStringLiteral("Quillmote ") + item.displayVersionString + QStringLiteral(" is available."));
    // Notes can also arrive later through showReleaseNotes(), while this dialog is still current.
    if (!item.notes.isEmpty())
        dialog->setNotes(item.notes);

    auto answer = [reply](UserChoice choice) { reply(choice); };
    dialog->addAnswer(QStringLiteral("updater.skip"), QStringLiteral("Skip This Version"),
                      [answer] { answer(UserChoice::skip); });
    dialog->addAnswer(QStringLiteral("updater.later"), QStringLiteral("Remind Me Later"),
                      [answer] { answer(UserChoice::dismiss); });
    if (item.informationOnly) {
        // The handler runs after this method has returned, so it holds its own copy of the address
        // and not a reference into item. The opener is copied for the same reason, which keeps the
        // click independent of the driver.
        const auto url = item.informationURL;
        auto *button = dialog->addAnswer(
            QStringLiteral("updater.information"), QStringLiteral("View Release Information"),
            [answer, url, open = m_openUrl] {
                if (driverOpensUrl(url))
                    open(*url);
                // A release that needs a manual download cannot be installed from here, so opening
                // its page ends the offer as "Remind Me Later" does.
                answer(UserChoice::dismiss);
            },
            true);
        button->setEnabled(driverOpensUrl(url));
    } else {
        dialog->addAnswer(QStringLiteral("updater.install"), QStringLiteral("Install Update"),
                          [answer] { answer(UserChoice::install); }, true);
    }
    // Closing the window only postpones the offer; it does not skip the version.
    dialog->setCloseAnswer([answer] { answer(UserChoice::dismiss); });

    // A scheduled offer comes forward only when the delegate agrees.
    bool show = true;
    // A check that the user started, or a driver without a delegate, shows the offer at once.
    if (!state.userInitiated && m_delegate) {
        const bool focus = QGuiApplication::applicationState() == Qt::ApplicationActive;
        show = m_delegate->shouldHandleScheduledUpdate(item, focus);
    }
    // An offer that is held back still becomes current, so canShowUpdateInFocus() is true and
    // showUpdateInFocus() can reveal it.
    present(dialog, show);
    // Called after present(), so the delegate already finds the offer in currentDialog(), whether
    // shown or held back.
    if (!state.userInitiated && m_delegate)
        m_delegate->willHandleScheduledUpdate(show, item, state);
}

void QtStandardUserDriver::showReleaseNotes(const QString &notes)
{
    // Notes may come after the user has moved on to another step, and must not be written into
    // that step's window.
    if (m_current && m_current->objectName() == QLatin1String("updater.offerWindow"))
        m_current->setNotes(notes);
}

void QtStandardUserDriver::showReleaseNotesFailed(const UpdaterError &error)
{
    // The reason for the failure takes the place where the notes would have been.
    if (m_current && m_current->objectName() == QLatin1String("updater.offerWindow"))
        m_current->setNotes(error.description);
}

void QtStandardUserDriver::showNoUpdateFound(const UpdaterError &error, Action acknowledgement)
{
    present(messageDialog(QStringLiteral("updater.noUpdateWindow"), QStringLiteral("You\u2019re up to date"),
                          error.description, std::move(acknowledgement)));
}

void QtStandardUserDriver::showUpdaterError(const UpdaterError &error, Action acknowledgement)
{
    present(messageDialog(QStringLiteral("updater.errorWindow"), QStringLiteral("Update failed"), error.description,
                          std::move(acknowledgement)));
}

void QtStandardUserDriver::showDownloadInitiated(Action cancellation)
{
    // Without the reset, a second download would begin with the bytes of the first.
    m_expected = 0;
    m_received = 0;
    present(progressDialog(QStringLiteral("Downloading update\u2026"), std::move(cancellation)));
}

void QtStandardUserDriver::showExpectedContentLength(std::uint64_t length)
{
    m_expected = length;
    showDownloadProgress();
}

void QtStandardUserDriver::showDataReceived(std::uint64_t length)
{
    // The sum stops at the largest value instead of wrapping round to a small one. If 10 are left
    // below the limit and 25 arrive, 10 are added.
    m_received += std::min(length, std::numeric_limits<std::uint64_t>::max() - m_received);
    showDownloadProgress();
}

void QtStandardUserDriver::showDownloadProgress()
{
    if (!m_current || m_current->objectName() != QLatin1String("updater.progressWindow"))
        return;
    const QLocale locale;
    // Qt formats a signed 64-bit size, so larger counts are capped before the cast, which would
    // otherwise turn them negative.
    const auto size = [&](std::uint64_t bytes) {
        return locale.formattedDataSize(qint64(std::min<std::uint64_t>(bytes, std::numeric_limits<qint64>::max())));
    };
    // Zero means that the length is not known. The bar then shows no fraction, only the amount
    // received is written, and the division below is not reached.
    if (m_expected == 0) {
        m_current->setProgress(std::nullopt);
        m_current->setDetail(size(m_received));
        return;
    }
    m_current->setProgress(double(m_received) / double(m_expected));
    // The amount shown is capped at the expected size. With 200 bytes expected, 50 received reads
    // as 50 of 200, and 210 received reads as 200 of 200.
    m_current->setDetail(size(std::min(m_received, m_expected)) + QStringLiteral(" of ") + size(m_expected));
}

void QtStandardUserDriver::showExtractionStarted()
{
    present(progressDialog(QStringLiteral("Verifying and preparing update\u2026"), {}));
}

void QtStandardUserDriver::showExtractionProgress(double fraction)
{
    if (m_current && m_current->objectName() == QLatin1String("updater.progressWindow"))
        m_current->setProgress(fraction);
}

void QtStandardUserDriver::showReadyToInstall(Reply reply)
{
    auto *dialog = new UpdaterDialog(QStringLiteral("updater.readyWindow"));
    dialog->setTitle(QStringLiteral("Ready to install"));
    dialog->setText(QStringLiteral("The update is ready. Quillmote will restart to install it."));
    dialog->addAnswer(QStringLiteral("updater.later"), QStringLiteral("Later"),
                      [reply] { reply(UserChoice::dismiss); });
    dialog->addAnswer(QStringLiteral("updater.installAndRelaunch"), QStringLiteral("Install and Relaunch"),
                      [reply] { reply(UserChoice::install); }, true);
    // Closing the window means "Later", so installing takes an explicit click.
    dialog->setCloseAnswer([reply] { reply(UserChoice::dismiss); });
    present(dialog);
}

void QtStandardUserDriver::showInstalling(bool applicationTerminated, Action retryTerminatingApplication)
{
    auto *dialog = progressDialog(QStringLiteral("Installing update\u2026"), {});
    // "Try Again" needs both an application that is still running and an action to call.
    if (!applicationTerminated && retryTerminatingApplication)
        dialog->addButton(QStringLiteral("updater.retry"), QStringLiteral("Try Again"),
                          std::move(retryTerminatingApplication));
    present(dialog);
}

void QtStandardUserDriver::showInstalledAndRelaunched(bool relaunched, Action acknowledgement)
{
    present(messageDialog(QStringLiteral("updater.installedWindow"), QStringLiteral("Update installed."),
                          relaunched ? QStringLiteral("Quillmote was updated and restarted.")
                                     : QStringLiteral("Quillmote was updated."),
                          std::move(acknowledgement)));
}

void QtStandardUserDriver::dismissInstallation()
{
    if (m_current)
        m_current->retire();
    // Cleared at once, so nothing is left for showUpdateInFocus() to bring back.
    m_current = nullptr;
}

void QtStandardUserDriver::showUpdateInFocus()
{
    if (!m_current)
        return;
    // An offer that was held back has not been shown yet, so raising it alone would not be enough.
    m_current->show();
    m_current->raise();
    m_current->activateWindow();
}

bool QtStandardUserDriver::canShowUpdateInFocus() const
{
    return !m_current.isNull();
}

} // namespace updater
