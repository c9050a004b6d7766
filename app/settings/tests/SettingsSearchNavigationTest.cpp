/*
 * Checks how a settings search turns a query, a highlighted row and a chosen result into a page
 * switch and a request to reveal one row. The fixture gives the navigation object callbacks that
 * read the fixture's own fields, so a test sets a field and the next activation sees it. The
 * prepare callback and two signals append to one event list, which shows the effects in the order
 * they happened. The fixture's table tests reuse one navigation object for their rows, so each row
 * first sets the state it depends on. The last two tests do without the fixture: one writes bundle
 * folders to disk and reads the privacy link from them, the other runs on default inputs.
 */
#include "app/settings/SettingsSearchNavigation.h"

#include "platform/Bundle.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

using namespace settings;
using preferences::SettingsDestination;
using ::testing::ElementsAre;

// A sidebar whose inputs the test sets, recording what an activation does in order.
class SearchNavigationTest : public ::testing::Test
{
protected:
    // inputs() is called while the fixture is still being constructed. That works because
    // navigation is the last member, so the fields its callbacks refer to are already initialized.
    SearchNavigationTest()
        : navigation(inputs())
    {
        QObject::connect(&navigation, &SettingsSearchNavigation::pageChanged, [this](SettingsDestination page) {
            events.push_back(QStringLiteral("page ") + preferences::toString(page));
        });
        // Logs the target of the request, not the id of the row that was chosen, so a redirected
        // row shows up under its neighbour's id. A cleared request is logged as "no request".
        QObject::connect(&navigation, &SettingsSearchNavigation::requestChanged,
                         [this](const std::optional<SettingsSearchRequest> &request) {
                             events.push_back(request ? QStringLiteral("request ") + request->targetID
                                                      : QStringLiteral("no request"));
                         });
    }

    // The callbacks capture this and read the fields when called, so a test can change format or
    // sync after construction and still affect the next activation. The privacy callback also
    // counts its calls, which lets a test prove the answer is not cached.
    SettingsSearchInputs inputs()
    {
        SettingsSearchInputs in;
        in.prepareNavigation = [this] { events.push_back(QStringLiteral("prepare")); };
        in.privacyLinkAvailable = [this] {
            ++privacyReads;
            return privacyLink;
        };
        in.captureImageFormat = [this] { return format; };
        in.syncState = [this] { return sync; };
        return in;
    }

    // Finds an index row by its exact id. An unknown id records a failure but does not stop the
    // test, which goes on with an empty entry; the message names the id so that later failures can
    // be traced to it.
    SettingsSearchEntry entry(const char *id) const
    {
        for (const auto &e : SettingsSearch::entries())
            if (e.id == QString::fromUtf8(id))
                return e;
        ADD_FAILURE() << "no entry " << id;
        return {};
    }

    // With these defaults the four conditional rows all redirect: no privacy link, PNG instead of
    // JPG, and no sync state. A test that wants such a row to open itself has to change the
    // matching field first.
    bool privacyLink = false;
    int privacyReads = 0;
    model::CaptureImageFormat format = model::CaptureImageFormat::png;
    std::optional<SettingsSyncState> sync;
    std::vector<QString> events;
    // Keep this member last. It is built from callbacks into the fields above and its signals
    // write to events, so it has to be created after them and destroyed before them.
    SettingsSearchNavigation navigation;
};

TEST_F(SearchNavigationTest, TypingSelectsTheFirstGroupedResultAndReturnOpensIt)
{
    navigation.setQuery(QStringLiteral("privacy"));
    EXPECT_FALSE(navigation.normalizedQueryIsEmpty());
    EXPECT_EQ(navigation.selectedID(), QStringLiteral("general.privacy"));

    // Set after the query was typed, yet the request below has no guidance: availability is
    // decided when the row is opened, not when the results are found.
    privacyLink = true;
    EXPECT_TRUE(navigation.handleKey(Qt::Key_Return));
    EXPECT_THAT(events, ElementsAre(QStringLiteral("prepare"), QStringLiteral("request general.privacy")))
        << "already on the General page";
    ASSERT_TRUE(navigation.request());
    EXPECT_EQ(navigation.request()->title, QStringLiteral("Privacy Policy"));
    EXPECT_FALSE(navigation.request()->guidance);
    EXPECT_EQ(navigation.query(), QStringLiteral("privacy")) << "the search stays as it was";
}

