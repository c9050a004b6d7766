// The Storage page over a real coordinator, library session and image
// pipeline on a temporary cache tree.

#include "app/settings/ui/CacheSettings.h"
#include "app/settings/ui/CacheStorageOverview.h"
#include "app/settings/ui/SettingsReveal.h"

#include "app/capture/tests/CoordinatorFixture.h"
#include "app/images/ImagePipeline.h"
#include "app/library/LibrarySession.h"
#include "app/storage/LocalCache.h"
#include "app/ui-kit/DesktopAppearance.h"

#include <QComboBox>
#include <QDirIterator>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

namespace {

using settings::ui::CacheSettings;

// A failure whose message is outside text that must show literally.
class StoragePageCategory : public std::error_category
{
public:
    const char *name() const noexcept override { return "storage-page-test"; }
    // The text holds both a tag and an ampersand. A label that guessed rich text from it would
    // drop the tags and draw the x in bold, so the shown text would differ from this string.
    std::string message(int) const override { return "<b>x</b>&Y"; }
};

// Walks the tree recursively and counts hidden and system files too, so leftovers of a clearing
// are seen. A missing folder counts 0, the same as an empty one.
int storageFileCount(const QString &folder)
{
    int count = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        ++count;
    }
    return count;
}

// Runs the page against real storage, with three callbacks in the context between them. The
// callbacks count or record what the page asks for, and they can be held at a gate or made to
// fail. They read the gates and flags when called, so a test may set these after the page is open.
class StoragePage : public testing::Test
{
protected:
    StoragePage()
    {
        // The pipeline, the session and the usage measurement work on this one folder, so files a
        // test writes below it are what the page measures and clears.
        QDir().mkpath(cacheRoot());
        pipeline = std::make_unique<images::ImagePipeline>(cacheRoot());
        library::LibrarySession::Options options;
        options.defaults = &world.defaults;
        options.sampleFrames = library::FrameList{};
        options.cacheRoot = cacheRoot();
        options.unsortedLocation = world.temp.filePath(QStringLiteral("Unsorted"));
        options.operationsRoot = world.temp.filePath(QStringLiteral("Operations"));
        session = std::make_unique<library::LibrarySession>(std::move(options));

        context.preferences = &world.preferences;
        context.capture = world.coordinator.get();
        context.session = session.get();
        context.reveal = &reveal;
        // Short enough for a test to wait through several rounds: the 160 ms waits below span
        // three intervals of 50 ms.
        context.cacheMeasureInterval = std::chrono::milliseconds(50);
        context.measureCache = [this]() -> QCoro::Task<images::CacheStorageSummary> {
            // Counted before the gate, so a measurement that is being held counts as started.
            ++measurements;
            if (measureGate) {
                // The future is a local of the coroutine, so it lives in the coroutine frame for
                // as long as the measurement is suspended.
                auto waiting = measureGate->future();
                co_await waiting;
            }
            images::CacheStorageSummary summary;
            // Usage is read after the gate opens. Files written while a measurement is held are
            // therefore part of its result.
            summary.usage = storage::LocalCache::usage(cacheRoot());
            auto allowance = pipeline->diskAllowance();
            summary.allowance = co_await allowance;
            co_return summary;
        };
        context.configureCacheAllowance = [this](QString limit) -> QCoro::Task<void> {
            // Recorded before the pipeline is awaited, so the list keeps the order in which the
            // page asked, whenever the pipeline finishes.
            configured.append(limit);
            auto configuring = pipeline->configureDiskAllowance(limit);
            co_await configuring;
        };
        context.clearThumbnailCache = [this]() -> QCoro::Task<std::error_code> {
            // The gate comes before the failure check, so a failing clear can be held as well. A
            // failing clear returns before it reaches the pipeline and leaves the files in place.
            if (clearGate) {
                auto waiting = clearGate->future();
                co_await waiting;
            }
            if (clearFails)
                co_return std::error_code(5, category);
            auto clearing = pipeline->clearThumbnailCache();
            co_return co_await clearing;
        };
        reveal.setTimings(200, 0);
    }

    // The page goes first, because it was built from the context. Waiting for idle then lets a
    // running operation end while the pipeline, the session and the gates its callbacks use
    // through the fixture still exist.
    ~StoragePage() override
    {
        page.reset();
        testsupport::waitFor(world.coordinator->idle());
    }

