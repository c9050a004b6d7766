// The feedback controller over scripted clients and file reads: its states and
// transitions, the idempotent retry, late results, the reading batch, and that
// no failure loses what the user wrote.
#include "app/feedback/FeedbackCancelled.h"
#include "app/feedback/FeedbackServing.h"
#include "app/feedback/FeedbackController.h"
#include "app/feedback/FeedbackSubmission.h"
#include "app/feedback/tests/FeedbackTesting.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

namespace feedback {
namespace {

using namespace Qt::StringLiterals;

using ScriptedClient = feedbacktest::ScriptedClient;

// Each call draws a fresh id, so two files of the same name still become two distinct attachments.
// The sha256 is filler of the length of a hex digest and is not computed from the data.
FeedbackAttachment attachment(const QString &name, qsizetype bytes = 8)
{
    FeedbackAttachment a;
    a.id = QUuid::createUuid();
    a.filename = name;
    a.mimeType = u"image/png"_s;
    a.data = QByteArray(bytes, 'x');
    a.sha256 = QString(64, u'0');
    return a;
}

// File reads by name: a size to read, or an error; optionally held until released.
struct ScriptedFiles
{
    // Keyed by file name. A name missing from the map reads as unreadableFile, so a test must
    // register each file it expects to succeed, and do so before the read starts.
    std::map<QString, std::variant<qsizetype, FeedbackValidationError>> files;
    // Atomic, as is hold, because the reader runs off the test's thread: a held read sleeps in its
    // loop while the test carries on and changes these values.
    std::atomic<int> reads = 0;
    std::atomic<bool> hold = false;

    // The returned function captures this, so the ScriptedFiles object has to stay at its address
    // and outlive each controller that was given the reader.
    FeedbackReadFile reader()
    {
        return [this](const QUrl &url, std::int64_t remaining, std::stop_token stop) {
            // Counted before the hold and the lookup, so reads that are held, stopped or refused
            // count as well. A file missing from the count was not opened at all.
            ++reads;
            // The loop also ends on a stop request, so a cancelled read finishes even when the
            // test has not released hold.
            while (hold && !stop.stop_requested())
                QThread::msleep(1);
            // Tested again after the loop, because the loop ends for two reasons: a release goes
            // on to the lookup, a stop must leave as a cancellation and deliver no file.
            if (stop.stop_requested())
                throw FeedbackCancelled();
            // The directory is ignored: /tmp/shot.png and /drop/shot.png would find the same
            // entry.
            const QString name = url.fileName();
            const auto found = files.find(name);
            if (found == files.end())
                throw FeedbackValidationFailure(FeedbackValidationError::unreadableFile);
            if (const auto *error = std::get_if<FeedbackValidationError>(&found->second))
                throw FeedbackValidationFailure(*error);
            const qsizetype size = std::get<qsizetype>(found->second);
            // The remaining budget is inclusive: with 10 bytes left, a file of 10 is read and one
            // of 11 is refused as totalTooLarge.
            if (size > remaining)
                throw FeedbackValidationFailure(FeedbackValidationError::totalTooLarge);
            return attachment(name, size);
        };
    }
};

// Holds everything a controller touches. GoogleTest builds a new fixture for each test, so
// recorded outcomes, openings and counts start empty without any reset.
class FeedbackControllerTest : public ::testing::Test
{
protected:
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    ScriptedFiles files;
    std::vector<FeedbackSendOutcome> outcomes;
    std::vector<FeedbackEntry> openings;
    int begins = 0;
    // Must stay the last member. Its initializer calls make(), which uses client and files, and
    // members are destroyed in reverse order, so the controller goes before the vectors its
    // callbacks write to.
    std::unique_ptr<FeedbackController> controller = make(true);