// The order is part of the contract: preparation comes first, then the page switch, then the
// request, so whoever receives the request finds its page already current.
TEST_F(SearchNavigationTest, ActivationPreparesThenSelectsSwitchesPageAndRequests)
{
    navigation.setQuery(QStringLiteral("jpg"));
    // Drops whatever typing the query logged, so the list below holds the effects of the
    // activation alone.
    events.clear();
    navigation.activate(entry("capture.format"));
    EXPECT_THAT(events, ElementsAre(QStringLiteral("prepare"), QStringLiteral("page Capture"),
                                    QStringLiteral("request capture.format")));
    EXPECT_EQ(navigation.selectedID(), QStringLiteral("capture.format"));
    EXPECT_EQ(navigation.page(), SettingsDestination::capture);
    ASSERT_TRUE(navigation.request());
    // The id differs from one request to the next, so the expected value borrows the actual one
    // and the comparison covers the other fields. The check after it makes sure the borrowed id is
    // not null.
    EXPECT_EQ(*navigation.request(),
              (SettingsSearchRequest{navigation.request()->id, QStringLiteral("capture.format"), QStringLiteral("Format"),
                                     std::nullopt}));
    EXPECT_FALSE(navigation.request()->id.isNull());
}

// A redirect changes the target and adds guidance but keeps the title and page of the row that was
// chosen. For example, opening capture.jpg-quality with PNG set targets capture.format, while the
// title is still that of JPG quality.
TEST_F(SearchNavigationTest, UnavailableSettingsRevealTheirNeighbourWithGuidance)
{
    const QString privacyGuidance = QStringLiteral("The Privacy Policy link is not configured in this build.");
    const QString jpgGuidance = QStringLiteral("JPG quality is available when Format is JPG.");
    const QString syncNowGuidance =
        QStringLiteral("Sync Now is available when favorites sync is enabled and recovery is not required.");
    const QString recoveryGuidance = QStringLiteral("Recovery actions appear when synced favorites need to be restored.");
    const auto png = model::CaptureImageFormat::png;
    const auto jpg = model::CaptureImageFormat::jpg;
    // An empty optional stands for having no sync state at all, which the table expects to act
    // like sync being off.
    const std::optional<SettingsSyncState> noController;
    // The first flag is whether sync is enabled, the second whether recovery is required. The
    // sync.now row needs exactly {true, false}; sync.recovery depends on the second flag alone, so
    // {false, true} also opens it.
    const SettingsSyncState on{true, false}, off{false, false}, onRecovering{true, true}, offRecovering{false, true};
    struct Case
    {
        const char *id;
        bool privacyLink;
        model::CaptureImageFormat format;
        std::optional<SettingsSyncState> sync;
        const char *targetID;
        std::optional<QString> guidance;
    };
    // The inputs a row does not depend on vary as well, so a condition wired to the wrong input
    // shows up. The first general.privacy row has PNG, for instance, and the second has JPG, but
    // only the link decides.
    const Case cases[] = {
        {"general.privacy", true, png, on, "general.privacy", {}},
        {"general.privacy", false, jpg, on, "general.usage", privacyGuidance},
        {"capture.jpg-quality", false, jpg, noController, "capture.jpg-quality", {}},
        {"capture.jpg-quality", true, png, on, "capture.format", jpgGuidance},
        {"sync.now", false, png, on, "sync.now", {}},
        {"sync.now", true, jpg, off, "sync.enabled", syncNowGuidance},
        {"sync.now", true, jpg, onRecovering, "sync.enabled", syncNowGuidance},
        {"sync.now", true, jpg, noController, "sync.enabled", syncNowGuidance},
        {"sync.recovery", false, png, onRecovering, "sync.recovery", {}},
        {"sync.recovery", false, png, offRecovering, "sync.recovery", {}},
        {"sync.recovery", true, jpg, on, "sync.enabled", recoveryGuidance},
        {"sync.recovery", true, jpg, noController, "sync.enabled", recoveryGuidance},
        {"general.usage", false, png, noController, "general.usage", {}},
        {"shortcut.capture", false, png, noController, "shortcut.capture", {}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.id);
        // All three inputs are set for each row, since the previous row's values would otherwise
        // carry over into this one.
        privacyLink = row.privacyLink;
        format = row.format;
        sync = row.sync;
        const auto chosen = entry(row.id);
        navigation.activate(chosen);
        ASSERT_TRUE(navigation.request());
        EXPECT_EQ(navigation.request()->targetID, QString::fromUtf8(row.targetID));
        EXPECT_EQ(navigation.request()->guidance, row.guidance);
        EXPECT_EQ(navigation.request()->title, chosen.title);
        EXPECT_EQ(navigation.page(), chosen.page);
    }
}