    QString cacheRoot() const { return world.temp.filePath(QStringLiteral("Caches")); }
    QString thumbnails() const { return cacheRoot() + QStringLiteral("/Thumbnails"); }

    // Fills the file with the letter x, so a .png written here has the name of an image but not
    // its content. The assertion inside leaves just this helper, and the calling test goes on.
    void writeFile(const QString &path, qsizetype bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }

    // The new page is built before the assignment destroys the old one, so the two overlap for a
    // moment. Tests that need the old page gone first reset it themselves. The page is shown
    // because it measures while visible.
    CacheSettings &open()
    {
        page = std::make_unique<CacheSettings>(context);
        page->resize(640, 900);
        page->show();
        return *page;
    }

    // Runs the event loop until a summary exists. It says nothing about how fresh that summary is,
    // so after a later change a test has to wait for the changed value instead.
    void waitForSummary()
    {
        QTRY_VERIFY_WITH_TIMEOUT(page->measurement().summary().has_value(), 3000);
    }

    // Clicks the open confirmation's button whose text is `verb`.
    void answer(QMessageBox *box, const QString &verb)
    {
        ASSERT_TRUE(box);
        for (QAbstractButton *button : box->buttons())
            if (button->text() == verb) {
                // The click closes the box, so the loop is left at once and does not go on through
                // its buttons.
                button->click();
                return;
            }
        FAIL() << "no button " << verb.toStdString();
    }

    // Declared first, so it is built before the members below and destroyed after them. The
    // pipeline and session work inside its temporary folder.
    coordinatortest::World world;
    std::unique_ptr<images::ImagePipeline> pipeline;
    std::unique_ptr<library::LibrarySession> session;
    settings::ui::SettingsReveal reveal;
    settings::ui::SettingsContext context;
    std::unique_ptr<CacheSettings> page;
    int measurements = 0;
    QStringList configured;
    // Null lets measurements run straight through. A started promise holds them until finish(). A
    // finished one may stay in place, because its future is already complete and later calls pass.
    // The clearing gate works the same way.
    std::unique_ptr<QPromise<void>> measureGate;
    std::unique_ptr<QPromise<void>> clearGate;
    bool clearFails = false;
    // A std::error_code keeps a pointer to its category, not a copy, so the category must live as
    // long as a code made from it is in use.
    StoragePageCategory category;
};