    // Builds a controller wired to the fixture's client, files and recorders. Tests call it again
    // to start from an empty draft or, with false, to act as a build without a service; the client
    // is shared between all controllers made here.
    std::unique_ptr<FeedbackController> make(bool available)
    {
        FeedbackController::Options options;
        options.serviceAvailable = available;
        options.context = FeedbackContext{u"1.2"_s, u"34"_s, u"beta"_s, u"12.0.0"_s};
        options.diagnostics = FeedbackDiagnostics{std::nullopt, u"x86_64"_s, u"en-US"_s, u"en"_s};
        options.client = client;
        options.readFile = files.reader();
        auto made = std::make_unique<FeedbackController>(std::move(options));
        made->onOpened = [this](FeedbackEntry entry) { openings.push_back(entry); };
        // The start of a send is counted here and its end is recorded by the completion handed
        // back. Comparing begins with outcomes shows whether a send was reported once, twice or
        // not at all.
        made->onBeginSend = [this] {
            ++begins;
            return FeedbackController::SendCompletion([this](FeedbackSendOutcome outcome) { outcomes.push_back(outcome); });
        };
        return made;
    }

    // Fills in a draft that passes validation, so that a send refused afterwards has another cause
    // than the text.
    void write(const QString &message = u"The grid jumps when I scroll."_s)
    {
        controller->setMessage(message);
        controller->setName(u"Ana"_s);
        controller->setEmail(u"ana@example.org"_s);
    }

    // addAttachments() returns while the files are still being read, so this runs the event loop
    // until the batch is over, for ten seconds at most. A failed ASSERT leaves this helper but not
    // the test that called it.
    void read(const QStringList &paths)
    {
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        controller->addAttachments(urls);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isReadingAttachments(); }, 10'000));
    }