// Two activations with the link switched on in between give first the neighbour, then the row
// itself. The count of 2 also shows that construction reads nothing and that one activation reads
// the link once.
TEST_F(SearchNavigationTest, ThePrivacyLinkIsReadOnEveryActivation)
{
    navigation.activate(entry("general.privacy"));
    EXPECT_EQ(navigation.request()->targetID, QStringLiteral("general.usage"));
    privacyLink = true;
    navigation.activate(entry("general.privacy"));
    EXPECT_EQ(navigation.request()->targetID, QStringLiteral("general.privacy"));
    EXPECT_EQ(privacyReads, 2);
}

// Opening the same row again has to reveal it again, so the second request must differ from the
// first even though the target is equal. The id provides the difference, and requestChanged is
// emitted both times.
TEST_F(SearchNavigationTest, TheSameResultTwiceGivesTwoUnequalRequests)
{
    navigation.setQuery(QStringLiteral("spacing"));
    navigation.activateSelected();
    // A copy, so it still holds the first request after the second activation replaces it.
    const auto first = navigation.request();
    navigation.activateSelected();
    ASSERT_TRUE(first && navigation.request());
    EXPECT_NE(*first, *navigation.request());
    EXPECT_EQ(first->targetID, navigation.request()->targetID);
    EXPECT_EQ(std::count(events.begin(), events.end(), QStringLiteral("request appearance.spacing")), 2);
}

TEST_F(SearchNavigationTest, MovingTheSelectionStopsAtBothEnds)
{
    const QString first = QStringLiteral("storage.overview");
    const QString second = QStringLiteral("storage.allowance");
    const QString last = QStringLiteral("storage.rebuild");
    struct Case
    {
        const char *name;
        std::optional<QString> start; // nothing: the highlight is on a row that no longer matches
        // Steps applied one after another: 1 moves down a row and -1 moves up.
        std::vector<int> moves;
        QString expected;
    };
    // Five rows match "storage". Six steps down from the first reach storage.rebuild after four,
    // and the last two leave it there, with no wrap to the top. With the highlight outside the
    // results, down enters at the first row and up at the last.
    const Case cases[] = {
        {"down from the first", first, {1}, second},
        {"up from the first", first, {-1}, first},
        {"down to the last and beyond", first, {1, 1, 1, 1, 1, 1}, last},
        {"up from the last", last, {-1}, QStringLiteral("storage.maintenance")},
        {"down without a matching highlight", std::nullopt, {1}, first},
        {"up without a matching highlight", std::nullopt, {-1}, last},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // The rows share one query, and setting an unchanged query has no effect, so the search is
        // cleared first to make the next call start a new one.
        navigation.clear();
        navigation.setQuery(QStringLiteral("storage"));
        ASSERT_EQ(navigation.orderedResults().size(), 5);
        // The other branch steps down until the wanted row is highlighted. As the selection stops
        // at the last result, a start id that is not among the five would keep that loop running
        // forever.
        if (!row.start)
            navigation.activate(entry("about.version")); // highlights a row outside the results
        else
            while (navigation.selectedID() != row.start)
                navigation.moveSelection(1);
        for (const int delta : row.moves)
            navigation.moveSelection(delta);
        EXPECT_EQ(navigation.selectedID(), row.expected);
    }
}

