// The Sync page offscreen: its rows for each state of the controller and the
// account, the sign-in dialog with a fake server and keyring, the real
// controller over FakeCloud, and the private-state backup through the panels.
#include "app/settings/ui/FavoriteSyncSettings.h"

#include "app/settings/ui/SettingsReveal.h"
#include "app/settings/ui/SettingsSearchSidebar.h"
#include "app/settings/ui/SettingsView.h"
#include "app/storage/FavoriteCloudRecord.h"
#include "app/storage/PersonalStateStore.h"
#include "app/sync/FavoriteSyncController.h"
#include "app/sync/FavoriteSyncSignIn.h"
#include "app/sync/SyncServer.h"
#include "app/sync/WebDavFavoriteSyncAccount.h"
#include "app/sync/tests/SyncAccountFakes.h"
#include "app/sync/tests/SyncTestDoubles.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"
#include "platform/Clock.h"
#include "platform/DesktopWording.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/FakeCloud.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using favoritesync::FavoriteSyncController;
using platform::DesktopSentence;
using platform::desktopSentence;
using settings::SyncPaneAccount;
using settings::SyncPaneState;
using settings::ui::FavoriteSyncSettings;
using settings::ui::FavoriteSyncSettingsServices;
using namespace std::chrono_literals;

// Text that would change if it were taken as markup or as a mnemonic: the tags would vanish and
// the ampersand would underline the Y. QLabel::text() returns what was set in either case, so the
// tests check textFormat as well.
const QString outsideName = QStringLiteral("<b>x</b>&Y");

// Finds a widget by object name, hidden ones included. EXPECT does not stop the test, so a missing
// widget is recorded as a failure under its name and null is returned.
template <typename T = QWidget>
T *child(const QWidget &page, const char *name)
{
    T *found = page.findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// isVisibleTo leaves the page's own visibility out of account, so this tells whether the row, or a
// parent of it below the page, is hidden. A missing row counts as not shown and is no failure.
bool shown(const QWidget &page, const char *name)
{
    const QWidget *row = page.findChild<QWidget *>(QString::fromLatin1(name));
    return row && row->isVisibleTo(&page);
}

// Unlike shown(), this goes through child(), so a missing label fails the test even though an
// empty string comes back.
QString text(const QWidget &page, const char *name)
{
    const QLabel *label = child<QLabel>(page, name);
    return label ? label->text() : QString();
}

// Answers the next modal window of type T once it is the active modal window.
template <typename T>
void whenModal(std::function<void(T *)> answer)
{
    // On the heap because it must outlive this call. Tests arm it before the click that opens the
    // window, so it still works if that click blocks in a nested event loop, where timers go on
    // firing.
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        // A window of another type is left alone and the polling goes on. That allows two answers
        // to be armed together, such as one for a file panel and one for the message box that
        // follows it.
        if (auto *window = qobject_cast<T *>(QApplication::activeModalWidget())) {
            // Stopped before the answer runs, because the answer may open a further window with
            // its own event loop, in which this timer would fire again.
            poll->stop();
            // Deletion is deferred since the timer is still inside its own timeout signal.
            poll->deleteLater();
            answer(window);
        }
    });
    poll->start();
}

// Arms the answer to the next message box; call it before the click that brings the box up.
void answerAlert(bool confirm)
{
    whenModal<QMessageBox>([confirm](QMessageBox *alert) {
        if (confirm)
            alert->buttons().at(0)->click(); // the first button, the default
        else
            alert->button(QMessageBox::Cancel)->click();
    });
}

void choosePanelFile(const QString &path)
{
    whenModal<QFileDialog>([path](QFileDialog *panel) {
        panel->selectFile(path);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the panel's own accept still runs, with its question about replacing an
        // existing file.
        static_cast<QDialog *>(panel)->accept();
    });
}

// The rows of the first section for each state.

struct RowCase
{
    const char *name;
    SyncPaneState state;
    // A row of these four that is not listed must be hidden, so an empty set is a check too.
    std::set<std::string> rows; // shown among lastSuccess, error, recoveryRow, nowRow
    // Compared only in cases that expect sync.nowRow, as is progress.
    bool syncNowEnabled = true;
    bool progress = false;
    bool finished = false;
};

// Starts from a state with sync off and a status text, so a case spells out just the fields it is
// about.
SyncPaneState paneState(std::function<void(SyncPaneState &)> edit)
{
    SyncPaneState state;
    state.status = QStringLiteral("Sync is off.");
    edit(state);
    return state;
}

const QDateTime someTime(QDate(2026, 12, 18), QTime(7, 30, 12));