// Which rows the page shows, and how they are enabled, in each state.
TEST_F(StoragePage, RowsPerState)
{
    // One row of expectations. The bar flag also stands for the legend, the site icons and the
    // headline, which appear and disappear together with it.
    struct Expected
    {
        bool placeholder, bar, overAllowance, progress, completion, clear, rebuild, note;
        QString indexed;
    };
    const auto check = [this](const char *state, const Expected &e) {
        SCOPED_TRACE(state);
        // Lets pending updates and layout reach the widgets first. The checks then use
        // isVisibleTo, which asks whether a row would show with the page and does not depend on
        // the window itself.
        QApplication::processEvents();
        settings::ui::CacheStorageOverview *overview = page->overview();
        EXPECT_EQ(overview->placeholder()->isVisibleTo(page.get()), e.placeholder);
        EXPECT_EQ(overview->bar()->isVisibleTo(page.get()), e.bar);
        EXPECT_EQ(overview->legend()->isVisibleTo(page.get()), e.bar);
        EXPECT_EQ(overview->siteIcons()->isVisibleTo(page.get()), e.bar);
        EXPECT_EQ(overview->overAllowance()->isVisibleTo(page.get()), e.overAllowance);
        EXPECT_EQ(overview->header()->headline()->isVisibleTo(page.get()), e.bar);
        EXPECT_EQ(page->progressRow()->isVisibleTo(page.get()), e.progress);
        EXPECT_EQ(page->completion()->isVisibleTo(page.get()), e.completion);
        EXPECT_EQ(page->clearButton()->isEnabled(), e.clear);
        EXPECT_EQ(page->rebuildButton()->isEnabled(), e.rebuild);
        EXPECT_EQ(page->rebuildNote()->isVisibleTo(page.get()), e.note);
        EXPECT_EQ(page->indexedFrames()->text(), e.indexed);
    };

    // These 600 bytes come back below as the legend's "Thumbnails 600 bytes".
    writeFile(thumbnails() + QStringLiteral("/a.png"), 600);
    world.preferences.setCacheLimit(QStringLiteral("Automatic"));
    // The gate has to stand before the page opens, or the first measurement could finish before
    // the unmeasured state is checked.
    measureGate = std::make_unique<QPromise<void>>();
    measureGate->start();
    open();
    page->setMaintenanceExpanded(true);
    // Neither button waits for the first measurement: both are enabled while the numbers are still
    // being calculated.
    check("unmeasured", {true, false, false, false, false, true, true, false, QStringLiteral("Calculating…")});
    EXPECT_EQ(page->explanation()->text(), page->automaticExplanation());
    EXPECT_TRUE(page->explanation()->text().endsWith(QStringLiteral("Calculating current allowance…")));
    EXPECT_EQ(page->lastScan()->text(), QStringLiteral("Calculating…"));

    measureGate->finish();
    waitForSummary();
    check("measured", {false, true, false, false, false, true, true, false, QStringLiteral("0")});
    EXPECT_EQ(page->lastScan()->text(), QStringLiteral("No folders indexed"));
    EXPECT_TRUE(page->explanation()->text().contains(QStringLiteral("Current allowance: ")));
    ASSERT_EQ(page->overview()->legendEntries().size(), 3);
    EXPECT_EQ(page->overview()->legendEntries()[0]->entry().text(), QStringLiteral("Thumbnails 600 bytes"));

    // A busy library blocks the rebuild and shows its note, while clearing stays possible. The
    // three causes are set one at a time and taken back before the next, so each has to produce
    // this state by itself.
    session->setIndexingFolders({QStringLiteral("folder")});
    check("indexing", {false, true, false, false, false, true, false, true, QStringLiteral("0")});
    session->setIndexingFolders({});
    session->setFileOperationBusy(true);
    check("fileOperation", {false, true, false, false, false, true, false, true, QStringLiteral("0")});
    session->setFileOperationBusy(false);
    session->setRestoringConnections(true);
    check("restoring", {false, true, false, false, false, true, false, true, QStringLiteral("0")});
    session->setRestoringConnections(false);

    clearGate = std::make_unique<QPromise<void>>();
    clearGate->start();
    // Calling the page directly skips the question that the button asks, so the operation starts
    // at once and stops at the gate.
    page->clearThumbnails();
    // Both buttons are disabled now, yet the rebuild note stays hidden: it explains a busy
    // library, not a running storage operation.
    check("clearing", {false, true, false, true, false, false, false, false, QStringLiteral("0")});
    EXPECT_EQ(page->progressTitle()->text(), QStringLiteral("Clearing thumbnails…"));
    const int measuredBefore = measurements;
    // Three intervals pass here, so measuring that went on during the operation would raise the
    // count.
    QTest::qWait(160);
    EXPECT_EQ(measurements, measuredBefore) << "no measuring while the operation runs";
    clearGate->finish();
    testsupport::waitFor(world.coordinator->idle());
    check("cleared", {false, true, false, false, true, true, true, false, QStringLiteral("0")});
    EXPECT_EQ(page->completion()->text(), QStringLiteral("Thumbnails cleared. They regenerate as you browse."));

    // Over the allowance: a 1 GB allowance and a 1.2 GB local index.
    world.preferences.setCacheLimit(QStringLiteral("1 GB"));
    QFile index(cacheRoot() + QStringLiteral("/Startup/big.snapshot"));
    QDir().mkpath(cacheRoot() + QStringLiteral("/Startup"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    ASSERT_TRUE(index.resize(1'200'000'000)); // sparse
    index.close();
    // Nothing tells the page about the new file. The repeated measuring has to find it, hence the
    // wait.
    QTRY_VERIFY_WITH_TIMEOUT(page->overview()->overAllowance()->isVisible(), 3000);
    check("over", {false, true, true, false, true, true, true, false, QStringLiteral("0")});
    // The thumbnails are gone by now, so the index alone counts: 1,200,000,000 less 1,000,000,000
    // bytes is 200,000,000, shown as 200 MB. Units are decimal.
    EXPECT_EQ(page->overview()->overAllowance()->text(), QStringLiteral("Over allowance by 200 MB"));
    EXPECT_EQ(page->explanation()->text(), settings::CacheSettingsText::fixedExplanation);
}

TEST_F(StoragePage, ClearThumbnailsEmptiesTheCacheFolderAfterTheConfirmation)
{
    for (int i = 0; i < 40; ++i)
        writeFile(thumbnails() + QStringLiteral("/%1.png").arg(i), 1000 + i);
    writeFile(cacheRoot() + QStringLiteral("/Favicons/site.png"), 500);
    open();
    waitForSummary();
    // The files have 1000 + i bytes for i from 0 to 39. The numbers 0 to 39 add up to 780, so the
    // total is 40,780.
    EXPECT_EQ(page->measurement().summary()->usage.thumbnails, 40 * 1000 + 780);

    page->clearButton()->click();
    QMessageBox *question = page->confirmation();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), QStringLiteral("Clear thumbnails?"));
    answer(question, QStringLiteral("Cancel"));
    // Gives an operation that was started in spite of the cancel time to finish, so that the count
    // below would show it.
    testsupport::waitFor(world.coordinator->idle());
    EXPECT_EQ(storageFileCount(thumbnails()), 40) << "cancelled: nothing happens";

    page->clearButton()->click();
    // The confirmation is fetched again, because the second click asks a new question and the
    // earlier pointer belongs to the answered one.
    answer(page->confirmation(), QStringLiteral("Clear Thumbnails"));
    testsupport::waitFor(world.coordinator->idle());
    EXPECT_EQ(storageFileCount(thumbnails()), 0);
    EXPECT_EQ(storageFileCount(cacheRoot() + QStringLiteral("/Favicons")), 1) << "site icons stay";
    EXPECT_EQ(world.coordinator->storageCompletion(), settings::CacheSettingsText::cleared);
    // Measured again once the operation ended.
    ASSERT_TRUE(page->measurement().summary());
    // Read straight after idle, without waiting for another interval.
    EXPECT_EQ(page->measurement().summary()->usage.thumbnails, 0);
}

TEST_F(StoragePage, AFailedOperationShowsTheAlertUntilDismissed)
{
    clearFails = true;
    open();
    waitForSummary();
    page->clearThumbnails();
    testsupport::waitFor(world.coordinator->idle());
    QMessageBox *alert = page->failureAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Storage operation could not finish"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("The thumbnail cache could not be cleared: <b>x</b>&Y."));
    const QList<QLabel *> labels = alert->findChildren<QLabel *>();
    // Checks the labels Qt put into the box, not just its text property. Labels without text, such
    // as the one for the icon, are exempt because they can misread nothing.
    EXPECT_TRUE(std::ranges::all_of(labels, [](QLabel *l) { return l->textFormat() == Qt::PlainText || l->text().isEmpty(); }))
        << "outside text shows literally";
    EXPECT_FALSE(page->completion()->isVisible());

    // Reopened while the error holds, the page shows it again.
    page.reset();
    // The error is held by the coordinator, so destroying the page does not dismiss it. Pressing
    // OK does, as the cleared storageError() below shows.
    open();
    ASSERT_TRUE(page->failureAlert());
    answer(page->failureAlert(), QStringLiteral("OK"));
    EXPECT_EQ(world.coordinator->storageError(), std::nullopt);
    page.reset();
    open();
    EXPECT_FALSE(page->failureAlert()) << "dismissed errors do not come back";
}

TEST_F(StoragePage, ALibraryThatTurnsBusyAfterTheConfirmationRefusesTheRebuild)
{
    open();
    page->setMaintenanceExpanded(true);
    page->rebuildButton()->click();
    QMessageBox *question = page->confirmation();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), QStringLiteral("Rebuild library index?"));
    // The library turns busy while the question is open. The button was enabled when it was
    // clicked, so its state cannot stop this; the check has to be made again after the answer.
    session->setIndexingFolders({QStringLiteral("folder")});
    answer(question, QStringLiteral("Rebuild Library Index"));
    testsupport::waitFor(world.coordinator->idle());
    ASSERT_TRUE(page->failureAlert());
    EXPECT_EQ(page->failureAlert()->informativeText(),
              QStringLiteral("Wait for the current library operation to finish, then try again."));
    answer(page->failureAlert(), QStringLiteral("OK"));

    session->setIndexingFolders({});
    // With the library idle again the rebuild runs. Having no connected folder is a normal end
    // with a completion text, not an error.
    page->rebuildIndex();
    testsupport::waitFor(world.coordinator->idle());
    EXPECT_EQ(page->completion()->text(), QStringLiteral("No connected folders to rebuild."))
        << "a rebuild's result shows under Clear Thumbnails";
}

