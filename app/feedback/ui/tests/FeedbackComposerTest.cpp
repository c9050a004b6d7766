// The feedback window over the real controller with a client the test
// answers: what the form shows in each state, its keys, the success view,
// the window's openings and closings, drops and announcements.
#include "app/feedback/FeedbackController.h"
#include "app/feedback/tests/FeedbackTesting.h"
#include "app/feedback/ui/FeedbackActivityIndicator.h"
#include "app/feedback/ui/FeedbackAttachmentTile.h"
#include "app/feedback/ui/FeedbackButton.h"
#include "app/feedback/ui/FeedbackComposerActions.h"
#include "app/feedback/ui/FeedbackComposerAttachments.h"
#include "app/feedback/ui/FeedbackComposerForm.h"
#include "app/feedback/ui/FeedbackComposerMessageField.h"
#include "app/feedback/ui/FeedbackComposerSuccess.h"
#include "app/feedback/ui/FeedbackComposerView.h"
#include "app/feedback/ui/FeedbackFileDropSurface.h"
#include "app/ui-kit/ui/QmdButton.h"
#include "app/ui-kit/ui/QmdTextArea.h"
#include "app/ui-kit/ui/QmdTextField.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace feedback::ui {
namespace {

using feedbacktest::ScriptedClient;

// Keeps one scripted client, one controller and one window for a test. Members are destroyed in
// reverse order, so the view goes before the controller it was built over, and the controller
// before the list its callback writes to. The client has to stand before the controller, because
// makeController() copies it while the members are being initialised.
class FeedbackComposerTest : public ::testing::Test
{
protected:
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    // The entry passed with each opening the controller reports, in order, so a test can check
    // both how many there were and where they came from.
    std::vector<FeedbackEntry> openings;
    std::unique_ptr<FeedbackController> controller = makeController(true);
    std::unique_ptr<FeedbackComposerView> view;

    // Sends still waiting for the service end, so that none is left suspended.
    void TearDown() override
    {
        // Runs while the view and controller still exist, since members are destroyed only after
        // TearDown().
        while (client->answered < client->calls.size())
            client->fail(FeedbackClientError::serviceUnavailable);
    }

    // With available false the controller behaves as in a build that has no feedback service. The
    // client is shared with the options, not moved into them, so the test can still answer the
    // calls made through it.
    std::unique_ptr<FeedbackController> makeController(bool available)
    {
        FeedbackController::Options options;
        options.serviceAvailable = available;
        options.privacyURL = QUrl(QStringLiteral("https://example.com/privacy"));
        options.context = feedbacktest::sampleContext();
        options.diagnostics = feedbacktest::sampleDiagnostics();
        options.client = client;
        auto made = std::make_unique<FeedbackController>(std::move(options));
        // The callback holds a plain pointer to the fixture, so the controller must not outlive
        // it.
        made->onOpened = [this](FeedbackEntry entry) { openings.push_back(entry); };
        return made;
    }

