/*
 * Drives the standard user driver through each step of an update and checks the window it puts up,
 * its buttons and the answer that comes back. The fixture supplies callbacks that record replies,
 * cancellations, acknowledgements and opened pages, so a test shows a step, presses a button by
 * object name or closes the window, and then compares the records. Windows are reached through
 * currentDialog(), which changes from step to step. A last test outside the fixture covers the
 * modal engine alert.
 */
#include "app/updates/ui/QtStandardUserDriver.h"
#include "app/updates/ui/UpdateEngineAlert.h"
#include "app/updates/ui/UpdaterDialog.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using updater::FeedItem;
using updater::UpdateState;
using updater::UpdaterDialog;
using updater::UserChoice;

// Stands in for the application: it logs the calls about scheduled updates in order and answers
// the question whether to show one with showScheduled, which a test may change between two offers.
class DriverTestDelegate final : public updater::StandardUserDriverDelegate
{
public:
    bool showScheduled = true;
    QStringList calls;

    bool shouldHandleScheduledUpdate(const FeedItem &item, bool) override
    {
        calls << QStringLiteral("should ") + item.displayVersionString;
        return showScheduled;
    }
    void willHandleScheduledUpdate(bool handle, const FeedItem &item, const UpdateState &) override
    {
        // The bool is formatted as a number, so a refused offer of 2.4 is logged as "will=0 2.4"
        // and an accepted one as "will=1 2.4".
        calls << QStringLiteral("will=%1 %2").arg(handle).arg(item.displayVersionString);
    }
    bool shouldShowVersionHistory(const FeedItem &) override { return false; }
};

class QtStandardUserDriverTest : public ::testing::Test
{
protected:
    // Declared before the driver, which keeps a pointer to it: members are built in order and
    // destroyed in reverse, so the delegate outlives the driver.
    DriverTestDelegate delegate;
    QList<QUrl> opened;
    // Pages are recorded here and not opened, so no browser starts during a test.
    updater::QtStandardUserDriver driver{&delegate, [this](const QUrl &url) { opened << url; }};
    std::vector<UserChoice> replies;
    int cancellations = 0;
    int acknowledgements = 0;

    updater::Reply reply()
    {
        // Replies are collected in a list and not in a single variable, so that a second answer to
        // the same question would be noticed.
        return [this](UserChoice choice) { replies.push_back(choice); };
    }
    updater::Action cancellation()
    {
        return [this] { ++cancellations; };
    }
    updater::Action acknowledgement()
    {
        return [this] { ++acknowledgements; };
    }