// A consumed key is one the search handled, reported by the return value. Arrows are consumed when
// the normalized query has text, even if nothing matches or the highlight cannot move. Escape is
// consumed when the raw query is not empty, so three spaces are enough for it to act and clear
// them. Tab is left alone.
TEST_F(SearchNavigationTest, KeysTheSearchFieldTakes)
{
    struct Case
    {
        const char *query;
        int key;
        bool consumed;
        std::optional<QString> selectedAfter;
        const char *queryAfter;
    };
    const Case cases[] = {
        {"", Qt::Key_Down, false, std::nullopt, ""},
        {"", Qt::Key_Up, false, std::nullopt, ""},
        {"", Qt::Key_Escape, false, std::nullopt, ""},
        {"   ", Qt::Key_Down, false, std::nullopt, "   "},
        {"   ", Qt::Key_Up, false, std::nullopt, "   "},
        {"   ", Qt::Key_Escape, true, std::nullopt, ""},
        {"storage", Qt::Key_Down, true, QStringLiteral("storage.allowance"), "storage"},
        {"storage", Qt::Key_Up, true, QStringLiteral("storage.overview"), "storage"},
        {"storage", Qt::Key_Escape, true, std::nullopt, ""},
        {"storage", Qt::Key_Tab, false, QStringLiteral("storage.overview"), "storage"},
        {"xyzzy", Qt::Key_Down, true, std::nullopt, "xyzzy"},
        {"xyzzy", Qt::Key_Escape, true, std::nullopt, ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(std::string(row.query) + " key " + std::to_string(row.key));
        // Leaves no highlight or query from the previous row, which matters for the rows that
        // expect no selection.
        navigation.clear();
        navigation.setQuery(QString::fromUtf8(row.query));
        EXPECT_EQ(navigation.handleKey(row.key), row.consumed);
        EXPECT_EQ(navigation.selectedID(), row.selectedAfter);
        EXPECT_EQ(navigation.query(), QString::fromUtf8(row.queryAfter));
    }
}

// Return is consumed even with no results, but then it neither prepares nor requests anything.
TEST_F(SearchNavigationTest, ReturnOpensTheHighlightedOrFirstResultAndNothingWithoutResults)
{
    navigation.setQuery(QStringLiteral("xyzzy"));
    events.clear();
    EXPECT_TRUE(navigation.handleKey(Qt::Key_Return));
    EXPECT_TRUE(events.empty()) << "no results: no activation";
    EXPECT_FALSE(navigation.request());

    navigation.setQuery(QStringLiteral("storage"));
    // Typing highlights storage.overview, so one step down reaches storage.allowance. Enter, the
    // keypad key, then opens it just as Return would.
    navigation.handleKey(Qt::Key_Down);
    navigation.handleKey(Qt::Key_Enter);
    EXPECT_EQ(navigation.request()->targetID, QStringLiteral("storage.allowance"));

    // Opening a row directly moves the highlight to it but leaves the query at "storage". The
    // highlight now matches no result, so Return falls back to the first.
    navigation.activate(entry("about.version"));
    navigation.handleKey(Qt::Key_Return);
    EXPECT_EQ(navigation.request()->targetID, QStringLiteral("storage.overview"))
        << "a highlight outside the results opens the first";
}

// Escape resets the query, highlight and request together, but not the page that the earlier
// activation switched to.
TEST_F(SearchNavigationTest, EscapeAndClearEmptyTheSearch)
{
    navigation.setQuery(QStringLiteral("jpg"));
    navigation.activateSelected();
    ASSERT_TRUE(navigation.request());
    EXPECT_TRUE(navigation.handleKey(Qt::Key_Escape));
    EXPECT_TRUE(navigation.query().isEmpty());
    EXPECT_FALSE(navigation.selectedID());
    EXPECT_FALSE(navigation.request());
    EXPECT_TRUE(navigation.normalizedQueryIsEmpty());
    EXPECT_TRUE(navigation.orderedResults().isEmpty());
    EXPECT_EQ(navigation.page(), SettingsDestination::capture) << "the page stays";
}

TEST_F(SearchNavigationTest, ChangingTheQueryClearsTheRequest)
{
    navigation.setQuery(QStringLiteral("jpg"));
    navigation.activateSelected();
    ASSERT_TRUE(navigation.request());
    // The trailing space changes the raw query only. That is still a change, so the request is
    // dropped and the first result, capture.jpg-quality, is highlighted.
    navigation.setQuery(QStringLiteral("jpg "));
    EXPECT_FALSE(navigation.request()) << "even when the normal form is the same";
    EXPECT_EQ(navigation.selectedID(), QStringLiteral("capture.jpg-quality"));
}

TEST_F(SearchNavigationTest, APageChangeClearsTheRequestOnlyWhileNoSearchIsShown)
{
    struct Case
    {
        const char *query;
        bool keeps;
    };
    // Two spaces count as no search, just like an empty query, because the normalized form
    // decides. With "jpg" the request survives the later move to About; with the two blank queries
    // it is cleared.
    const Case cases[] = {{"jpg", true}, {"  ", false}, {"", false}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.query);
        navigation.setPage(SettingsDestination::general);
        navigation.activate(entry("capture.format"));
        navigation.setQuery(QString::fromUtf8(row.query));
        navigation.activate(entry("capture.format"));
        ASSERT_TRUE(navigation.request()) << "an activation's own page switch keeps its request";
        navigation.setPage(SettingsDestination::about);
        EXPECT_EQ(navigation.request().has_value(), row.keeps);
    }
}