    // Builds the window on the first call and shows the same one again later, which lets tests
    // close and reopen it. The view is built over the controller present at that first call, so a
    // test that wants another controller has to replace it before.
    FeedbackComposerView &open()
    {
        if (!view)
            view = std::make_unique<FeedbackComposerView>(*controller, true);
        view->show();
        // Activation comes from the window system and may arrive late. Focus and the reporting of
        // openings depend on it, hence the wait before events are settled.
        QApplication::setActiveWindow(view.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        ScriptedClient::settle();
        return *view;
    }

    // These accessors go through the view without a check, so open() has to come first.
    FeedbackComposerForm &form() const { return *view->form(); }
    FeedbackComposerActions &actions() const { return *view->form()->actions(); }
    QWidget *messageEditor() const { return form().messageField()->textArea()->editor(); }

    // Writes into the text area and not into the draft, so the path from the widget to the
    // controller is part of what is tested.
    void writeMessage(const QString &message = QStringLiteral("The grid forgets its scroll position."))
    {
        form().messageField()->textArea()->setText(message);
    }

    // Changes a copy of the current draft, so text already written stays. No file is read and no
    // picker is involved, which lets a test set sizes directly.
    void setAttachments(std::vector<FeedbackAttachment> attachments)
    {
        FeedbackDraft draft = controller->draft();
        draft.attachments = std::move(attachments);
        controller->setDraft(draft);
    }
};

// Walks the counter over its two thresholds: hidden at 8,999, shown from 9,000, still in its
// normal colour at exactly 10,000 and red at 10,001.
TEST(FeedbackComposerMessageFieldTest, CounterShowsFromNineThousandAndTurnsRedPastTheLimit)
{
    struct Case
    {
        QString message;
        bool shown;
        QString text;
        bool red;
    };
    // Three emoji held together by two joiners. They take eight UTF-16 units but look like one
    // character, so 8,996 letters plus this must read 9,001; counting units would give 9,004, and
    // counting visible characters 8,997 with no counter at all.
    const QString emoji = QStringLiteral("👩‍👩‍👧"); // five scalars
    const Case cases[] = {
        {QString(8999, u'a'), false, {}, false},
        {QString(9000, u'a'), true, QStringLiteral("9,000/10,000"), false},
        {QString(10000, u'a'), true, QStringLiteral("10,000/10,000"), false},
        {QString(10001, u'a'), true, QStringLiteral("10,001/10,000"), true},
        // Leading and trailing white space and line breaks do not count.
        {QStringLiteral("  ") + QString(9000, u'a') + QString(50, u'\n'), true, QStringLiteral("9,000/10,000"), false},
        {QString(8996, u'a') + emoji, true, QStringLiteral("9,001/10,000"), false},
    };
    FeedbackComposerMessageField field;
    for (const Case &c : cases) {
        field.setMessage(c.message);
        // The field itself is never shown, so isVisible() would be false in every case.
        // isVisibleTo() tells whether the counter would appear along with its parent.
        EXPECT_EQ(field.counter()->isVisibleTo(&field), c.shown) << c.message.size();
        // Text and colour have a meaning only while the counter is shown, so the hidden case skips
        // them.
        if (c.shown) {
            EXPECT_EQ(field.counter()->text(), c.text);
            EXPECT_EQ(field.counterOverLimit(), c.red);
            // Compares two truth values, so it fails both when the red is missing past the limit
            // and when it appears too early.
            EXPECT_EQ(field.counter()->palette().color(QPalette::WindowText) == QColor(0xff, 0x3b, 0x30), c.red);
        }
    }
}

// The two limits act differently: a fifth file takes the attach tile away, while reaching
// 80,000,000 bytes in total leaves it in place but disabled.
TEST_F(FeedbackComposerTest, AttachTileFollowsTheCountAndSizeLimits)
{
    open();
    // The content is filler and no real picture; only its length matters for these limits.
    const auto sized = [](qsizetype bytes) {
        return feedbacktest::makeAttachment(QByteArray(bytes, 'x'), QStringLiteral("a.png"));
    };
    struct Case
    {
        std::vector<qsizetype> sizes;
        bool present;
        bool enabled;
    };
    // 40,000,000 and 39,999,999 bytes leave one byte free, so the tile stays enabled; one byte
    // more fills the total and disables it. The empty list comes last to show that the same window
    // recovers from the disabled state.
    const Case cases[] = {
        {{10, 10, 10, 10}, true, true},
        {{10, 10, 10, 10, 10}, false, false},
        {{40'000'000, 39'999'999}, true, true},
        {{40'000'000, 40'000'000}, true, false},
        {{}, true, true},
    };
    for (const Case &c : cases) {
        std::vector<FeedbackAttachment> attachments;
        for (qsizetype size : c.sizes)
            attachments.push_back(sized(size));
        // Replaces the whole list, so the sizes of one case do not add to those of the next.
        setAttachments(attachments);
        FeedbackComposerAttachments &grid = *form().attachments();
        EXPECT_EQ(grid.tiles().size(), qsizetype(c.sizes.size()));
        EXPECT_EQ(grid.attachButton()->isVisibleTo(&grid), c.present) << c.sizes.size();
        // The enabled state is compared only for a tile that is present.
        if (c.present) {
            EXPECT_EQ(grid.attachButton()->isEnabled(), c.enabled) << c.sizes.size();
        }
    }
}

TEST_F(FeedbackComposerTest, TilesKeepTheirPlaceAndShowNamesAsPlainText)
{
    open();
    // The name contains tags and an ampersand, so any place that treats it as markup shows
    // something else. Its 1,200,000 bytes must read 1.2 MB, which means megabytes of a million
    // bytes.
    auto markup = feedbacktest::makeAttachment(QByteArray(1'200'000, 'x'), QStringLiteral("<b>A&B</b>.png"));
    auto video = feedbacktest::makeAttachment(QByteArray(10, 'x'), QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"));
    setAttachments({markup, video});
    const auto tiles = form().attachments()->tiles();
    // Stops the test here if the number is wrong, because the lines below index into the list.
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles[0]->accessibleName(), QStringLiteral("<b>A&B</b>.png"));
    EXPECT_EQ(FeedbackAttachmentTile::helpText(markup), QStringLiteral("<b>A&B</b>.png · 1.2 MB"));
    // The tool tip is rich text of our own with the name escaped in it.
    EXPECT_TRUE(tiles[0]->toolTip().contains(QStringLiteral("&lt;b&gt;A&amp;B&lt;/b&gt;.png")));
    EXPECT_EQ(tiles[0]->removeButton()->accessibleName(), QStringLiteral("Remove <b>A&B</b>.png"));
    EXPECT_FALSE(tiles[0]->isVideo());
    EXPECT_TRUE(tiles[1]->isVideo());

    // Removing the first keeps the second tile (and its thumbnail task).
    QTest::mouseClick(tiles[0]->removeButton(), Qt::LeftButton);
    ScriptedClient::settle();
    ASSERT_EQ(form().attachments()->tiles().size(), 1);
    // Compares pointers, not names: the second tile must be the very same widget, not a new one
    // built for the same attachment.
    EXPECT_EQ(form().attachments()->tiles()[0], tiles[1]);
    // The removal has to reach the draft as well, not only the grid.
    EXPECT_EQ(controller->draft().attachments.size(), 1u);
}

// Follows the shortcut through three states: an empty message, a valid one and a send already
// under way.
TEST_F(FeedbackComposerTest, CtrlReturnSendsOnlyAValidDraft)
{
    open();
    messageEditor()->setFocus();
    // With no message the shortcut must be refused just like the button, which is disabled at this
    // point.
    QTest::keyClick(messageEditor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(client->calls.empty());
    EXPECT_FALSE(actions().primaryButton()->isEnabled());

    writeMessage();
    EXPECT_TRUE(actions().primaryButton()->isEnabled());
    QTest::keyClick(messageEditor(), Qt::Key_Return, Qt::ControlModifier);
    ScriptedClient::settle();
    // The client has not answered yet, so the controller stays in its sending state for the rest
    // of the test.
    ASSERT_EQ(client->calls.size(), 1u);
    EXPECT_TRUE(controller->isSending());
    // Return in the name field sends nothing.
    QTest::keyClick(form().nameField()->lineEdit(), Qt::Key_Return);
    // The second shortcut falls into the unanswered send and must not start another; the count of
    // calls stays at one.
    QTest::keyClick(messageEditor(), Qt::Key_Return, Qt::ControlModifier);
    ScriptedClient::settle();
    EXPECT_EQ(client->calls.size(), 1u);
}

TEST_F(FeedbackComposerTest, SendingStateKeepsThePrimaryButtonInPlace)
{
    open();
    writeMessage();
    // Taken before the click because the label changes from "Send Feedback" to "Sending…", two
    // texts of different width that must not resize or move the button.
    const QRect before = actions().primaryButton()->geometry();
    EXPECT_EQ(actions().primaryButton()->text(), QStringLiteral("Send Feedback"));
    EXPECT_EQ(actions().primaryButton()->objectName(), QStringLiteral("feedback.send"));
    EXPECT_EQ(actions().primaryButton()->toolTip(), QStringLiteral("Send feedback"));
    // The call is left unanswered, which holds the form in its sending state while everything
    // below is looked at.
    QTest::mouseClick(actions().primaryButton(), Qt::LeftButton);
    ScriptedClient::settle();

    EXPECT_EQ(actions().primaryButton()->text(), QStringLiteral("Sending…"));
    EXPECT_FALSE(actions().primaryButton()->isEnabled());
    EXPECT_EQ(actions().primaryButton()->geometry(), before);
    EXPECT_TRUE(actions().activityIndicator()->isVisibleTo(view.get()));
    // The same button changes its label and object name with the state, so a lookup by name finds
    // it only under the name of the current state.
    EXPECT_EQ(actions().cancelButton()->text(), QStringLiteral("Cancel Sending"));
    EXPECT_EQ(actions().cancelButton()->objectName(), QStringLiteral("feedback.cancelSend"));
    EXPECT_FALSE(form().nameField()->isEnabled());
    EXPECT_FALSE(form().messageField()->isEnabled());
    // The text fields are locked during a send, but the privacy policy must stay reachable.
    EXPECT_TRUE(form().privacyLink()->isEnabled());
}

// One key has two meanings, and the order matters: the first press ends only the send, and only
// the next one, with nothing being sent, closes the window.
TEST_F(FeedbackComposerTest, EscapeCancelsTheSendOrClosesTheWindow)
{
    open();
    writeMessage();
    QTest::keyClick(messageEditor(), Qt::Key_Return, Qt::ControlModifier);
    ScriptedClient::settle();
    ASSERT_TRUE(controller->isSending());

    QTest::keyClick(messageEditor(), Qt::Key_Escape);
    ScriptedClient::settle();
    EXPECT_FALSE(controller->isSending());
    // Both the widget and the controller's own flag are checked, since the two could drift apart.
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(controller->isVisible());

    QTest::keyClick(messageEditor(), Qt::Key_Escape);
    ScriptedClient::settle();
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(controller->isVisible());
    // The unsent draft stays for the next opening.
    open();
    // The text is still there after the window was closed with Escape, even though a send of it
    // was started and cancelled.
    EXPECT_EQ(form().messageField()->message(), QStringLiteral("The grid forgets its scroll position."));
}

TEST_F(FeedbackComposerTest, RetryFollowsTheFailedSubmission)
{
    open();
    writeMessage();
    QTest::mouseClick(actions().primaryButton(), Qt::LeftButton);
    ScriptedClient::settle();
    // The checks follow without settle(), so the failure has to reach the form before this call
    // returns.
    client->fail(FeedbackClientError::serviceUnavailable);
    EXPECT_EQ(actions().primaryButton()->text(), QStringLiteral("Retry"));
    ASSERT_TRUE(form().errorLine()->isVisibleTo(view.get()));
    // The label's text contains the line breaks put in to fit its width. Turning them back into
    // spaces makes it comparable with the plain description.
    EXPECT_EQ(form().errorLine()->text().replace(u'\n', u' '), description(FeedbackClientError::serviceUnavailable));
    EXPECT_EQ(form().messageField()->message(), QStringLiteral("The grid forgets its scroll position."));

    // Retry belongs to the message that failed. Once the text differs it is a new submission, and
    // the button takes back its first label.
    writeMessage(QStringLiteral("Changed after the failure."));
    EXPECT_EQ(actions().primaryButton()->text(), QStringLiteral("Send Feedback"));
}

TEST_F(FeedbackComposerTest, ErrorLineKeepsThreeLinesAndTheWholeTextInItsHelp)
{
    open();
    // Forty sentences in a row, far more than three lines can hold, so the text has to be cut.
    const QString message = QStringList(40, QStringLiteral("The service answered something unexpected.")).join(u' ');
    controller->setErrorMessage(message);
    QLabel *line = form().errorLine();
    EXPECT_EQ(line->objectName(), QStringLiteral("feedback.error"));
    // Two line breaks make three lines.
    EXPECT_LE(line->text().count(u'\n'), 2);
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("…")));
    // Counting breaks alone would miss a line that the label wraps once more by itself, so the
    // height is measured too, with four pixels to spare.
    EXPECT_LE(line->heightForWidth(line->width()), 3 * line->fontMetrics().lineSpacing() + 4);
    EXPECT_TRUE(line->toolTip().contains(QStringLiteral("The service answered something unexpected.")));