    UpdaterDialog *current() const { return driver.currentDialog(); }
    QString shownName() const { return current() ? current()->objectName() : QString(); }
    // Gives null both when no window is current and when the window has no such button, which lets
    // a test assert that a button is absent.
    QPushButton *button(const char *name) const
    {
        return current() ? current()->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
    }
    QStringList buttonTexts() const
    {
        QStringList texts;
        // The texts come in the order the buttons were created, which is also their order in the
        // row. Needs a current window.
        for (auto *b : current()->findChildren<QPushButton *>())
            texts << b->text();
        return texts;
    }
    // Insists that the button exists and is enabled, because click() on a disabled button does
    // nothing and the test would fail later with a less clear message. A failed ASSERT leaves this
    // helper only; the calling test goes on.
    void press(const char *name)
    {
        auto *b = button(name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(b->isEnabled()) << name;
        b->click();
    }

    // The internal version stays "240" in every item; tests that need to tell offers apart vary
    // the displayed version.
    static FeedItem item(const QString &display = QStringLiteral("2.4"))
    {
        FeedItem offered;
        offered.versionString = QStringLiteral("240");
        offered.displayVersionString = display;
        return offered;
    }
    // The second field marks a check the user asked for. A default UpdateState{} stands for a
    // scheduled one in these tests, and the delegate is then consulted.
    static UpdateState userInitiated() { return UpdateState{updater::UpdateStage::notDownloaded, true}; }
};

// Every way out of the offer gives exactly one reply, and closing the window counts as "Remind Me
// Later".
TEST_F(QtStandardUserDriverTest, TheOffersButtonsAnswerWithTheirChoiceOnce)
{
    struct Case
    {
        const char *button;
        UserChoice choice;
    };
    const std::vector<Case> cases{{"updater.skip", UserChoice::skip},
                                  {"updater.later", UserChoice::dismiss},
                                  {"updater.install", UserChoice::install},
                                  {nullptr, UserChoice::dismiss}}; // the window closed
    for (const auto &test : cases) {
        SCOPED_TRACE(test.button ? test.button : "closed");
        replies.clear();
        driver.showUpdateFound(item(), userInitiated(), reply());
        ASSERT_EQ(shownName(), QStringLiteral("updater.offerWindow"));
        // Kept separately because the window stops being the current one once answered. The
        // QPointer also shows that the dialog still exists at that moment, so the second attempt
        // below has a live object.
        QPointer<UpdaterDialog> offer = current();
        EXPECT_TRUE(offer->isVisible());
        EXPECT_EQ(buttonTexts(), (QStringList{"Skip This Version", "Remind Me Later", "Install Update"}));
        if (test.button)
            press(test.button);
        else
            offer->close();
        EXPECT_EQ(replies, std::vector<UserChoice>{test.choice});
        EXPECT_FALSE(driver.canShowUpdateInFocus());
        ASSERT_TRUE(offer);
        EXPECT_FALSE(offer->isVisible());
        // A second close after the answer must stay silent: reject() finds the dialog answered and
        // only hides it.
        offer->reject();
        EXPECT_EQ(replies.size(), 1u);
    }
}

TEST_F(QtStandardUserDriverTest, TheOfferShowsItsTextsLiterally)
{
    const QString markup = QStringLiteral("<b>x</b>&Y <a href=\"https://evil.test\">link</a>");
    auto offered = item(QStringLiteral("<i>2.4</i>"));
    offered.notes = markup;
    // The markup sits in the notes and in the displayed version, so both the notes view and the
    // sentence above it are checked for showing tags as typed.
    driver.showUpdateFound(offered, userInitiated(), reply());
    auto *notes = current()->notesView();
    EXPECT_TRUE(notes->isVisibleTo(current()));
    EXPECT_EQ(notes->toPlainText(), markup);
    EXPECT_EQ(current()->textLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(current()->textLabel()->text().contains(QStringLiteral("<i>2.4</i>")));

    // Notes that arrive after the offer replace the earlier ones in the same window.
    driver.showReleaseNotes(QStringLiteral("<h1>Later notes</h1>"));
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("<h1>Later notes</h1>"));
    // A failure to load the notes is shown where the notes would be and does not count as an
    // answer to the offer.
    driver.showReleaseNotesFailed(updater::UpdaterError::failure(QStringLiteral("The notes could not be loaded.")));
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("The notes could not be loaded."));
    EXPECT_TRUE(replies.empty());
}

