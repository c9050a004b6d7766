// The Sync page's sign-in against a real WebDAV server and the real Secret
// Service: run by sync-keyring-sign-in.py, which starts Apache on loopback and
// a private keyring (with-keyring.sh) and names the server and the account in
// QUILLMOTE_SYNC_TEST_URL, _USER and _PASSWORD.
#include "app/settings/ui/FavoriteSyncSettings.h"

#include "app/sync/FavoriteSyncSignIn.h"
#include "app/sync/WebDavFavoriteSyncAccount.h"
#include "platform/DesktopWording.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// An unset variable gives an empty string, which the test below takes as the sign to skip.
QString keyringEnvironment(const char *name)
{
    return qEnvironmentVariable(name);
}

// Asks the secret-tool program, so the check does not lean on the application's own keyring code.
// A missing entry, a timeout and a failed start all give nullopt; the lookup after the sign-in,
// which must return the password, shows that the tool itself works.
std::optional<QString> secretToolLookup(const QString &server, const QString &user)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("application"),
                                               QStringLiteral("Quillmote"), QStringLiteral("server"), server,
                                               QStringLiteral("user"), user});
    if (!tool.waitForFinished(15000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

TEST(FavoriteSyncSettingsKeyring, SignInThroughTheDialogKeepsThePasswordInTheKeyring)
{
    const QString url = keyringEnvironment("QUILLMOTE_SYNC_TEST_URL");
    const QString user = keyringEnvironment("QUILLMOTE_SYNC_TEST_USER");
    const QString password = keyringEnvironment("QUILLMOTE_SYNC_TEST_PASSWORD");
    if (url.isEmpty())
        GTEST_SKIP() << "run by sync-keyring-sign-in.py";

    favoritesync::FavoriteSyncSignIn account(favoritesync::FavoriteSyncAccountServices::standard());
    settings::ui::FavoriteSyncSettingsServices services;
    services.account = &account;
    settings::ui::FavoriteSyncSettings page(std::move(services));
    page.show();
    page.findChild<QPushButton *>(QStringLiteral("sync.account.action"))->click();
    // A QPointer turns null when the dialog is destroyed, which is how the test later sees that it
    // closed.
    QPointer<settings::ui::SyncSignInDialog> dialog = page.signInDialog();
    ASSERT_TRUE(dialog);
    dialog->server()->setText(url);
    dialog->user()->setText(user);

    // A wrong password: the server's refusal in place, nothing in the keyring.
    dialog->password()->setText(QStringLiteral("wrong password"));
    {
        // Each attempt has a spy in its own block, so the second wait cannot be satisfied by the
        // first attempt's signal.
        QSignalSpy finished(dialog.data(), &settings::ui::SyncSignInDialog::attemptFinished);
        dialog->signInButton()->click();
        ASSERT_TRUE(finished.wait(60000));
    }
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->refusal()->text(), platform::desktopSentence(platform::DesktopSentence::syncCredentialsRefused));
    EXPECT_EQ(secretToolLookup(url, user), std::nullopt);

    // Only the password is replaced: the refused dialog must still hold the server and user typed
    // before.
    dialog->password()->setText(password);
    {
        QSignalSpy finished(dialog.data(), &settings::ui::SyncSignInDialog::attemptFinished);
        dialog->signInButton()->click();
        ASSERT_TRUE(finished.wait(60000));
    }
    // Lets the event loop run, so that a dialog deleted through it is gone before the pointer is
    // checked.
    QTest::qWait(20);
    EXPECT_FALSE(dialog) << "signed in, the dialog closed";
    EXPECT_EQ(secretToolLookup(url, user), password);
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("sync.account.name"))->text(), user + QStringLiteral(" — ") + url);

    QSignalSpy changed(&page, &settings::ui::FavoriteSyncSettings::accountChanged);
    // The same button that opened the dialog now signs out. The keyring is read after
    // accountChanged, when the password must already be gone.
    page.findChild<QPushButton *>(QStringLiteral("sync.account.action"))->click();
    ASSERT_TRUE(changed.wait(30000));
    EXPECT_EQ(secretToolLookup(url, user), std::nullopt) << "signing out removes the password";
}

} // namespace