TEST(FavoriteSyncSettingsRows, FollowTheState)
{
    // The cases fix which fact wins when several hold: signing out hides all four rows, a due
    // recovery takes the place of Sync Now, and a running sync or an error keeps back the note
    // that a request finished.
    const RowCase cases[] = {
        {"off without recovery", paneState([](auto &) {}), {}},
        {"on and idle, a request finished",
         paneState([](auto &s) {
             s.enabled = true;
             s.lastRequestCompleted = someTime;
             s.lastSuccess = someTime;
         }),
         {"sync.lastSuccess", "sync.nowRow"},
         true,
         false,
         true},
        {"on and syncing",
         paneState([](auto &s) {
             s.enabled = true;
             s.isSyncing = true;
             // A completed request is on record here too, yet the finished note is not expected:
             // while syncing, the progress indicator shows and the button is disabled.
             s.lastRequestCompleted = someTime;
         }),
         {"sync.nowRow"},
         false,
         true,
         false},
        {"a request that failed",
         paneState([](auto &s) {
             s.enabled = true;
             s.error = QStringLiteral("The server refused.");
             // The request completed but with an error, so the error row stands in for the
             // finished note. The button keeps its default of enabled, so the user can try again.
             s.lastRequestCompleted = someTime;
         }),
         {"sync.error", "sync.nowRow"}},
        {"configuration unavailable",
         paneState([](auto &s) {
             s.enabled = true;
             // Differs from a failed request in two ways: Sync Now is disabled, and the error is
             // not shown in red.
             s.isConfigurationUnavailable = true;
             s.error = QStringLiteral("Not configured.");
         }),
         {"sync.error", "sync.nowRow"},
         false},
        {"recovery with sync on",
         paneState([](auto &s) {
             s.enabled = true;
             // Sync is on, yet sync.nowRow is not in the set: the recovery has to be settled
             // first.
             s.needsZoneRecovery = true;
         }),
         {"sync.recoveryRow"}},
        {"recovery with sync off",
         paneState([](auto &s) { s.needsZoneRecovery = true; }),
         {"sync.recoveryRow"}},
        {"last success kept after switching off",
         paneState([](auto &s) { s.lastSuccess = someTime; }),
         {"sync.lastSuccess"}},
        // Signed out, sync shows as off whatever the setting, with the way back.
        {"signed out with sync on",
         paneState([](auto &s) {
             s.enabled = true;
             s.signedOut = true;
             s.error = QStringLiteral("The server refused.");
             // The error and the completed request are set on purpose, to show that neither brings
             // up a row once the account is signed out.
             s.lastRequestCompleted = someTime;
         }),
         {}},
        {"signed out while the recovery was due",
         paneState([](auto &s) {
             s.enabled = true;
             s.signedOut = true;
             s.needsZoneRecovery = true;
         }),
         {}},
    };
    // Built without a controller or an account, so the page shows just what showState hands it.
    FavoriteSyncSettings page({});
    page.resize(700, 700);
    page.show();
    for (const RowCase &test : cases) {
        SCOPED_TRACE(test.name);
        // One page serves all the cases, so each state must also take away what the previous one
        // showed. After the idle case, for instance, the syncing case must hide the last success
        // and the finished note.
        page.showState(test.state);
        EXPECT_TRUE(shown(page, "sync.switch"));
        EXPECT_TRUE(shown(page, "sync.account"));
        EXPECT_TRUE(shown(page, "sync.status"));
        for (const char *row : {"sync.lastSuccess", "sync.error", "sync.recoveryRow", "sync.nowRow"})
            EXPECT_EQ(shown(page, row), test.rows.count(row) == 1) << row;
        // Restore and keep are two answers to one question, so they show or hide together.
        EXPECT_EQ(shown(page, "sync.recovery"), shown(page, "sync.keep"));
        // Being signed out overrides the stored setting: enabled with signedOut gives an
        // unchecked, disabled switch.
        EXPECT_EQ(child<QCheckBox>(page, "sync.switch")->isChecked(), test.state.enabled && !test.state.signedOut);
        EXPECT_EQ(child<QCheckBox>(page, "sync.switch")->isEnabled(), !test.state.signedOut);
        EXPECT_EQ(text(page, "sync.status"),
                  test.state.signedOut  ? desktopSentence(DesktopSentence::syncSignInRequired)
                  : test.state.isSyncing ? QStringLiteral("Syncing favorites…")
                                         : test.state.status);
        if (test.state.error && !test.state.signedOut) {
            EXPECT_EQ(text(page, "sync.error"), *test.state.error);
            // The comparison below is between two booleans, so it works both ways: an ordinary
            // error must be red, and one about the configuration must be some other colour.
            const QColor colour = child<QLabel>(page, "sync.error")->palette().color(QPalette::WindowText);
            EXPECT_EQ(colour == kit::namedColour(preferences::NamedColor::red),
                      !test.state.isConfigurationUnavailable);
        }
        if (test.rows.count("sync.nowRow")) {
            EXPECT_EQ(child<QPushButton>(page, "sync.now")->isEnabled(), test.syncNowEnabled);
            EXPECT_EQ(shown(page, "sync.progress"), test.progress);
            EXPECT_EQ(shown(page, "sync.finished"), test.finished);
        }
        if (test.finished) {
            // Only the opening words are compared, because the time after them is formatted by
            // locale; the formats have their own test with fixed locales.
            EXPECT_TRUE(text(page, "sync.finished").startsWith(QStringLiteral("Sync finished at ")));
        }
        if (test.state.lastSuccess) {
            EXPECT_TRUE(text(page, "sync.lastSuccess").startsWith(QStringLiteral("Last successful sync: ")));
        }
    }
}

TEST(FavoriteSyncSettingsRows, RecoveryComesBeforeSyncNowAndDividersFollowTheirRows)
{
    FavoriteSyncSettings page({});
    page.show();
    // Gives a row's place in its card. The named widget sits in a holder, and the holder is what
    // the card's layout contains; a holder that is not directly in a card gives -1.
    auto holderIndex = [&](const char *name) {
        QWidget *holder = child(page, name)->parentWidget();
        auto *card = qobject_cast<kit::QmdSettingsCard *>(holder->parentWidget());
        return card ? card->contentLayout()->indexOf(holder) : -1;
    };
    // Compares positions in the layout, not what is visible, so the order holds for rows that no
    // single state shows together.
    EXPECT_LT(holderIndex("sync.enabled"), holderIndex("sync.status"));
    EXPECT_LT(holderIndex("sync.status"), holderIndex("sync.error"));
    EXPECT_LT(holderIndex("sync.error"), holderIndex("sync.recoveryRow"));
    EXPECT_LT(holderIndex("sync.recoveryRow"), holderIndex("sync.nowRow"));

    // Sync off, no recovery: only the status row follows the switch, with one divider.
    page.showState(paneState([](auto &) {}));
    auto *card = qobject_cast<kit::QmdSettingsCard *>(child(page, "sync.status")->parentWidget()->parentWidget());
    ASSERT_TRUE(card);
    // findChildren returns hidden dividers as well, so visibility decides the count. Two rows are
    // shown here, the switch and the status, which leaves one divider between them; a divider left
    // behind by a hidden row would make it two.
    int dividers = 0;
    for (auto *divider : card->findChildren<kit::QmdSettingsDivider *>())
        dividers += divider->isVisibleTo(&page) ? 1 : 0;
    EXPECT_EQ(dividers, 1);
}