    // Having no message hides the line altogether.
    controller->setErrorMessage(std::nullopt);
    EXPECT_FALSE(line->isVisibleTo(view.get()));
}

// Goes through the two ways out of the success view in one window: a new message first, then a
// second send that ends with Done.
TEST_F(FeedbackComposerTest, SuccessViewStartsOverOrFinishes)
{
    open();
    // The name is filled in as well so that starting over can be seen to clear it along with the
    // message.
    form().nameField()->setText(QStringLiteral("Ada"));
    writeMessage();
    QTest::mouseClick(actions().primaryButton(), Qt::LeftButton);
    ScriptedClient::settle();
    client->confirm();
    ASSERT_TRUE(controller->received());
    ASSERT_TRUE(view->success()->isVisible());
    // The success view takes the place of the form; the two are not shown together.
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(view->success()->objectName(), QStringLiteral("feedback.received"));

    QTest::mouseClick(view->success()->newMessageButton(), Qt::LeftButton);
    ScriptedClient::settle();
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(form().isVisible());
    EXPECT_TRUE(form().nameField()->text().isEmpty());
    EXPECT_TRUE(form().messageField()->message().isEmpty());

    writeMessage();
    // The second round is sent from the keyboard, which also shows that the form works again after
    // it was hidden.
    QTest::keyClick(messageEditor(), Qt::Key_Return, Qt::ControlModifier);
    ScriptedClient::settle();
    client->confirm();
    ASSERT_TRUE(view->success()->isVisible());
    // Return is sent straight to the Done button and has to press it, so the view can be left
    // without a mouse.
    QTest::keyClick(view->success()->doneButton(), Qt::Key_Return);
    ScriptedClient::settle();
    EXPECT_FALSE(view->isVisible());
    // Finishing also resets the controller; otherwise the next opening would start with the
    // success view or the old text.
    EXPECT_FALSE(controller->received());
    EXPECT_TRUE(controller->draft().message.isEmpty());
}

TEST_F(FeedbackComposerTest, EachOpeningIsReportedOnceAndEachCloseOnce)
{
    // Set before the window opens, because the opening is reported with the entry that is pending
    // at that time.
    controller->setPendingEntry(FeedbackEntry::about);
    open();
    // Activated again after losing focus: the same opening.
    QWidget other;
    other.show();
    // Moves activation to another window and back while the feedback window stays visible.
    QApplication::setActiveWindow(&other);
    QApplication::setActiveWindow(view.get());
    ScriptedClient::settle();
    // Comparing the whole list checks the number of reports and the entry at once.
    EXPECT_EQ(openings, std::vector<FeedbackEntry>{FeedbackEntry::about});

    // Connected after the first opening, which it therefore does not count. The cancel, the
    // reopening and the final close make the three changes expected below.
    QSignalSpy visibility(controller.get(), &FeedbackController::isVisibleChanged);
    // Nothing is being sent, so this button closes the window and does not cancel a send.
    QTest::mouseClick(actions().cancelButton(), Qt::LeftButton);
    ScriptedClient::settle();
    EXPECT_FALSE(controller->isVisible());
    open();
    view->close();
    ScriptedClient::settle();
    EXPECT_EQ(openings.size(), 2u);
    // Open, close, open, close.
    EXPECT_EQ(visibility.count(), 3);
    EXPECT_FALSE(controller->isVisible());
}

// Adds real files on disk and drag events to the fixture. The folder is destroyed before the
// members of the base class, so a test has to let reading finish before it ends.
class FeedbackDropTest : public FeedbackComposerTest
{
protected:
    QTemporaryDir folder;

