#pragma once

#include "app/updates/updater/UpdateFramework.h"

#include <QPointer>
#include <QUrl>

#include <functional>

class QWidget;

namespace updater {

class UpdaterDialog;

// The updater's own windows: the offer, progress with Cancel, the ready
// prompt, errors and the note after an installation. One window is current at
// a time; each step replaces the one before without answering it. A scheduled
// offer that the delegate holds back is kept, unshown, until
// showUpdateInFocus().
class QtStandardUserDriver final : public StandardUserDriver
{
public:
    // Opens a release's information page; QDesktopServices by default.
    using UrlOpener = std::function<void(const QUrl &)>;

    explicit QtStandardUserDriver(StandardUserDriverDelegate *delegate, UrlOpener openUrl = {});
    ~QtStandardUserDriver() override;
    QtStandardUserDriver(const QtStandardUserDriver &) = delete;
    QtStandardUserDriver &operator=(const QtStandardUserDriver &) = delete;

    // The window of the current step, shown or held back; null when none.
    UpdaterDialog *currentDialog() const { return m_current; }

    void showPermissionRequest(std::function<void(PermissionResponse)> reply) override;
    void showUserInitiatedCheck(Action cancellation) override;
    void showUpdateFound(const FeedItem &item, const UpdateState &state, Reply reply) override;
    void showReleaseNotes(const QString &notes) override;
    void showReleaseNotesFailed(const UpdaterError &error) override;
    void showNoUpdateFound(const UpdaterError &error, Action acknowledgement) override;
    void showUpdaterError(const UpdaterError &error, Action acknowledgement) override;
    void showDownloadInitiated(Action cancellation) override;
    void showExpectedContentLength(std::uint64_t length) override;
    void showDataReceived(std::uint64_t length) override;
    void showExtractionStarted() override;
    void showExtractionProgress(double fraction) override;
    void showReadyToInstall(Reply reply) override;
    void showInstalling(bool applicationTerminated, Action retryTerminatingApplication) override;
    void showInstalledAndRelaunched(bool relaunched, Action acknowledgement) override;
    void dismissInstallation() override;
    void showUpdateInFocus() override;

    bool canShowUpdateInFocus() const override;

private:
    // Makes `dialog` the current window, retiring the one before; shows it
    // unless `show` is false.
    void present(UpdaterDialog *dialog, bool show = true);
    UpdaterDialog *progressDialog(const QString &text, Action cancellation);
    UpdaterDialog *messageDialog(const QString &name, const QString &title, const QString &text, Action ok);
    void showDownloadProgress();

    StandardUserDriverDelegate *m_delegate;
    UrlOpener m_openUrl;
    QPointer<UpdaterDialog> m_current;
    std::uint64_t m_expected = 0;
    std::uint64_t m_received = 0;
};

} // namespace updater