TEST(FavoriteSyncSettingsRows, SearchTargetsAndTheAccountRowUnderTheSwitchTarget)
{
    FavoriteSyncSettings page({});
    page.showState(paneState([](auto &s) { s.enabled = true; }));
    // These names are what the search jumps to, so they must exist even while hidden, as
    // sync.recovery is in this state.
    for (const char *target : {"sync.enabled", "sync.now", "sync.recovery", "sync.export", "sync.import", "sync.folder"})
        EXPECT_TRUE(page.findChild<QWidget *>(QString::fromLatin1(target))) << target;
    // "sync.enabled" reveals the Account row with the switch.
    EXPECT_TRUE(child(page, "sync.enabled")->isAncestorOf(child(page, "sync.account")));
    EXPECT_TRUE(child(page, "sync.enabled")->isAncestorOf(child(page, "sync.switch")));
    EXPECT_EQ(child<QPushButton>(page, "sync.now")->text(), QStringLiteral("Sync Now"));
    EXPECT_EQ(child<QPushButton>(page, "sync.recovery")->text(),
              desktopSentence(DesktopSentence::syncRestoreFromThisComputer));
}

TEST(FavoriteSyncSettingsRows, AccountAndOutsideTextShowLiterally)
{
    FavoriteSyncSettings page({});
    page.show();
    page.showState(paneState([](auto &) {}));
    EXPECT_EQ(text(page, "sync.account.name"), QStringLiteral("Not signed in"));
    EXPECT_EQ(child<QPushButton>(page, "sync.account.action")->text(), QStringLiteral("Sign In…"));
    EXPECT_FALSE(child<QPushButton>(page, "sync.account.action")->isEnabled()) << "no account to sign in to";

    page.showState(paneState([](auto &s) {
        // The address comes first in the struct, while the label puts the user first: user, dash,
        // address.
        s.account = SyncPaneAccount{QStringLiteral("https://dav.example/") + outsideName, outsideName};
        s.status = outsideName;
        s.error = outsideName;
    }));
    EXPECT_EQ(text(page, "sync.account.name"),
              outsideName + QStringLiteral(" — https://dav.example/") + outsideName);
    EXPECT_EQ(child<QPushButton>(page, "sync.account.action")->text(), QStringLiteral("Sign Out"));
    EXPECT_EQ(text(page, "sync.status"), outsideName);
    EXPECT_EQ(text(page, "sync.error"), outsideName);
    // Some of these labels are hidden in this state. Their format is checked all the same, since
    // it must be plain before any outside text reaches them.
    for (const char *name : {"sync.account.name", "sync.account.note", "sync.status", "sync.lastSuccess", "sync.error",
                             "sync.finished", "sync.message"})
        EXPECT_EQ(child<QLabel>(page, name)->textFormat(), Qt::PlainText) << name;
}

TEST(FavoriteSyncSettingsRows, DatesUseTheAbbreviatedMonthAndSeconds)
{
    // The locales are passed in, so the result does not hang on the settings of the machine that
    // runs the test.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime when(QDate(2026, 12, 18), QTime(19, 5, 9));
    // Newer locale data puts a narrow no-break space before the day period.
    const auto spaced = [](QString text) { return text.replace(QChar(0x202f), QLatin1Char(' ')); };
    // 19:05:09 becomes 7:05:09 PM in US English, with the month cut to three letters and the
    // seconds kept.
    EXPECT_EQ(spaced(settings::syncDateAndTime(when, english)), QStringLiteral("Dec 18, 2026, 7:05:09 PM"));
    EXPECT_EQ(spaced(settings::syncTime(when, english)), QStringLiteral("7:05:09 PM"));
    const QLocale german(QLocale::German, QLocale::Germany);
    // The same moment in a locale with a 24-hour clock: no day period, and the hour stays 19.
    EXPECT_EQ(settings::syncTime(when, german), QStringLiteral("19:05:09"));
}

// The account: sign-in through the dialog with a fake server and keyring.

class FavoriteSyncSettingsAccount : public testing::Test
{
protected:
    FavoriteSyncSettingsAccount()
        : defaults(directory.filePath(QStringLiteral("defaults.json")))
        , account({&defaults, keyring, server})
    {
    }

    std::unique_ptr<FavoriteSyncSettings> open()
    {
        FavoriteSyncSettingsServices services;
        // The page gets a plain pointer to the account. The fixture owns the account and outlives
        // the page, which the test body holds.
        services.account = &account;
        auto page = std::make_unique<FavoriteSyncSettings>(std::move(services));
        page->resize(700, 700);
        page->show();
        return page;
    }

    // Makes one sign-in attempt and waits for its end, whether accepted or refused. It returns
    // void because ASSERT needs that; a failed ASSERT leaves just this helper, so the callers
    // check the dialog themselves.
    static void attempt(settings::ui::SyncSignInDialog &dialog)
    {
        QSignalSpy finished(&dialog, &settings::ui::SyncSignInDialog::attemptFinished);
        dialog.signInButton()->click();
        // The fakes may answer before the click returns.
        ASSERT_TRUE(finished.count() || finished.wait(5000));
    }

    testsupport::TemporaryDirectory directory;
    // The order of these members matters: the account's initializer uses the defaults, the keyring
    // and the server, so they must be declared, and thus built, before it.
    platform::UserDefaults defaults;
    std::shared_ptr<favoritesynctest::FakeKeyring> keyring = std::make_shared<favoritesynctest::FakeKeyring>();
    std::shared_ptr<favoritesynctest::FakeSyncServer> server = std::make_shared<favoritesynctest::FakeSyncServer>();
    favoritesync::FavoriteSyncSignIn account;
};