TEST_F(SearchNavigationTest, SettingTheSamePageOrQueryChangesNothing)
{
    navigation.setQuery(QStringLiteral("jpg"));
    navigation.activateSelected();
    events.clear();
    int queryChanges = 0;
    // Connected after the first setQuery, so only the repeated one could raise the count.
    QObject::connect(&navigation, &SettingsSearchNavigation::queryChanged, [&] { ++queryChanges; });
    navigation.setQuery(QStringLiteral("jpg"));
    navigation.setPage(SettingsDestination::capture);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(queryChanges, 0);
    EXPECT_TRUE(navigation.request());
}

// The privacy link as read from a bundle's bridge configuration.
TEST(SettingsSearchPrivacyLink, ComesFromTheBundlesBridgeConfiguration)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> configuration;
        bool available;
    };
    // The fields a valid configuration needs besides the link, without braces, so that each row
    // can wrap them and append its own. The "not a configuration" row leaves them out and gets no
    // link, although its privacyURL is the same as in the first row.
    const QByteArray base = R"("hostName": "com.quillmote.bridge", "extensionID": "abc", "appGroup": "ABCDEFGHIJ.group")";
    const Case cases[] = {
        {"public link", "{" + base + R"(, "privacyURL": "https://quillmote.app/privacy"})", true},
        {"no file", std::nullopt, false},
        {"not JSON", "{", false},
        {"not a configuration", R"({"privacyURL": "https://quillmote.app/privacy"})", false},
        {"no privacy link", "{" + base + "}", false},
        {"placeholder link", "{" + base + R"(, "privacyURL": "https://REPLACE.quillmote.app/privacy"})", false},
        {"development build",
         "{" + base + R"(, "developmentDirectory": "/tmp", "privacyURL": "https://quillmote.app/privacy"})", false},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so a configuration written for one cannot be found by the
        // next.
        testsupport::TemporaryDirectory folder;
        const QString root = folder.filePath(QStringLiteral("Quillmote.app"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Contents/Resources")));
        // Without a configuration the Resources folder stays empty. Otherwise the file is closed
        // at the end of this block, which flushes it before the link is read.
        if (row.configuration) {
            QFile file(root + QStringLiteral("/Contents/Resources/BridgeConfiguration.json"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*row.configuration);
        }
        // The bundle has to open in all rows, even with a missing or broken configuration; only
        // the link's availability differs.
        const auto bundle = platform::Bundle::at(root);
        ASSERT_TRUE(bundle);
        EXPECT_EQ(settings::privacyLinkAvailable(*bundle), row.available);
    }
}

// Inputs left at their defaults must still allow activation, and they act as unavailable: the four
// conditional rows open their neighbours.
TEST(SettingsSearchPrivacyLink, OutsideABundleThereIsNoLinkAndTheDefaultsRedirect)
{
    EXPECT_FALSE(bundledPrivacyLinkAvailable());
    SettingsSearchNavigation navigation{SettingsSearchInputs{}};
    for (const char *id : {"general.privacy", "capture.jpg-quality", "sync.now", "sync.recovery"}) {
        const auto entries = SettingsSearch::entries();
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const SettingsSearchEntry &e) { return e.id == QString::fromUtf8(id); });
        navigation.activate(*entry);
        // Compares with the redirect stored in the index itself. A row without one would fail
        // here, because a string never equals an empty optional.
        EXPECT_EQ(navigation.request()->targetID, entry->targetID) << id;
    }
}

} // namespace