    enum class State { editing, reading, sending, received, failed };
    // Folds the controller's separate flags into one value, and the order of the checks decides
    // which wins. Running work comes first, then receipt, and the error message last, so a message
    // left from an earlier failure does not hide a send in progress. A message from a failed file
    // read also counts as failed.
    State state() const
    {
        EXPECT_FALSE(controller->received() && controller->isSending());
        if (controller->isSending())
            return State::sending;
        if (controller->isReadingAttachments())
            return State::reading;
        if (controller->received())
            return State::received;
        return controller->errorMessage() ? State::failed : State::editing;
    }
};

// The client answers when the test tells it to, so the sending state can be inspected between
// send() and confirm(). The answer has reached the controller by the time confirm() returns, which
// is why no event loop runs here.
TEST_F(FeedbackControllerTest, ASendFromEditingToReceivedTellsItsCompletionOnce)
{
    write();
    EXPECT_TRUE(controller->canSend());
    controller->send();
    EXPECT_EQ(state(), State::sending);
    EXPECT_FALSE(controller->canSend());
    ASSERT_EQ(client->calls.size(), 1u);
    const FeedbackSubmission &sent = client->calls[0].submission;
    EXPECT_EQ(sent.draft.message, u"The grid jumps when I scroll."_s);

    // A second send while one runs does nothing.
    controller->send();
    EXPECT_EQ(client->calls.size(), 1u);
    EXPECT_EQ(begins, 1);

    client->confirm();
    EXPECT_EQ(state(), State::received);
    EXPECT_EQ(outcomes, std::vector{FeedbackSendOutcome::succeeded()});
    // After receipt send() does nothing either; otherwise a second press would deliver the same
    // feedback twice.
    controller->send();
    EXPECT_EQ(client->calls.size(), 1u);

    // Closing the window after receipt empties the draft.
    controller->didOpen();
    controller->didClose();
    EXPECT_EQ(controller->draft(), FeedbackDraft{});
    EXPECT_EQ(state(), State::editing);
    EXPECT_FALSE(controller->submission());
}

// Runs each way a send can fail through the same three sends: the failure itself, a retry of the
// unchanged draft, and a send after an edit. The calls recorded by the client are compared by
// submission id.
TEST_F(FeedbackControllerTest, FailuresKeepTheDraftAndAnUnchangedRetryResendsTheSameSubmission)
{
    // answer plays the client's part for the first send; message and outcome are what the user
    // must see and what the completion must be told.
    struct Case
    {
        const char *name;
        std::function<void(ScriptedClient &)> answer;
        QString message;
        FeedbackSendOutcome outcome;
    };
    // The two receipt rows finish without an error from the client, yet the controller must refuse
    // them: a receipt counts only with the id that was sent and the expected status. The last row
    // shows that a cancellation coming from the client is reported as cancelled, not as a failure.
    const std::vector<Case> cases{
        {"service busy", [](ScriptedClient &c) { c.fail(FeedbackClientError::serviceUnavailable); },
         description(FeedbackClientError::serviceUnavailable),
         FeedbackSendOutcome::failed(FeedbackClientError::serviceUnavailable)},
        {"another error type counts as network",
         [](ScriptedClient &c) { c.fail(std::make_exception_ptr(std::runtime_error("socket"))); },
         description(FeedbackClientError::network), FeedbackSendOutcome::failed(FeedbackClientError::network)},
        {"wrong receipt id", [](ScriptedClient &c) { c.confirm(QUuid::createUuid()); },
         description(FeedbackClientError::invalidResponse),
         FeedbackSendOutcome::failed(FeedbackClientError::invalidResponse)},
        {"wrong receipt status", [](ScriptedClient &c) { c.confirm(std::nullopt, u"queued"_s); },
         description(FeedbackClientError::invalidResponse),
         FeedbackSendOutcome::failed(FeedbackClientError::invalidResponse)},
        {"the client stopped", [](ScriptedClient &c) { c.fail(std::make_exception_ptr(FeedbackCancelled())); },
         FeedbackController::cancellationSentence, FeedbackSendOutcome::cancelled()},
    };
    // With a file attached, the later comparison of drafts covers attachments as well as text.
    files.files[u"shot.png"_s] = qsizetype(16);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller = make(true);
        outcomes.clear();
        // The client outlives the controller replaced above, so its record is emptied for each
        // case; the checks below count calls from zero.
        client->calls.clear();
        client->answered = 0;
        write();
        read({u"/tmp/shot.png"_s});
        const FeedbackDraft typed = controller->draft();
        controller->send();
        c.answer(*client);
        EXPECT_EQ(state(), State::failed);
        EXPECT_EQ(controller->errorMessage(), c.message);
        EXPECT_EQ(outcomes, std::vector{c.outcome});
        EXPECT_EQ(controller->draft(), typed);
        EXPECT_TRUE(controller->isRetry());

        // The same draft (surrounding spaces do not count) goes again under the same id.
        controller->setMessage(u"  The grid jumps when I scroll.\n"_s);
        EXPECT_TRUE(controller->isRetry());
        controller->send();
        ASSERT_EQ(client->calls.size(), 2u);
        EXPECT_EQ(client->calls[1].submission.id, client->calls[0].submission.id);
        EXPECT_EQ(state(), State::sending);
        // Ends the retry with a failure, because a new send cannot start while one is running.
        client->fail(FeedbackClientError::rateLimited);

        // Any change that survives validation makes a new submission.
        controller->setEmail(u"ana@example.com"_s);
        // One changed field is enough. Under the old id, different content would pass for a repeat
        // of the first submission.
        EXPECT_FALSE(controller->isRetry());
        controller->send();
        ASSERT_EQ(client->calls.size(), 3u);
        EXPECT_NE(client->calls[2].submission.id, client->calls[0].submission.id);
        client->confirm();
        EXPECT_EQ(state(), State::received);
    }
}

// Both refusals happen before onBeginSend, so begins stays at zero and no completion waits for an
// outcome.
TEST_F(FeedbackControllerTest, SendRefusedBeforeAnyRequest)
{
    // No endpoint in this build.
    controller = make(false);
    write();
    EXPECT_FALSE(controller->serviceAvailable());
    EXPECT_FALSE(controller->canSend());
    // send() is called although canSend() is false: it must explain the refusal in errorMessage()
    // and not return silently.
    controller->send();
    EXPECT_EQ(controller->errorMessage(), description(FeedbackClientError::notConfigured));
    EXPECT_EQ(begins, 0);

    // An invalid draft: the validation sentence, the kept submission untouched.
    controller = make(true);
    controller->setMessage(u"   "_s);
    controller->send();
    EXPECT_EQ(controller->errorMessage(), description(FeedbackValidationError::messageRequired));
    // Validation trims a copy. The three spaces stay in the draft just as they were typed.
    EXPECT_EQ(controller->draft().message, u"   "_s);
    EXPECT_EQ(begins, 0);
    EXPECT_TRUE(client->calls.empty());
}