TEST_F(FavoriteSyncSettingsAccount, SignInRefusalShowsInPlaceThenSignInAndOut)
{
    auto page = open();
    auto *action = child<QPushButton>(*page, "sync.account.action");
    ASSERT_TRUE(action->isEnabled());
    action->click();
    QPointer<settings::ui::SyncSignInDialog> dialog = page->signInDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->password()->echoMode(), QLineEdit::Password);

    // Typed without a scheme; the address that reaches the probe is checked below for https.
    dialog->server()->setText(QStringLiteral("dav.example/remote.php/dav"));
    dialog->user()->setText(outsideName);
    dialog->password()->setText(QStringLiteral("wrong"));
    // The fake refuses until this is reset. Its own text is 401, and the dialog must show the
    // desktop sentence in its place.
    server->probeError = platform::cloud::CloudError(platform::cloud::ErrorCode::notAuthenticated, QStringLiteral("401"));
    attempt(*dialog);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible()) << "a refusal keeps the dialog open";
    EXPECT_TRUE(dialog->refusal()->isVisible());
    EXPECT_EQ(dialog->refusal()->text(), desktopSentence(DesktopSentence::syncCredentialsRefused));
    EXPECT_EQ(dialog->refusal()->textFormat(), Qt::PlainText);
    // A refused password must not reach the keyring, and the page behind the dialog must still
    // read as signed out.
    EXPECT_TRUE(keyring->entries.isEmpty());
    EXPECT_EQ(text(*page, "sync.account.name"), QStringLiteral("Not signed in"));
    ASSERT_EQ(server->probed.size(), 1u);
    EXPECT_EQ(server->probed[0].baseURL.scheme(), QStringLiteral("https")) << "a bare host means https";

    // An http address to another computer is refused by the account's rule, in place.
    dialog->server()->setText(QStringLiteral("http://dav.example/"));
    // The fake server is still set to refuse the credentials, so seeing the https sentence and not
    // the one about credentials shows that the address rule wins.
    attempt(*dialog);
    EXPECT_EQ(dialog->refusal()->text(), desktopSentence(DesktopSentence::syncAddressNeedsHTTPS));

    // From here the fake accepts, so the same dialog can go on to a successful attempt.
    server->probeError.reset();
    dialog->server()->setText(QStringLiteral("https://dav.example/remote.php/dav/"));
    dialog->password()->setText(QStringLiteral("secret"));
    attempt(*dialog);
    // Gives the event loop time to delete the closed dialog, after which the QPointer is null.
    QTest::qWait(10);
    EXPECT_FALSE(dialog) << "success closes the dialog";
    // An entry is keyed by address and user together, with the name stored as typed, markup
    // included.
    EXPECT_EQ(keyring->entries.value({QStringLiteral("https://dav.example/remote.php/dav/"), outsideName}),
              QStringLiteral("secret"));
    EXPECT_EQ(text(*page, "sync.account.name"),
              outsideName + QStringLiteral(" — https://dav.example/remote.php/dav/"));
    EXPECT_EQ(action->text(), QStringLiteral("Sign Out"));

    QSignalSpy changed(page.get(), &FavoriteSyncSettings::accountChanged);
    action->click();
    // The fakes may answer inside the click. QSignalSpy::wait waits for a further signal, so the
    // count has to be looked at first.
    ASSERT_TRUE(changed.count() || changed.wait(5000));
    EXPECT_EQ(text(*page, "sync.account.name"), QStringLiteral("Not signed in"));
    EXPECT_EQ(action->text(), QStringLiteral("Sign In…"));
    EXPECT_TRUE(keyring->entries.isEmpty());
    // The note belongs to a sign-out that left the password behind; here the keyring was emptied,
    // so it stays hidden.
    EXPECT_FALSE(shown(*page, "sync.account.note"));
}

TEST_F(FavoriteSyncSettingsAccount, ASignOutThatLeavesThePasswordSaysSo)
{
    // Signs in through the account itself, before there is a page, so the page must pick up an
    // account that already exists.
    testsupport::waitFor(account.signIn(QUrl(QStringLiteral("https://dav.example/")), QStringLiteral("u"),
                                        QStringLiteral("p")));
    auto page = open();
    EXPECT_EQ(text(*page, "sync.account.name"), QStringLiteral("u — https://dav.example/"));
    // Set after the sign-in, which needs a working keyring to store the password; from here on the
    // keyring counts as locked.
    keyring->failure = favoritesync::KeyringError::Kind::locked;
    QSignalSpy changed(page.get(), &FavoriteSyncSettings::accountChanged);
    child<QPushButton>(*page, "sync.account.action")->click();
    ASSERT_TRUE(changed.count() || changed.wait(5000));
    // The account is signed out in spite of the keyring's failure; the note tells the user what
    // was left behind.
    EXPECT_EQ(text(*page, "sync.account.name"), QStringLiteral("Not signed in"));
    EXPECT_TRUE(shown(*page, "sync.account.note"));
    EXPECT_TRUE(text(*page, "sync.account.note").startsWith(QStringLiteral("Signed out, but the password stays")));
}

// The page against the real controller over FakeCloud.

class FavoriteSyncSettingsController : public testing::Test
{
protected:
    FavoriteSyncSettingsController()
        : store(directory.filePath(QStringLiteral("library.sqlite")), false, false)
        , defaults(directory.filePath(QStringLiteral("defaults.json")))
    {
        cloud->setUserRecordName(QStringLiteral("_user"));
        // The controller talks to this client, while the tests keep the server behind it. Through
        // the server they can delete a zone without the controller being told.
        script.container = std::make_shared<platform::cloud::FakeCloud>(cloud);
        FavoriteSyncController::Options options;
        options.clock = &clock;
        // Far longer than a test runs, and the clock is manual, so syncs come from what the test
        // does and not from polling.
        options.pollInterval = 24h;
        controller = std::make_unique<FavoriteSyncController>(store, defaults, synctest::scriptedFactory(script),
                                                              options);
        controller->start();
        // Lets the work begun by start() finish, so each test begins with an idle controller.
        settle();
    }