// An offer that only informs has no install button. Its page button is always there but enabled
// for an https address alone; http, a local file and a missing address leave it disabled.
TEST_F(QtStandardUserDriverTest, InformationOnlyOffersOpenOnlyAnHttpsPage)
{
    const QUrl https(QStringLiteral("https://quillmote.test/releases/5.0"));
    struct Case
    {
        const char *name;
        std::optional<QUrl> url;
        bool opens;
    };
    const std::vector<Case> cases{
        {"https", https, true},
        {"http", QUrl(QStringLiteral("http://quillmote.test/releases/5.0")), false},
        {"file", QUrl(QStringLiteral("file:///etc/passwd")), false},
        {"none", std::nullopt, false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        replies.clear();
        opened.clear();
        auto offered = item(QStringLiteral("5.0"));
        offered.informationOnly = true;
        offered.informationURL = test.url;
        driver.showUpdateFound(offered, userInitiated(), reply());
        EXPECT_EQ(button("updater.install"), nullptr);
        auto *information = button("updater.information");
        ASSERT_NE(information, nullptr);
        EXPECT_EQ(information->text(), QStringLiteral("View Release Information"));
        EXPECT_EQ(information->isEnabled(), test.opens);
        // Clicked directly and not through press(), which would fail on the disabled button; here
        // the click has to have no effect in those cases.
        information->click();
        if (test.opens) {
            EXPECT_EQ(opened, QList<QUrl>{https});
            // Opening the page also settles the offer, with the same choice as "Remind Me Later".
            EXPECT_EQ(replies, std::vector<UserChoice>{UserChoice::dismiss});
        } else {
            EXPECT_TRUE(opened.isEmpty());
            // The offer is still open after the click without effect, so it is answered here
            // before the next case starts.
            press("updater.later");
        }
    }
}

// When the delegate declines to show a scheduled offer, the window is still created but stays
// hidden until showUpdateInFocus() is called. The delegate is asked first and told the outcome
// second.
TEST_F(QtStandardUserDriverTest, AScheduledOfferWaitsForTheDelegate)
{
    delegate.showScheduled = false;
    driver.showUpdateFound(item(), UpdateState{}, reply());
    EXPECT_EQ(delegate.calls, (QStringList{"should 2.4", "will=0 2.4"}));
    ASSERT_EQ(shownName(), QStringLiteral("updater.offerWindow"));
    EXPECT_FALSE(current()->isVisible());
    // A hidden window that waits for its answer counts as something to bring to the front.
    EXPECT_TRUE(driver.canShowUpdateInFocus());

    driver.showUpdateInFocus();
    EXPECT_TRUE(current()->isVisible());
    press("updater.install");
    EXPECT_EQ(replies, std::vector<UserChoice>{UserChoice::install});

    // With the delegate agreeing, the window is visible at once and needs no further call.
    delegate.calls.clear();
    delegate.showScheduled = true;
    driver.showUpdateFound(item(QStringLiteral("2.5")), UpdateState{}, reply());
    EXPECT_EQ(delegate.calls, (QStringList{"should 2.5", "will=1 2.5"}));
    EXPECT_TRUE(current()->isVisible());

    // A check the user asked for never asks.
    delegate.calls.clear();
    delegate.showScheduled = false;
    driver.showUpdateFound(item(QStringLiteral("2.6")), userInitiated(), reply());
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_TRUE(current()->isVisible());
}

// Follows one update from the check over the download to the unpacking and watches the bar, the
// texts and whether Cancel is offered.
TEST_F(QtStandardUserDriverTest, ProgressOfTheCheckTheDownloadAndTheExtraction)
{
    driver.showUserInitiatedCheck(cancellation());
    EXPECT_EQ(current()->titleLabel()->text(), QStringLiteral("Checking for updates\u2026"));
    press("updater.cancel");
    EXPECT_EQ(cancellations, 1);
    // Cancelling ends the step, so no window is current until the next one begins.
    EXPECT_EQ(current(), nullptr);

    driver.showDownloadInitiated(cancellation());
    // One pointer serves for the whole download, because the driver updates the same window as
    // data arrives.
    auto *bar = current()->progressBar();
    EXPECT_EQ(bar->maximum(), 0) << "busy until the length is known";
    driver.showDataReceived(1000);
    EXPECT_EQ(bar->maximum(), 0);
    driver.showExpectedContentLength(4000);
    driver.showDataReceived(1000);
    // The 1000 bytes that came before the length was known count too: 2000 of 4000 is half, or 500
    // on the bar's scale of 1000.
    EXPECT_EQ(bar->value(), 500);
    EXPECT_EQ(current()->detailLabel()->text(), QLocale().formattedDataSize(2000) + QStringLiteral(" of ")
                                                    + QLocale().formattedDataSize(4000));
    driver.showDataReceived(9000);
    // The total is now 11000 of 4000 bytes; a server that sends more than it announced leaves the
    // bar full and not beyond.
    EXPECT_EQ(bar->value(), 1000);
    EXPECT_TRUE(button("updater.cancel"));

    driver.showExtractionStarted();
    EXPECT_EQ(current()->titleLabel()->text(), QStringLiteral("Verifying and preparing update\u2026"));
    EXPECT_EQ(button("updater.cancel"), nullptr) << "nothing to cancel while unpacking";
    // Fractions outside 0 to 1 are held at the ends and NaN reads as 0, so odd input from the
    // unpacking cannot upset the bar.
    for (const auto &[fraction, value] : std::vector<std::pair<double, int>>{
             {0.25, 250}, {-0.5, 0}, {1.7, 1000}, {std::numeric_limits<double>::quiet_NaN(), 0}}) {
        driver.showExtractionProgress(fraction);
        EXPECT_EQ(current()->progressBar()->value(), value) << fraction;
    }
    // Closing a window without Cancel only hides it.
    current()->close();
    EXPECT_TRUE(driver.canShowUpdateInFocus());
    driver.showUpdateInFocus();
    EXPECT_TRUE(current()->isVisible());
    // Still the one from the check: closing the unpacking window cancels nothing.
    EXPECT_EQ(cancellations, 1);
}

// Closing the prompt gives the same answer as "Later", so an update is not installed unless its
// button is pressed.
TEST_F(QtStandardUserDriverTest, TheReadyPromptAnswersInstallOrLater)
{
    const std::vector<std::pair<const char *, UserChoice>> cases{
        {"updater.installAndRelaunch", UserChoice::install},
        {"updater.later", UserChoice::dismiss},
        {nullptr, UserChoice::dismiss}};
    for (const auto &[name, choice] : cases) {
        SCOPED_TRACE(name ? name : "closed");
        replies.clear();
        driver.showReadyToInstall(reply());
        ASSERT_EQ(shownName(), QStringLiteral("updater.readyWindow"));
        EXPECT_EQ(buttonTexts(), (QStringList{"Later", "Install and Relaunch"}));
        if (name)
            press(name);
        else
            current()->close();
        EXPECT_EQ(replies, std::vector<UserChoice>{choice});
    }
}

// Three different messages share one form: a plain sentence and an OK button. Each case brings its
// own call, and the close flag decides whether the window is closed or OK is pressed; either way
// exactly one acknowledgement must arrive.
TEST_F(QtStandardUserDriverTest, ErrorsNoUpdateAndTheInstalledNoteAreOneSentenceAndOK)
{
    struct Case
    {
        const char *window;
        std::function<void(updater::QtStandardUserDriver &, updater::Action)> show;
        QString text;
        bool close;
    };
    const std::vector<Case> cases{
        {"updater.errorWindow",
         [](auto &d, auto ack) {
             // The tags in this message must come out unchanged, since the text is shown as plain
             // text.
             d.showUpdaterError(updater::UpdaterError::failure(QStringLiteral("The <b>feed</b> is not signed.")), ack);
         },
         QStringLiteral("The <b>feed</b> is not signed."), false},
        {"updater.noUpdateWindow",
         [](auto &d, auto ack) {
             const auto newest = QStringLiteral("Quillmote 2.3 is the newest version.");
             d.showNoUpdateFound(updater::UpdaterError::withCode(updater::noUpdateError, newest), ack);
         },
         QStringLiteral("Quillmote 2.3 is the newest version."), true},
        {"updater.installedWindow", [](auto &d, auto ack) { d.showInstalledAndRelaunched(true, ack); },
         QStringLiteral("Quillmote was updated and restarted."), false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.window);
        // Reset for each case, so the count of one below belongs to the window just shown.
        acknowledgements = 0;
        test.show(driver, acknowledgement());
        ASSERT_EQ(shownName(), QString::fromLatin1(test.window));
        EXPECT_EQ(current()->textLabel()->text(), test.text);
        EXPECT_EQ(current()->textLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(buttonTexts(), QStringList{"OK"});
        if (test.close)
            current()->close();
        else
            press("updater.ok");
        EXPECT_EQ(acknowledgements, 1);
        EXPECT_FALSE(driver.canShowUpdateInFocus());
    }
}

// A window that is overtaken by the next step goes away silently; neither its reply nor the
// download's cancellation may run, because the user chose nothing.
TEST_F(QtStandardUserDriverTest, ANewStepOrADismissalReplacesTheWindowWithoutAnswering)
{
    driver.showUpdateFound(item(), userInitiated(), reply());
    QPointer<UpdaterDialog> offer = current();
    driver.showDownloadInitiated(cancellation());
    EXPECT_NE(current(), offer.data());
    // Deletion is deferred, and no event loop runs in this test, so the pending deletes are
    // carried out by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(offer.isNull());
    EXPECT_TRUE(replies.empty());

    driver.dismissInstallation();
    EXPECT_EQ(current(), nullptr);
    EXPECT_FALSE(driver.canShowUpdateInFocus());
    EXPECT_EQ(cancellations, 0);
    // Without a window this call must simply do nothing.
    driver.showUpdateInFocus(); // nothing to show
}

// The first argument says whether the application has quit. Only when it has not does the window
// offer a retry.
TEST_F(QtStandardUserDriverTest, InstallingOffersARetryOnlyWhenTheApplicationDidNotQuit)
{
    int retries = 0;
    driver.showInstalling(true, [&] { ++retries; });
    EXPECT_EQ(button("updater.retry"), nullptr);
    driver.showInstalling(false, [&] { ++retries; });
    press("updater.retry");
    // Pressed twice because a retry is not an answer: the window stays open and the action runs at
    // each press.
    press("updater.retry");
    EXPECT_EQ(retries, 2);
    EXPECT_TRUE(current()->isVisible());
}

// Closing the window means the same as declining. Automatic downloads and the system profile stay
// off whichever button is pressed, since this window asks about checks alone.
TEST_F(QtStandardUserDriverTest, ThePermissionQuestion)
{
    for (const auto &[name, checks] : std::vector<std::pair<const char *, bool>>{
             {"updater.checkAutomatically", true}, {"updater.dontCheck", false}, {nullptr, false}}) {
        SCOPED_TRACE(name ? name : "closed");
        std::vector<updater::PermissionResponse> responses;
        driver.showPermissionRequest([&](updater::PermissionResponse r) { responses.push_back(r); });
        if (name)
            press(name);
        else
            current()->close();
        // Asserted before the element is read, as an empty list would make the access below
        // invalid.
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].automaticChecks, checks);
        EXPECT_FALSE(responses[0].automaticDownloads);
        EXPECT_FALSE(responses[0].sendSystemProfile);
    }
}

// The alert blocks until it is dismissed, so the test has to inspect and close it from inside the
// alert's own event loop.
TEST(UpdateEngineAlertTest, TheAlertIsModalWithItsTextsAndOneButton)
{
    QString text;
    QString informative;
    QStringList buttons;
    bool modal = false;
    // Queued before the alert opens and run once its loop starts. Everything is copied into
    // locals, because the box can no longer be inspected after the call returns.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        modal = box->isModal();
        text = box->text();
        informative = box->informativeText();
        for (auto *b : box->buttons())
            buttons << b->text();
        // Comes last, since this click closes the alert and lets the blocked call return.
        box->buttons().first()->click();
    });
    updates::showUpdateEngineAlert(updates::EngineAlert{
        QStringLiteral("Unable to restart Quillmote"),
        QStringLiteral("Finish the current capture or file operation, then try again."), QStringLiteral("OK")});
    EXPECT_TRUE(modal);
    EXPECT_EQ(text, QStringLiteral("Unable to restart Quillmote"));
    EXPECT_EQ(informative, QStringLiteral("Finish the current capture or file operation, then try again."));
    EXPECT_EQ(buttons, QStringList{"OK"});
}

} // namespace