// Once a send is cancelled its outcome is settled. Answers that arrive later, a receipt or an
// error, must change neither the state nor the message, nor call the completion a second time.
TEST_F(FeedbackControllerTest, CancellingDropsWhateverTheSendDeliversLater)
{
    write();
    controller->send();
    controller->cancelSending();
    EXPECT_EQ(state(), State::failed);
    EXPECT_EQ(controller->errorMessage(), FeedbackController::cancellationSentence);
    // A valid receipt for the send that was just cancelled. Accepting it would turn the failed
    // state into received behind the user's back.
    client->confirm();
    EXPECT_FALSE(controller->received());
    EXPECT_EQ(controller->errorMessage(), FeedbackController::cancellationSentence);
    EXPECT_EQ(outcomes, std::vector{FeedbackSendOutcome::cancelled()});

    // Closing the window while sending cancels it too; the draft survives for the next opening.
    controller->didOpen();
    controller->send();
    ASSERT_EQ(client->calls.size(), 2u);
    // A cancelled send keeps its submission, so sending the unchanged draft again uses the same
    // id.
    EXPECT_EQ(client->calls[1].submission.id, client->calls[0].submission.id);
    controller->didClose();
    EXPECT_EQ(outcomes.back(), FeedbackSendOutcome::cancelled());
    // The late network error must not replace the cancellation sentence.
    client->fail(FeedbackClientError::network);
    EXPECT_EQ(controller->errorMessage(), FeedbackController::cancellationSentence);
    EXPECT_EQ(controller->draft().message, u"The grid jumps when I scroll."_s);
    // discard() while sending does nothing; afterwards it empties everything.
    controller->send();
    controller->discard();
    EXPECT_TRUE(controller->isSending());
    // The send has to end before discard() takes effect; the second discard() then removes the
    // error message along with the draft.
    client->fail(FeedbackClientError::network);
    controller->discard();
    EXPECT_EQ(controller->draft(), FeedbackDraft{});
    EXPECT_EQ(state(), State::editing);
}