    ~FavoriteSyncSettingsController() override
    {
        // The page holds a plain pointer to the controller, and the controller uses the store, so
        // they go in this order. The last settle lets work still under way end while the store and
        // its folder exist.
        page.reset();
        controller.reset();
        settle();
    }

    void open()
    {
        FavoriteSyncSettingsServices services;
        services.sync = controller.get();
        services.personalState = &store;
        services.stateFolder = directory.filePath(QStringLiteral("state"));
        // Records the folder instead of opening it, so the test can check which one was asked for.
        services.revealFolder = [this](const QString &folder) { revealed << folder; };
        page = std::make_unique<FavoriteSyncSettings>(std::move(services));
        page->resize(700, 760);
        page->show();
    }

    // Lets asynchronous work run out. One step can start another, so it goes round four times,
    // each time waiting for an answer from the store and then for ten short turns of the event
    // loop, at least 80 ms in all.
    void settle()
    {
        for (int round = 0; round < 4; ++round) {
            // The scope itself is not used; what counts is that the store has answered.
            testsupport::waitFor(store.activeScope());
            for (int i = 0; i < 10; ++i)
                QTest::qWait(2);
        }
    }

    void click(const char *name)
    {
        auto *button = child<QAbstractButton>(*page, name);
        // click() does nothing on a disabled button but does work on a hidden one, so both are
        // checked first: the test may press only what a user could.
        ASSERT_TRUE(button && button->isVisibleTo(page.get()) && button->isEnabled()) << name;
        button->click();
        settle();
    }

    // Destroyed last, as the first member declared, so the files inside outlive the store and the
    // defaults that use them.
    testsupport::TemporaryDirectory directory;
    storage::PersonalStateStore store;
    platform::UserDefaults defaults;
    platform::ManualClock clock;
    std::shared_ptr<platform::cloud::FakeCloudServer> cloud = std::make_shared<platform::cloud::FakeCloudServer>();
    synctest::AccountScript script;
    std::unique_ptr<FavoriteSyncController> controller;
    std::unique_ptr<FavoriteSyncSettings> page;
    QStringList revealed;
};

TEST_F(FavoriteSyncSettingsController, SwitchSyncNowRestoreAndKeep)
{
    open();
    EXPECT_FALSE(shown(*page, "sync.nowRow"));
    // Compared with the controller's own text, so the page is shown to pass it on whatever the
    // wording.
    EXPECT_EQ(text(*page, "sync.status"), controller->status());

    // The switch.
    click("sync.switch");
    EXPECT_TRUE(controller->enabled());
    EXPECT_EQ(controller->status(), QStringLiteral("Sync completed."));
    EXPECT_EQ(text(*page, "sync.status"), QStringLiteral("Sync completed."));
    EXPECT_TRUE(shown(*page, "sync.nowRow"));
    EXPECT_TRUE(shown(*page, "sync.lastSuccess"));
    EXPECT_TRUE(shown(*page, "sync.finished"));
    EXPECT_FALSE(shown(*page, "sync.error"));

    // Sync Now.
    clock.advance(10s);
    // Taken before the click and compared with greater-than, since one sync may fetch changes more
    // than once.
    const int fetches = cloud->callCount(platform::cloud::FakeCloudServer::Operation::recordZoneChanges);
    const auto finishedBefore = controller->lastRequestCompleted();
    click("sync.now");
    EXPECT_GT(cloud->callCount(platform::cloud::FakeCloudServer::Operation::recordZoneChanges), fetches);
    EXPECT_NE(controller->lastRequestCompleted(), finishedBefore);
    EXPECT_TRUE(child<QPushButton>(*page, "sync.now")->isEnabled());

    // The zone is deleted elsewhere: recovery replaces Sync Now.
    cloud->deleteZone(storage::FavoriteCloudRecord::zoneID());
    // The controller has not been told of the deletion; it finds out by syncing, which is why
    // recovery is due only after this click.
    click("sync.now");
    ASSERT_TRUE(controller->needsZoneRecovery());
    EXPECT_TRUE(shown(*page, "sync.recoveryRow"));
    EXPECT_FALSE(shown(*page, "sync.nowRow"));

    // Restore: cancelling the confirmation changes nothing.
    answerAlert(false);
    click("sync.recovery");
    EXPECT_TRUE(controller->needsZoneRecovery());
    // The zone is still missing, so cancelling wrote nothing to the server.
    EXPECT_FALSE(cloud->zone(storage::FavoriteCloudRecord::zoneID()));
    QString question;
    // Used in place of answerAlert(true) because the question has to be copied before the click
    // closes the box.
    whenModal<QMessageBox>([&question](QMessageBox *alert) {
        question = alert->text();
        alert->buttons().at(0)->click();
    });
    click("sync.recovery");
    EXPECT_EQ(question, desktopSentence(DesktopSentence::syncRestoreQuestion));
    EXPECT_FALSE(controller->needsZoneRecovery());
    // Restoring made the zone again on the server, and with it the ordinary Sync Now row comes
    // back.
    EXPECT_TRUE(cloud->zone(storage::FavoriteCloudRecord::zoneID()));
    EXPECT_FALSE(shown(*page, "sync.recoveryRow"));
    EXPECT_TRUE(shown(*page, "sync.nowRow"));

    // Keep: deleted again, kept on this computer: sync goes off at once.
    cloud->deleteZone(storage::FavoriteCloudRecord::zoneID());
    clock.advance(10s);
    click("sync.now");
    // The steps below need the recovery row, so the test stops here if the second deletion was not
    // noticed.
    ASSERT_TRUE(shown(*page, "sync.recoveryRow"));
    click("sync.keep");
    EXPECT_FALSE(controller->enabled());
    EXPECT_FALSE(child<QCheckBox>(*page, "sync.switch")->isChecked());
    EXPECT_FALSE(shown(*page, "sync.nowRow"));
    // Does not settle whether recovery is still due after keeping, only that the page agrees with
    // the controller.
    EXPECT_EQ(shown(*page, "sync.recoveryRow"), controller->needsZoneRecovery());
    EXPECT_EQ(text(*page, "sync.status"), controller->status());
    // Keeping the favorites on this computer must not make the zone again.
    EXPECT_FALSE(cloud->zone(storage::FavoriteCloudRecord::zoneID()));
}