// Files that are not images are a note on a rebuild that finished, not a
// failed storage operation.
TEST_F(StoragePage, ARebuildThatMetFilesThatAreNotImagesEndsWithANote)
{
    const QString folder = world.temp.filePath(QStringLiteral("Trips"));
    QDir().mkpath(folder);
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(folder + QStringLiteral("/frame.png")));
    // Forty letters x under a .png name: the name makes the file a candidate, and decoding it
    // fails. One real image and five such files give the five names in the message.
    for (int i = 1; i <= 5; ++i)
        writeFile(folder + QStringLiteral("/note%1.png").arg(i), 40);
    ASSERT_TRUE(testsupport::waitFor(session->openFolder(folder, false)));
    // The first indexing has to end before the rebuild, because a rebuild is refused while the
    // library is busy.
    testsupport::waitFor(session->waitForIndexing());
    open();

    page->rebuildIndex();
    testsupport::waitFor(world.coordinator->idle());
    EXPECT_EQ(world.coordinator->storageError(), std::nullopt);
    EXPECT_FALSE(page->failureAlert());
    EXPECT_EQ(world.coordinator->storageCompletion(),
              QStringLiteral("Library index rebuilt. Originals and metadata are unchanged.\n"
                             "Trips: 5 files could not be read as images (damaged, empty or not images):\n"
                             "note1.png\nnote2.png\nnote3.png\nnote4.png\nnote5.png"));
    EXPECT_EQ(page->completion()->text(), world.coordinator->storageCompletion());
}