    // The format follows from the suffix of the name. The picture is a real one, since these files
    // are read from disk by the controller.
    QUrl writeImage(const QString &name)
    {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path));
        return QUrl::fromLocalFile(path);
    }

    // A drag over the message editor, then the drop when asked; whether each was accepted.
    std::pair<bool, bool> dragAndDrop(const QList<QUrl> &urls, bool drop = true)
    {
        // The events keep only a pointer to this object, so it has to live until the last of them
        // is delivered.
        QMimeData data;
        data.setUrls(urls);
        // The editor is the hardest target, since a text field would by itself insert dropped
        // addresses as text.
        QWidget *target = form().messageField()->textArea()->editor();
        const QPoint point = target->rect().center();
        QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Delivered at once and not queued, so the accepted flag can be read straight after.
        QApplication::sendEvent(target, &enter);
        const bool entered = enter.isAccepted();
        // A drag that does not end in a drop has to leave, or the highlight would stay on.
        if (!drop) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(target, &leave);
            return {entered, false};
        }
        // Sent even when the drag was refused on entering, so that the refusal of the drop is
        // tested separately.
        QDropEvent dropped(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return {entered, dropped.isAccepted()};
    }

    // Files are read in the background. The limit of five seconds turns a batch that never ends
    // into a failure instead of a hang.
    void waitForReading()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !controller->isReadingAttachments(); }, 5000));
    }
};

