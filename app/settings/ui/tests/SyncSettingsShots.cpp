// quillmote_settings_sync_shots --out DIR [--dark] [--scale N]
// Writes screenshots of the Sync page in the states that matter: off, on after
// a sync, syncing, a sync error, configuration unavailable, the recovery
// buttons, a signed-in account with markup in its names, a backup message, and
// the sign-in dialog with a refusal.
#include "app/settings/ui/FavoriteSyncSettings.h"

#include "app/sync/FavoriteSyncSignIn.h"
#include "app/sync/tests/SyncAccountFakes.h"
#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/CloudError.h"
#include "tests/support/ShotsArguments.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// The folder must exist already, as save does not create it. A failure is reported on stderr and
// returned, so the caller can go on with the other pictures and still end with an error. The wait
// lets layout and state changes settle before the grab.
bool syncShot(QWidget &widget, const QString &folder, const QString &name)
{
    QTest::qWait(30);
    const bool saved = widget.grab().save(folder + u'/' + name + QStringLiteral(".png"), "PNG");
    if (!saved)
        std::fprintf(stderr, "could not write %s\n", qPrintable(name));
    return saved;
}

} // namespace

int main(int argc, char **argv)
{
    // Read before QApplication is built: Qt takes up its scaling settings at that point, and the
    // constructor also removes options it knows from argv.
    const testsupport::ShotsArguments arguments = testsupport::shotsArguments(argc, argv);
    const QString out = arguments.out;
    const bool dark = arguments.dark;
    QApplication app(argc, argv);
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: quillmote_settings_sync_shots --out DIR [--dark] [--scale N]\n");
        // Wrong usage ends with 2, while a picture or dialog that fails ends with 1, so a calling
        // script can tell them apart.
        return 2;
    }
    QDir().mkpath(out);
    QApplication::setPalette(dark ? kitgallery::darkPalette() : kitgallery::lightPalette());
    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("settings.json")));
    auto keyring = std::make_shared<favoritesynctest::FakeKeyring>();
    auto server = std::make_shared<favoritesynctest::FakeSyncServer>();
    // The account keeps a pointer to defaults, and the page below one to the account; declared in
    // this order, they are destroyed users first. The local server pointer is kept so that the
    // fake can be told to refuse later on.
    favoritesync::FavoriteSyncSignIn account({&defaults, keyring, server});

    settings::ui::FavoriteSyncSettingsServices services;
    services.account = &account;
    settings::ui::FavoriteSyncSettings page(services);
    page.resize(640, 720);
    page.show();
    bool ok = true;

    // A fixed time keeps the pictures the same from one run to the next.
    const QDateTime when(QDate(2026, 12, 18), QTime(7, 30, 12));
    // Each state starts from a fresh object with the status of a page that is off, and edit sets
    // only what differs. Nothing leaks from one shot into the next.
    const auto state = [&](auto edit) {
        settings::SyncPaneState s;
        s.status = QStringLiteral("Sync is off. Favorites and queued changes remain on this computer.");
        edit(s);
        return s;
    };
    const struct
    {
        const char *name;
        settings::SyncPaneState state;
    } states[] = {
        {"sync-off", state([](auto &) {})},
        {"sync-on", state([&](auto &s) {
             s.enabled = true;
             s.status = QStringLiteral("Sync completed.");
             s.lastSuccess = when;
             s.lastRequestCompleted = when;
             s.account = settings::SyncPaneAccount{QStringLiteral("https://dav.example/remote.php/dav/"),
                                                   QStringLiteral("alice")};
         })},
        {"sync-syncing", state([&](auto &s) {
             s.enabled = true;
             s.isSyncing = true;
             s.lastSuccess = when;
             s.account = settings::SyncPaneAccount{QStringLiteral("https://dav.example/"), QStringLiteral("alice")};
         })},
        {"sync-error", state([&](auto &s) {
             s.enabled = true;
             s.status = QStringLiteral("Sync paused on an error. Pending local changes are retained.");
             s.error = QStringLiteral("The server of your sync account can’t be reached from this computer.");
             s.lastRequestCompleted = when;
             s.account = settings::SyncPaneAccount{QStringLiteral("https://dav.example/"), QStringLiteral("alice")};
         })},
        {"sync-unconfigured", state([&](auto &s) {
             s.enabled = true;
             s.isConfigurationUnavailable = true;
             s.status = QStringLiteral("Sync isn’t available in this build. Favorites remain on this computer.");
             s.error = QStringLiteral("This build is not configured for sync. Install a Quillmote build with sync "
                                      "enabled.");
         })},
        {"sync-recovery", state([&](auto &s) {
             s.enabled = true;
             s.needsZoneRecovery = true;
             s.status = QStringLiteral("The favorites on your sync account were deleted. Choose how to recover.");
             s.account = settings::SyncPaneAccount{QStringLiteral("https://dav.example/"), QStringLiteral("alice")};
         })},
        {"sync-outside-text", state([&](auto &s) {
             s.enabled = true;
             // Text from outside must appear letter for letter. A label that took it as rich text
             // would show a bold x without the tags, and a widget that reads ampersands as
             // shortcuts would swallow that character. Status, error, address and user name all
             // carry it, so each place on the page is covered.
             s.status = QStringLiteral("<b>x</b>&Y");
             s.error = QStringLiteral("<b>x</b>&Y");
             s.account = settings::SyncPaneAccount{QStringLiteral("https://dav.example/<b>x</b>&Y/"),
                                                   QStringLiteral("<b>x</b>&Y")};
         })},
    };
    for (const auto &shot : states) {
        page.showState(shot.state);
        // The operator evaluates its right side even when ok is already false, so one failed
        // picture does not stop the rest.
        ok &= syncShot(page, out, QString::fromLatin1(shot.name));
    }

    // The sign-in dialog after a refusal.
    page.showState(state([](auto &) {}));
    page.findChild<QPushButton *>(QStringLiteral("sync.account.action"))->click();
    // Read right after the click, so the button has to open the dialog without blocking until it
    // is closed.
    settings::ui::SyncSignInDialog *dialog = page.signInDialog();
    if (!dialog)
        return 1;
    dialog->server()->setText(QStringLiteral("https://dav.example/remote.php/dav/"));
    dialog->user()->setText(QStringLiteral("alice"));
    dialog->password()->setText(QStringLiteral("wrong"));
    // Set before the click, as this is the answer the sign-in attempt will get from the fake
    // server.
    server->probeError = platform::cloud::CloudError(platform::cloud::ErrorCode::notAuthenticated, QStringLiteral("401"));
    // The spy must exist before the click, or a signal sent during the click would be missed.
    QSignalSpy finished(dialog, &settings::ui::SyncSignInDialog::attemptFinished);
    dialog->signInButton()->click();
    // An attempt that finished during the click is already counted; calling wait then would look
    // for a second signal and run into the 5 seconds.
    ok &= finished.count() > 0 || finished.wait(5000);
    // The height is taken only now, because the text of the refusal can change how much room the
    // dialog needs.
    dialog->resize(520, dialog->sizeHint().height());
    ok &= syncShot(*dialog, out, QStringLiteral("sync-sign-in-refused"));
    return ok ? 0 : 1;
}