// A server of FakeCloud for the product's account.
class FakeCloudConnector final : public favoritesync::SyncServerConnector
{
public:
    explicit FakeCloudConnector(std::shared_ptr<platform::cloud::FakeCloudServer> cloud)
        : m_cloud(std::move(cloud))
    {
    }
    // Accepts any address and credentials without contacting anything, so a sign-in fails only by
    // the account's own rules or the keyring.
    QCoro::Task<void> probe(platform::cloud::WebDavOptions) override { co_return; }
    std::shared_ptr<platform::cloud::Database> makeDatabase(platform::cloud::WebDavOptions) override
    {
        // Each call makes a new client of the same server, so what was synced is still there after
        // signing out and in again.
        return std::make_shared<platform::cloud::FakeCloud>(m_cloud);
    }

private:
    std::shared_ptr<platform::cloud::FakeCloudServer> m_cloud;
};

TEST(FavoriteSyncSettingsSignOut, ShowsSyncAsOffWithTheWayToSignInAgain)
{
    testsupport::TemporaryDirectory directory;
    storage::PersonalStateStore store(directory.filePath(QStringLiteral("library.sqlite")), false, false);
    platform::UserDefaults defaults(directory.filePath(QStringLiteral("defaults.json")));
    auto cloud = std::make_shared<platform::cloud::FakeCloudServer>();
    cloud->setUserRecordName(QStringLiteral("_user"));
    // Shared by the sign-in object and by the accounts the controller makes below, so both see the
    // same defaults and keyring; that is how the controller learns who is signed in.
    const favoritesync::FavoriteSyncAccountServices services{
        &defaults, std::make_shared<favoritesynctest::FakeKeyring>(), std::make_shared<FakeCloudConnector>(cloud)};
    favoritesync::FavoriteSyncSignIn account(services);
    platform::ManualClock clock;
    FavoriteSyncController::Options options;
    options.clock = &clock;
    options.pollInterval = 24h;
    // The controller gets a factory and not an account. The lambda captures by reference, so the
    // services must outlive the controller.
    auto controller = std::make_unique<FavoriteSyncController>(
        store, defaults,
        [&] {
            return std::make_unique<favoritesync::WebDavFavoriteSyncAccount>(
                nlohmann::json{{"QuillmoteCloudKitContainer", "C"}, {"QuillmoteCloudEnvironment", "Production"}},
                services);
        },
        options);
    const auto settle = [&] {
        for (int round = 0; round < 6; ++round) {
            testsupport::waitFor(store.activeScope());
            QTest::qWait(10);
        }
    };
    // Signing in comes before switching on: without an account the controller would have nothing
    // to sync with.
    testsupport::waitFor(account.signIn(QUrl(QStringLiteral("https://dav.example/")), QStringLiteral("ada"),
                                        QStringLiteral("pw")));
    controller->setEnabled(true);
    testsupport::waitFor(controller->syncNow());
    FavoriteSyncSettingsServices pageServices;
    pageServices.sync = controller.get();
    pageServices.account = &account;
    // Held by pointer so that the guard below can destroy the page before the controller it points
    // to.
    auto owned = std::make_unique<FavoriteSyncSettings>(pageServices);
    FavoriteSyncSettings &page = *owned;
    page.resize(700, 700);
    page.show();
    auto *syncSwitch = child<QCheckBox>(page, "sync.switch");
    auto *action = child<QPushButton>(page, "sync.account.action");
    // The engine's work ends before the test's folder goes.
    const auto finish = qScopeGuard([&] {
        // Page first, then the controller, then a wait for the store's remaining work. The guard
        // is declared after the store and the folder, so it runs before they are destroyed, also
        // when an ASSERT leaves the test early.
        owned.reset();
        controller.reset();
        settle();
    });
    ASSERT_EQ(controller->status(), QStringLiteral("Sync completed."));
    EXPECT_TRUE(syncSwitch->isChecked());
    EXPECT_TRUE(shown(page, "sync.nowRow"));

    QSignalSpy changed(&page, &FavoriteSyncSettings::accountChanged);
    action->click();
    ASSERT_TRUE(changed.count() || changed.wait(5000));
    // accountChanged reports the sign-out to the page; the controller needs some more turns of the
    // event loop to notice the missing account.
    settle();
    const QString signInAgain = desktopSentence(DesktopSentence::syncSignInRequired);
    EXPECT_EQ(controller->status(), signInAgain) << "the controller found no account";
    // The switch only shows as off. The stored setting is untouched, which is why signing in again
    // below turns it back on without a call to setEnabled.
    EXPECT_FALSE(syncSwitch->isChecked());
    EXPECT_FALSE(syncSwitch->isEnabled()) << "there is nothing to switch on without an account";
    EXPECT_FALSE(shown(page, "sync.nowRow")) << "no Sync Now that does nothing";
    EXPECT_EQ(text(page, "sync.status"), signInAgain);
    EXPECT_EQ(text(page, "sync.account.name"), QStringLiteral("Not signed in"));
    EXPECT_EQ(action->text(), QStringLiteral("Sign In…"));
    EXPECT_TRUE(action->isEnabled());

    // Signed in again, sync goes on as it was set.
    testsupport::waitFor(account.signIn(QUrl(QStringLiteral("https://dav.example/")), QStringLiteral("ada"),
                                        QStringLiteral("pw")));
    settle();
    // Asks for a sync outright, because the poll interval of a day would not bring one.
    testsupport::waitFor(controller->syncNow());
    EXPECT_EQ(controller->status(), QStringLiteral("Sync completed."));
    EXPECT_TRUE(syncSwitch->isChecked());
    EXPECT_TRUE(syncSwitch->isEnabled());
    EXPECT_TRUE(shown(page, "sync.nowRow"));
    EXPECT_EQ(text(page, "sync.status"), QStringLiteral("Sync completed."));
}

