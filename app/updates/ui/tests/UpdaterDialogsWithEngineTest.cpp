// The real dialogs behind the engine, over a real controller and a scripted
// updater.

#include "app/updates/engine/tests/EngineTesting.h"
#include "app/updates/ui/QtStandardUserDriver.h"
#include "app/updates/ui/UpdateEngineWithDialogs.h"
#include "app/updates/ui/UpdaterDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace enginetest;

// Runs the real dialog driver inside the engine. Tests send framework events through shown(), work
// the resulting window with press(), and read the outcome from the controller's phase and from
// framework.replies.
class UpdaterDialogsWithEngineTest : public ::testing::Test, public EngineFixture
{
protected:
    updater::QtStandardUserDriver *dialogs = nullptr;

    UpdaterDialogsWithEngineTest()
    {
        // Set in the constructor because the engine calls this factory when a controller is made.
        // The caller takes ownership of the driver, so dialogs only observes it. Links opened from
        // a dialog go to an empty callback.
        standardDriver = [this](updater::StandardUserDriverDelegate &delegate) {
            auto made = std::make_unique<updater::QtStandardUserDriver>(&delegate, [](const QUrl &) {});
            dialogs = made.get();
            return made;
        };
    }

    // Needs a driver: dialogs is null until a controller has been made.
    updater::UpdaterDialog *window() const { return dialogs->currentDialog(); }
    // A failed ASSERT leaves only this helper, so the calling test carries on with its next line.
    void press(const char *name) const
    {
        ASSERT_NE(window(), nullptr);
        auto *button = window()->findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
};

TEST_F(UpdaterDialogsWithEngineTest, AScheduledOfferWaitsUntilPresentationIsAllowed)
{
    auto &c = makeController();
    // Blocked before start, so the offer arrives while nothing may be shown.
    c.setPresentationAllowed(false);
    c.start();
    shown().showUpdateFound(feedItem(QStringLiteral("240"), QStringLiteral("2.4")), updater::UpdateState{},
                            framework.reply());
    ASSERT_NE(window(), nullptr);
    // The offer is not dropped or delayed: its window exists and the phase has moved on, and only
    // showing it waits.
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(c.phase(), Phase::available);

    c.setPresentationAllowed(true);
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());

    press("updater.install");
    EXPECT_EQ(c.phase(), Phase::downloading);
    // A single install shows that neither the waiting nor the later showing had sent the framework
    // a reply.
    EXPECT_EQ(framework.replies, std::vector<UserChoice>{UserChoice::install});
}

TEST_F(UpdaterDialogsWithEngineTest, InstallWhileBlockedAlertsAndShowsTheReadyPromptAgain)
{
    QStringList alertTexts;
    QTimer answerAlerts;
    // The modal alert needs an answer before the test can go on. Every 5 ms this looks for an
    // active message box, notes its two texts and clicks its first button.
    QObject::connect(&answerAlerts, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            alertTexts << box->text() << box->informativeText();
            box->buttons().first()->click();
        }
    });
    answerAlerts.start(5);

    // As the application makes it: the real dialogs and the real alert.
    auto &c = makeController(true, [this](UpdateController &owner) {
        auto made = updates::makeEngineWithDialogs(owner, scriptedUpdaters());
        // The cast gives null for any other kind of driver, which the ASSERT after start catches.
        dialogs = dynamic_cast<updater::QtStandardUserDriver *>(&made->userDriver());
        return made;
    });
    c.start();
    ASSERT_NE(dialogs, nullptr);
    // Refuses at once, which is what makes the installation count as blocked.
    c.prepareInstallation = [](std::function<void(bool)> done) { done(false); };
    shown().showReadyToInstall(framework.reply());
    // A QPointer becomes null when its dialog is deleted, so a new window allocated at the same
    // address is not mistaken for the first one.
    QPointer<updater::UpdaterDialog> first = window();
    ASSERT_TRUE(first && first->isVisible());

    press("updater.installAndRelaunch");
    ASSERT_TRUE(settleUntil([&] { return window() && window() != first && window()->isVisible(); }));
    EXPECT_EQ(window()->objectName(), QStringLiteral("updater.readyWindow"));
    EXPECT_EQ(alertTexts, (QStringList{"Unable to restart Quillmote", QString::fromUtf8(updates::blockedMessage)}));
    EXPECT_EQ(c.phase(), Phase::ready);
    // The refusal leaves the framework's reply unused, so the second prompt can still answer it:
    // Later sends the one dismiss.
    EXPECT_TRUE(framework.replies.empty());

    press("updater.later");
    EXPECT_EQ(framework.replies, std::vector<UserChoice>{UserChoice::dismiss});
    EXPECT_EQ(c.phase(), Phase::idle);
}

} // namespace