TEST_F(StoragePage, OneOperationAtATime)
{
    open();
    clearGate = std::make_unique<QPromise<void>>();
    clearGate->start();
    page->clearThumbnails();
    // Arrives while the clearing is held at its gate. Had it been queued, its own completion text
    // would replace the one for clearing by the time the coordinator is idle.
    page->rebuildIndex();
    EXPECT_EQ(world.coordinator->storageOperation(), QStringLiteral("Clearing thumbnails…"));
    clearGate->finish();
    testsupport::waitFor(world.coordinator->idle());
    EXPECT_EQ(world.coordinator->storageCompletion(), settings::CacheSettingsText::cleared)
        << "the rebuild asked for meanwhile was ignored";
}

TEST_F(StoragePage, ChangingTheAllowanceConfiguresTheStoreAndMeasuresAtOnce)
{
    writeFile(thumbnails() + QStringLiteral("/old.png"), 2'000);
    world.preferences.setCacheLimit(QStringLiteral("3 GB"));
    open();
    waitForSummary();
    // Opening the page passes the stored limit on once, before the user has changed anything.
    EXPECT_EQ(configured, QStringList{QStringLiteral("3 GB")});
    EXPECT_EQ(page->measurement().summary()->allowance, 3'000'000'000);

    page->allowance()->setCurrentIndex(1);
    // QComboBox emits activated for a choice by the user and not for setCurrentIndex, so the
    // signal is sent by hand to play that choice.
    Q_EMIT page->allowance()->activated(1);
    EXPECT_EQ(world.preferences.cacheLimit(), QStringLiteral("1 GB"));
    QTRY_COMPARE_WITH_TIMEOUT(page->measurement().summary()->allowance, 1'000'000'000, 1000);
    EXPECT_EQ(configured, (QStringList{QStringLiteral("3 GB"), QStringLiteral("1 GB")}));

    // A stored value outside the options still reaches the store unchanged.
    world.preferences.setCacheLimit(QStringLiteral("7 GB"));
    QTRY_COMPARE_WITH_TIMEOUT(configured.size(), 3, 1000);
    EXPECT_EQ(configured.last(), QStringLiteral("7 GB"));
    // No option matches "7 GB", so the box shows no selection and does not move to a near value.
    // The preference keeps what was stored.
    EXPECT_EQ(page->allowance()->currentIndex(), -1);
    EXPECT_EQ(page->explanation()->text(), settings::CacheSettingsText::fixedExplanation);
}

TEST_F(StoragePage, HiddenPagesStopMeasuring)
{
    open();
    waitForSummary();
    EXPECT_TRUE(page->measurement().active());
    page->hide();
    // Checked right after hide(), with no events processed between, so measuring has to stop
    // within the call.
    EXPECT_FALSE(page->measurement().active());
    const int hidden = measurements;
    QTest::qWait(160);
    EXPECT_EQ(measurements, hidden);
    page->show();
    QTRY_VERIFY_WITH_TIMEOUT(measurements > hidden, 1000);
}

TEST_F(StoragePage, SearchingForTheRebuildOpensTheMaintenanceGroup)
{
    for (const char *target : {"storage.clear", "storage.rebuild", "storage.maintenance"}) {
        SCOPED_TRACE(target);
        // A new page for each target, so the group starts closed and an earlier round cannot have
        // opened it.
        open();
        EXPECT_FALSE(page->maintenanceContent()->isVisibleTo(page.get()));
        reveal.reveal(page.get(), page.get(), {QUuid::createUuid(), QString::fromLatin1(target), QStringLiteral("Row"), {}});
        // The clear row lies outside the maintenance group, so revealing it must leave the group
        // closed. The other two targets need it open.
        const bool opens = QLatin1String(target) != QLatin1String("storage.clear");
        EXPECT_EQ(page->maintenanceExpanded(), opens);
        QTRY_VERIFY_WITH_TIMEOUT(reveal.currentHighlight() != nullptr, 1000);
        EXPECT_EQ(reveal.currentHighlight()->target()->objectName(), QString::fromLatin1(target));
        // Removes the highlight, so the next round cannot take this one for its own.
        reveal.cancel();
    }
    // A request already current when the page is made opens the group too.
    context.searchRequest = settings::SettingsSearchRequest{QUuid::createUuid(), QStringLiteral("storage.rebuild"), {}, {}};
    // The request was put into the context before this call, because the page receives the context
    // when it is built.
    open();
    EXPECT_TRUE(page->maintenanceExpanded());
    // The user closes it; the page never does by itself.
    page->maintenanceToggle()->click();
    EXPECT_FALSE(page->maintenanceContent()->isVisibleTo(page.get()));
}

TEST_F(StoragePage, LegendFlowsAndTheHeaderStacksWhenNarrow)
{
    writeFile(thumbnails() + QStringLiteral("/a.png"), 5'000);
    open();
    waitForSummary();
    settings::ui::CacheStorageOverview *overview = page->overview();
    // Counts the different vertical positions among the entries: three entries side by side give
    // 1, and a wrapped legend gives more.
    const auto lines = [overview] {
        QSet<int> tops;
        for (auto *entry : overview->legendEntries())
            tops.insert(entry->y());
        return tops.size();
    };
    page->resize(900, 900);
    QApplication::processEvents();
    EXPECT_EQ(lines(), 1);
    EXPECT_TRUE(overview->header()->oneLine());
    page->resize(200, 900);
    QApplication::processEvents();
    EXPECT_GT(lines(), 1);
    EXPECT_FALSE(overview->header()->oneLine());
    EXPECT_GT(overview->header()->headline()->y(), overview->header()->title()->y());
    for (auto *entry : overview->legendEntries())
        EXPECT_LE(entry->x() + entry->width(), overview->legend()->width()) << "wrapped within the width";

    // The bar: segments at their fractions; a border only with increased contrast.
    const std::vector<QRectF> rects = overview->bar()->segmentRects();
    ASSERT_EQ(rects.size(), 3u);
    // The allowance here is 3 GB. On a bar 200 pixels wide, 5,000 bytes come to about 0.0003
    // pixels, so the tolerance is finer still and a minimum segment width would fail.
    EXPECT_NEAR(rects[0].width(), overview->bar()->width() * 5'000.0 / 3'000'000'000, 1e-6);
    EXPECT_NEAR(rects[2].right(), overview->bar()->width(), 1e-6);
    // Compared with the live setting, because the contrast depends on the desktop the test runs
    // on.
    EXPECT_EQ(overview->bar()->bordered(), kit::DesktopAppearance::shared().increasedContrast());
}

} // namespace