TEST_F(FavoriteSyncSettingsController, BackupExportImportAndReveal)
{
    open();
    EXPECT_FALSE(shown(*page, "sync.message"));
    // Puts one favorite in the store, so the backup has something to hold.
    testsupport::waitFor(store.setFavorites({{QStringLiteral("00000000-0000-4000-8000-000000000001"), true}}));
    const QString backup = directory.filePath(QStringLiteral("backup.sqlite"));

    // Cancelling the panel writes nothing.
    whenModal<QFileDialog>([](QFileDialog *panel) { panel->reject(); });
    click("sync.export");
    // message() is an optional, and it is still empty: a cancelled panel must not report anything.
    EXPECT_FALSE(page->message());

    QSignalSpy message(page.get(), &FavoriteSyncSettings::messageChanged);
    choosePanelFile(backup);
    click("sync.export");
    ASSERT_TRUE(message.count() || message.wait(5000));
    EXPECT_EQ(page->message(), QStringLiteral("Private state exported."));
    EXPECT_TRUE(shown(*page, "sync.message"));
    EXPECT_EQ(text(*page, "sync.message"), QStringLiteral("Private state exported."));
    QProcess stat;
    // stat prints the permissions in octal: 600 means that the owner may read and write and nobody
    // else may do either.
    stat.start(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), backup});
    ASSERT_TRUE(stat.waitForFinished());
    EXPECT_EQ(QString::fromUtf8(stat.readAllStandardOutput()).trimmed(), QStringLiteral("600"));
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {backup, QStringLiteral("PRAGMA integrity_check; PRAGMA journal_mode;")});
    ASSERT_TRUE(sqlite.waitForFinished());
    EXPECT_EQ(QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed(), QStringLiteral("ok\ndelete"));
    EXPECT_FALSE(QFileInfo::exists(backup + QStringLiteral("-wal")));
    // The bytes as first exported, to compare with the file after the refused second export.
    const QByteArray exported = [&] {
        QFile file(backup);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();

    // Onto the existing file, after the panel's own replace question: refused, the file kept.
    message.clear();
    choosePanelFile(backup);
    // Armed before the click along with the panel's answer, because accepting the panel on an
    // existing file brings up this question. Each answer waits for its own type of window, so they
    // do not get mixed up.
    whenModal<QMessageBox>([](QMessageBox *replace) { replace->button(QMessageBox::Yes)->click(); });
    click("sync.export");
    ASSERT_TRUE(message.count() || message.wait(5000));
    // Saying yes to the panel is not enough: the export itself refuses a name that exists.
    EXPECT_EQ(*page->message(), QStringLiteral("Choose a new backup filename."));
    QFile kept(backup);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), exported);

    // Import: cancelling the confirmation leaves the previous message.
    const QString before = *page->message();
    choosePanelFile(backup);
    // Import asks twice, first for the file and then for confirmation; here the second is
    // cancelled.
    answerAlert(false);
    click("sync.import");
    EXPECT_EQ(page->message(), before);

    // Emptied so that the count below can come only from this import and not from an earlier
    // message.
    message.clear();
    choosePanelFile(backup);
    answerAlert(true);
    click("sync.import");
    ASSERT_TRUE(message.count() || message.wait(5000));
    EXPECT_EQ(page->message(), QStringLiteral("Favorites imported into the current library account."));

    // A file that is no backup: the store's sentence, verbatim and plain.
    const QString junk = directory.filePath(QStringLiteral("not a backup.sqlite"));
    QFile junkFile(junk);
    ASSERT_TRUE(junkFile.open(QIODevice::WriteOnly));
    // Not an SQLite file, so the import fails after the file was chosen and confirmed.
    junkFile.write("not a database");
    junkFile.close();
    message.clear();
    choosePanelFile(junk);
    answerAlert(true);
    click("sync.import");
    ASSERT_TRUE(message.count() || message.wait(5000));
    // The wording is the store's, so the test asks only that it is not the success message and
    // that the label shows it unchanged.
    EXPECT_NE(page->message(), QStringLiteral("Favorites imported into the current library account."));
    EXPECT_EQ(text(*page, "sync.message"), *page->message());

    click("sync.folder");
    // The folder given to the page in open() must come back as it was, and exactly once.
    EXPECT_EQ(revealed, QStringList{directory.filePath(QStringLiteral("state"))});
}