TEST_F(FeedbackDropTest, TwoDroppedFilesAreReadInOneBatch)
{
    open();
    QSignalSpy reading(controller.get(), &FeedbackController::isReadingAttachmentsChanged);
    QSignalSpy targeted(view->dropSurface(), &FeedbackFileDropSurface::targetedChanged);
    // Both addresses go into a single drop, as when a user drags a selection.
    const auto [entered, dropped] = dragAndDrop({writeImage(QStringLiteral("one.png")), writeImage(QStringLiteral("two.png"))});
    EXPECT_TRUE(entered);
    EXPECT_TRUE(dropped);
    waitForReading();
    EXPECT_EQ(reading.count(), 2); // on, then off: one batch
    ASSERT_EQ(controller->draft().attachments.size(), 2u);
    // The attachments keep the order in which the files were dropped.
    EXPECT_EQ(controller->draft().attachments[0].filename, QStringLiteral("one.png"));
    // The highlight came and went; the editor did not take the paths as text.
    EXPECT_EQ(targeted.count(), 2);
    EXPECT_FALSE(view->dropHighlight()->isVisible());
    EXPECT_TRUE(form().messageField()->message().isEmpty());
}

TEST_F(FeedbackDropTest, RefusesDragsWithoutOnlyLocalFilesAndWhileSending)
{
    open();
    const QUrl local = writeImage(QStringLiteral("shot.png"));
    EXPECT_EQ(dragAndDrop({QUrl(QStringLiteral("https://example.com/a.png"))}), std::make_pair(false, false));
    // A single remote address makes the whole drag unacceptable; the local file beside it is not
    // taken on its own.
    EXPECT_EQ(dragAndDrop({local, QUrl(QStringLiteral("https://example.com/a.png"))}), std::make_pair(false, false));
    EXPECT_TRUE(controller->draft().attachments.empty());

    // Hovering shows the highlight; leaving clears it.
    QSignalSpy targeted(view->dropSurface(), &FeedbackFileDropSurface::targetedChanged);
    EXPECT_TRUE(dragAndDrop({local}, false).first);
    EXPECT_EQ(targeted.count(), 2);
    EXPECT_FALSE(view->dropHighlight()->isVisible());

    // A message is needed before the send can start.
    writeMessage();
    QTest::mouseClick(actions().primaryButton(), Qt::LeftButton);
    ScriptedClient::settle();
    ASSERT_TRUE(controller->isSending());
    // The same file was accepted a moment ago, so the refusal can only come from the send in
    // progress.
    EXPECT_EQ(dragAndDrop({local}), std::make_pair(false, false));
    EXPECT_FALSE(view->dropHighlight()->isVisible());
    EXPECT_TRUE(controller->draft().attachments.empty());
}