// Two limits meet here: how many files one batch looks at, and how many slots the draft has left.
TEST_F(FeedbackControllerTest, ABatchReadsAtMostFiveFilesAndNamesEachFailure)
{
    for (const char *name : {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png"})
        files.files[QString::fromLatin1(name)] = qsizetype(10);
    // Replaces the size set in the loop, so the third file is opened and then fails.
    files.files[u"3.png"_s] = FeedbackValidationError::contentMismatch;
    QStringList seven;
    for (int i = 1; i <= 7; ++i)
        seven << u"/drop/%1.png"_s.arg(i);
    read(seven);
    EXPECT_EQ(files.reads, 5);
    // Files 1 to 5 are read and 3 fails, which leaves 1, 2, 4 and 5. Files 6 and 7 lie beyond the
    // batch limit and share one sentence without a name.
    EXPECT_EQ(controller->draft().attachments.size(), 4u);
    EXPECT_EQ(controller->errorMessage(),
              u"3.png: "_s + description(FeedbackValidationError::contentMismatch) + u"\n"_s
                  + description(FeedbackValidationError::tooManyFiles));

    // With four attached, the first of three fills the last slot; the others are named.
    files.reads = 0;
    // 5.png is attached already, but an equal name is no obstacle. It takes the fifth slot, and
    // the other two are refused without being opened, hence a single read.
    read({u"/drop/5.png"_s, u"/drop/6.png"_s, u"/drop/7.png"_s});
    EXPECT_EQ(files.reads, 1);
    EXPECT_EQ(controller->draft().attachments.size(), 5u);
    const QString tooMany = description(FeedbackValidationError::tooManyFiles);
    EXPECT_EQ(controller->errorMessage(), u"6.png: "_s + tooMany + u"\n7.png: "_s + tooMany);

    // Removing one clears the message and keeps the order of the others.
    const QUuid second = controller->draft().attachments[1].id;
    // The order was 1, 2, 4, 5, 5. Without 2.png, the second place belongs to 4.png.
    controller->removeAttachment(second);
    EXPECT_EQ(controller->draft().attachments.size(), 4u);
    EXPECT_EQ(controller->draft().attachments[0].filename, u"1.png"_s);
    EXPECT_EQ(controller->draft().attachments[1].filename, u"4.png"_s);
    EXPECT_FALSE(controller->errorMessage());
}

// The held read keeps the controller in its reading state for as long as the test needs to try
// other actions and then close the window.
TEST_F(FeedbackControllerTest, ClosingTheWindowWhileReadingAddsNothingAndShowsNothing)
{
    files.files[u"big.mov"_s] = qsizetype(100);
    // Set before the files are added; otherwise the read could finish before the state is checked.
    files.hold = true;
    controller->didOpen();
    controller->addAttachments({QUrl::fromLocalFile(u"/drop/big.mov"_s)});
    EXPECT_EQ(state(), State::reading);
    // Nothing else starts meanwhile.
    write();
    controller->send();
    EXPECT_TRUE(client->calls.empty());
    controller->removeAttachment(QUuid::createUuid());
    controller->didClose();
    // Reading ends at once on closing, without waiting for the file read to return.
    EXPECT_FALSE(controller->isReadingAttachments());
    files.hold = false;
    // Runs the event loop for a while so that a late result would have a chance to arrive. Nothing
    // signals that no result is coming, so the wait is a fixed time.
    QTest::qWait(50);
    EXPECT_TRUE(controller->draft().attachments.empty());
    EXPECT_FALSE(controller->errorMessage());
}

// Adding files during a send is refused, and an empty list of files is no batch at all: it neither
// starts a read nor clears the message of an earlier failure.
TEST_F(FeedbackControllerTest, NothingStartsWhereItMustNot)
{
    files.files[u"a.png"_s] = qsizetype(4);
    controller->setMessage(u"x"_s);
    controller->send();
    controller->setMessage(u"kept"_s); // editing does not clear the message
    controller->addAttachments({QUrl::fromLocalFile(u"/a.png"_s)});
    EXPECT_FALSE(controller->isReadingAttachments());
    controller->addAttachments({});
    EXPECT_EQ(files.reads, 0);
    client->fail(FeedbackClientError::network);
    const auto before = controller->errorMessage();
    controller->addAttachments({});
    EXPECT_EQ(controller->errorMessage(), before);
}

// Three calls to didOpen() give two reports, because the second finds the window already open.
// Closing it is what allows the next opening to be reported.
TEST_F(FeedbackControllerTest, OpeningsAreReportedOncePerOpeningWithThePendingEntry)
{
    controller->setPendingEntry(FeedbackEntry::keyboard);
    controller->didOpen();
    controller->didOpen();
    controller->didClose();
    controller->setPendingEntry(FeedbackEntry::about);
    controller->didOpen();
    EXPECT_EQ(openings, (std::vector{FeedbackEntry::keyboard, FeedbackEntry::about}));
    EXPECT_TRUE(controller->isVisible());
}

// An untouched draft would fail with messageRequired, but showing that at once would scold a user
// who has typed nothing. A single space in the name already counts as content and brings up the
// hint.
TEST_F(FeedbackControllerTest, TheValidationHintWaitsForContent)
{
    EXPECT_FALSE(controller->validationMessage());
    controller->setName(u" "_s);
    EXPECT_EQ(controller->validationMessage(), description(FeedbackValidationError::messageRequired));
    controller->setMessage(u"ok"_s);
    EXPECT_FALSE(controller->validationMessage());
    controller->setEmail(u"not an address"_s);
    EXPECT_EQ(controller->validationMessage(), description(FeedbackValidationError::emailInvalid));
}

// The entries are listed by hand, so a new one has to be added here to be checked. An unknown name
// must give no entry, not a default one.
TEST(FeedbackEntryNames, RoundTrip)
{
    for (const FeedbackEntry entry :
         {FeedbackEntry::help, FeedbackEntry::about, FeedbackEntry::toolbar, FeedbackEntry::keyboard})
        EXPECT_EQ(feedbackEntryFromString(toString(entry)), entry);
    EXPECT_FALSE(feedbackEntryFromString(u"menu"_s));
}

} // namespace
} // namespace feedback