TEST_F(FavoriteSyncSettingsController, ABackupAndALiveCopyWithItsWalImportIntoASecondLibrary)
{
    open();
    const QString one = QStringLiteral("00000000-0000-4000-8000-000000000001");
    const QString two = QStringLiteral("00000000-0000-4000-8000-000000000002");
    testsupport::waitFor(store.setFavorites({{one, true}, {two, true}}));
    // Leaves the second favorite recorded as false, not absent. The import must carry that over,
    // since a switched-off favorite is a value of its own.
    testsupport::waitFor(store.setFavorites({{two, false}}));
    const QString backup = directory.filePath(QStringLiteral("backup.sqlite"));
    QSignalSpy exported(page.get(), &FavoriteSyncSettings::messageChanged);
    choosePanelFile(backup);
    click("sync.export");
    ASSERT_TRUE(exported.count() || exported.wait(5000));
    ASSERT_EQ(page->message(), QStringLiteral("Private state exported."));

    // A copy of the live database as it is: still in WAL mode, with its -wal beside it.
    testsupport::TemporaryDirectory copyFolder;
    const QString live = store.path().value();
    // Recent commits may still be in the -wal alone, so a copy of the main file by itself could
    // lack these favorites. Both files are copied, and the second takes the first one's new name
    // plus -wal, where SQLite looks for it.
    ASSERT_TRUE(QFileInfo::exists(live + QStringLiteral("-wal"))) << "the live store is in WAL mode";
    const QString walCopy = copyFolder.filePath(QStringLiteral("library copy.sqlite"));
    ASSERT_TRUE(QFile::copy(live, walCopy));
    ASSERT_TRUE(QFile::copy(live + QStringLiteral("-wal"), walCopy + QStringLiteral("-wal")));

    // The same checks run for the exported backup and for the raw copy, each time into a fresh
    // library.
    for (const QString &source : {backup, walCopy}) {
        SCOPED_TRACE(source.toStdString());
        testsupport::TemporaryDirectory second;
        storage::PersonalStateStore other(second.filePath(QStringLiteral("library.sqlite")), false, false);
        // Bound to an account of its own, so the favorites land in that account's scope and not in
        // the one they came from.
        testsupport::waitFor(other.bindAccount(QStringLiteral("second")));
        FavoriteSyncSettingsServices services;
        // The store is all that an import needs; this page has neither a controller nor an
        // account.
        services.personalState = &other;
        FavoriteSyncSettings otherPage(std::move(services));
        otherPage.show();
        QSignalSpy message(&otherPage, &FavoriteSyncSettings::messageChanged);
        choosePanelFile(source);
        answerAlert(true);
        // Clicked directly, because the fixture's click() works on the fixture's own page.
        child<QPushButton>(otherPage, "sync.import")->click();
        ASSERT_TRUE(message.count() || message.wait(5000));
        EXPECT_EQ(otherPage.message(), QStringLiteral("Favorites imported into the current library account."));
        const QString scope = testsupport::waitFor(other.activeScope());
        QMap<QString, bool> values;
        for (const storage::FavoriteRecord &record : testsupport::waitFor(other.favorites(scope, std::nullopt)))
            values.insert(record.key, record.value);
        EXPECT_EQ(values.value(one), true);
        // The fallbacks are chosen so that a missing key fails: the first favorite falls back to
        // false where true is expected, the second to true where false is expected.
        EXPECT_EQ(values.value(two, true), false);
        // One pending entry for each imported value, the false one included: 2 values give 2
        // entries.
        EXPECT_EQ(testsupport::waitFor(other.pending(scope)).size(), values.size())
            << "imported favorites are explicit edits, queued to be sent";
    }
}

TEST_F(FavoriteSyncSettingsController, SearchResultsLandOnTheirRows)
{
    settings::ui::SettingsContext context;
    context.syncController = controller.get();
    context.personalState = &store;
    // Asked when needed and not copied once, so a search after setEnabled below can see that sync
    // is on.
    context.syncState = [this]() -> std::optional<settings::SettingsSyncState> {
        return settings::SettingsSyncState{controller->enabled(), controller->needsZoneRecovery()};
    };
    settings::ui::SettingsView view(std::move(context));
    view.reveal().setTimings(60'000, 0);
    view.show();
    // Types a query, presses Return and gives back the widget that gets highlighted, or null if
    // none is within two seconds.
    const auto activate = [&view](const QString &query) -> QWidget * {
        // Removes the highlight of the previous search, which would otherwise end the wait at once
        // with the old target.
        view.reveal().cancel();
        QLineEdit *field = view.sidebar().searchField();
        field->setFocus();
        field->clear();
        // Sent as key presses, so the query takes the path of real typing through the search
        // field.
        QTest::keyClicks(field, query);
        QTest::keyClick(field, Qt::Key_Return);
        if (!QTest::qWaitFor([&view] { return view.reveal().currentHighlight() != nullptr; }, 2000))
            return nullptr;
        return view.reveal().currentHighlight()->target();
    };

    // Sync off: Sync Now stands in for by the switch, and the Account row with it.
    QWidget *target = activate(QStringLiteral("Sync Now"));
    ASSERT_TRUE(target);
    // The Sync Now row is hidden while sync is off, so the result leads to the switch that would
    // bring it up, with a line of guidance.
    EXPECT_EQ(target->objectName(), QStringLiteral("sync.enabled"));
    auto *page = view.findChild<FavoriteSyncSettings *>();
    ASSERT_TRUE(page);
    EXPECT_TRUE(target->isAncestorOf(child(*page, "sync.account")));
    EXPECT_TRUE(view.guidanceLine()->isVisibleTo(&view));

    controller->setEnabled(true);
    // The row for Sync Now must be on show before the next search, or the result would fall back
    // to the switch again.
    settle();
    target = activate(QStringLiteral("Sync Now"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->objectName(), QStringLiteral("sync.now"));

    target = activate(QStringLiteral("Reveal State Folder"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->objectName(), QStringLiteral("sync.folder"));
}

TEST(FavoriteSyncSettingsWindow, TheSyncDestinationShowsThePageAndAReopenedPageHasNoMessage)
{
    // Left empty, so the page must also open with no controller, account or store behind it.
    settings::ui::SettingsContext context;
    auto view = std::make_unique<settings::ui::SettingsView>(std::move(context));
    view->show();
    QTest::qWait(10);
    EXPECT_FALSE(view->findChild<FavoriteSyncSettings *>()) << "the page is made for its destination only";
    // Navigation is what makes the page; the check before it shows that opening the window alone
    // does not.
    view->navigation().setPage(preferences::SettingsDestination::sync);
    QTest::qWait(10);
    auto *page = view->findChild<FavoriteSyncSettings *>();
    ASSERT_TRUE(page);
    // The message belongs to the page object, so a newly made page starts without one.
    EXPECT_FALSE(page->message());
}

} // namespace