// The repeated text and the clearing add no announcement, so three changes of the error give one
// signal.
TEST_F(FeedbackComposerTest, AnnouncesANewErrorOnceAndOnlyWhileOpen)
{
    open();
    QSignalSpy announced(view.get(), &FeedbackComposerView::announced);
    controller->setErrorMessage(QStringLiteral("First problem."));
    controller->setErrorMessage(QStringLiteral("First problem."));
    controller->setErrorMessage(std::nullopt);
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced[0][0].toString(), QStringLiteral("First problem."));

    // An error that arrives behind a closed window must not be spoken.
    view->close();
    controller->setErrorMessage(QStringLiteral("Second problem."));
    EXPECT_EQ(announced.count(), 1);
}

TEST_F(FeedbackDropTest, FilesChosenInThePickerAreReadInOneBatch)
{
    open();
    const QUrl one = writeImage(QStringLiteral("one.png"));
    const QUrl two = writeImage(QStringLiteral("two.png"));
    QTest::mouseClick(form().attachments()->attachButton(), Qt::LeftButton);
    // The click returns while the dialog is still open, so the picker must not block in a loop of
    // its own.
    ASSERT_NE(view->fileDialog(), nullptr);
    // Typed as a user types several paths into the dialog's name field.
    auto *name = view->fileDialog()->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    // This is the name field inside Qt's own dialog; without it the test has no way to enter the
    // paths.
    ASSERT_NE(name, nullptr);
    // The quotes separate the paths, so a space inside one of them does not split it.
    name->setText(QStringLiteral("\"%1\" \"%2\"").arg(one.toLocalFile(), two.toLocalFile()));
    QTest::keyClick(name, Qt::Key_Return);
    waitForReading();
    ASSERT_EQ(controller->draft().attachments.size(), 2u);
    EXPECT_EQ(controller->draft().attachments[1].filename, QStringLiteral("two.png"));
}

TEST_F(FeedbackComposerTest, FilePickerOffersTheMediaTypesAndReportsAFailure)
{
    open();
    QTest::mouseClick(form().attachments()->attachButton(), Qt::LeftButton);
    ASSERT_NE(view->fileDialog(), nullptr);
    // This mode lets several files be chosen at once and accepts only files that exist.
    EXPECT_EQ(view->fileDialog()->fileMode(), QFileDialog::ExistingFiles);
    const QString filter = view->fileDialog()->nameFilters().join(u' ');
    // Upper and lower case are both tried, because a name filter may distinguish them and cameras
    // often write capital suffixes.
    for (const char *pattern : {"*.png", "*.JPG", "*.jpeg", "*.webp", "*.gif", "*.heic", "*.mp4", "*.MOV"})
        EXPECT_TRUE(filter.contains(QLatin1String(pattern))) << pattern;
    view->fileDialog()->reject();

    // Having no list stands for a picker that failed, and the user gets the same message as for an
    // unreadable file.
    view->receiveFiles(std::nullopt);
    EXPECT_EQ(controller->errorMessage(), description(FeedbackValidationError::unreadableFile));
    EXPECT_EQ(form().errorLine()->text().replace(u'\n', u' '), description(FeedbackValidationError::unreadableFile));
}

TEST_F(FeedbackComposerTest, WithoutAServiceSendStaysDisabledAndSaysWhy)
{
    // Replaced before the first open(), so the view is built over the controller that has no
    // service.
    controller = makeController(false);
    open();
    // With a valid message in place, the missing service is the only reason left for the button to
    // be disabled.
    writeMessage();
    EXPECT_FALSE(actions().primaryButton()->isEnabled());
    EXPECT_EQ(actions().primaryButton()->toolTip(), QStringLiteral("Sending feedback is unavailable in this build."));
}

// The button's callback opens the real window here, so the first click finds it closed and the
// second finds it open.
TEST_F(FeedbackComposerTest, FeedbackButtonRecordsItsEntryOnlyForAClosedWindow)
{
    int opened = 0;
    FeedbackButton button(FeedbackEntry::about, controller.get(), [&] {
        ++opened;
        open();
    });
    EXPECT_EQ(button.objectName(), QStringLiteral("feedback.open.about"));
    EXPECT_EQ(button.text(), QStringLiteral("Send Feedback…"));
    button.click();
    EXPECT_EQ(controller->pendingEntry(), FeedbackEntry::about);
    EXPECT_EQ(openings, std::vector<FeedbackEntry>{FeedbackEntry::about});

    // Another entry is put in by hand, so that a second click which recorded its own would be
    // noticed.
    controller->setPendingEntry(FeedbackEntry::help);
    button.click();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(controller->pendingEntry(), FeedbackEntry::help);
    // The window was already open, so running the callback again is not a new opening.
    EXPECT_EQ(openings.size(), 1u);

    // Without a controller the button has nothing to record its entry in, so it has to be
    // disabled.
    FeedbackButton orphan(FeedbackEntry::about, nullptr, [&] { ++opened; });
    EXPECT_FALSE(orphan.isEnabled());
}

} // namespace
} // namespace feedback::ui
