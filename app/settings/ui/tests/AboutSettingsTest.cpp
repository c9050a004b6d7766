// The About page offscreen: its rows per configuration, the version and its
// Copy button, the feedback entry, the diagnostics export through a real
// coordinator and the search reveals that land on it.
#include "app/settings/ui/AboutSettings.h"
#include "app/settings/ui/SettingsReveal.h"
#include "app/settings/ui/SettingsView.h"

#include "app/capture/tests/CoordinatorFixture.h"
#include "app/feedback/ui/FeedbackButton.h"
#include "app/settings/SettingsSearch.h"
#include "app/settings/tests/SettingsTestBundle.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using settings::ui::AboutSettings;
using settings::ui::SettingsSection;
using nlohmann::json;

// The baseline in which every link is usable; the cases below change one thing at a time from it.
const json aboutRelease = {{"supportURL", "https://quillmote.app/support"},
                           {"privacyURL", "https://quillmote.app/privacy"},
                           {"downloadURL", "https://quillmote.app/download"}};

// Returns the baseline configuration with one link changed. A JSON null, which is what passing
// nullptr becomes, removes the key instead of storing a null, so "missing" and "present but
// unusable" are separate cases.
QByteArray aboutConfiguration(const char *key, json value)
{
    json links = aboutRelease;
    if (value.is_null())
        links.erase(key);
    else
        links[key] = std::move(value);
    return settingstest::bridgeConfigurationText(links);
}

// What a resource row shows after its title: "Open Website" or "Not available in this build".
QString aboutTrailing(const AboutSettings &page, const char *target)
{
    // Rows are found by object name, the same strings the search catalogue uses as ids.
    const auto *row = page.findChild<QWidget *>(QString::fromLatin1(target));
    if (!row)
        return QStringLiteral("(no row)");
    // A push button in the row means the link is offered. Visible text and accessible name are
    // joined, so one comparison covers both, for example "Open Website / Open Privacy".
    if (const auto *link = row->findChild<QPushButton *>())
        return link->text() + QStringLiteral(" / ") + link->accessibleName();
    // Without a button, the last label counts as the trailing text; this relies on the title label
    // being created before it.
    const QList<QLabel *> labels = row->findChildren<QLabel *>();
    return labels.isEmpty() ? QString() : labels.last()->text();
}

// Keeps a bundle on disk and builds pages from it. A test that needs another bundle calls
// useBundle() before open() or context(), because the context points at whatever the fixture holds
// at that moment.
class AboutPage : public testing::Test
{
protected:
    AboutPage() { useBundle(settingstest::bridgeConfigurationText(aboutRelease)); }

    // No configuration at all is a case of its own, hence the optional; the default version fields
    // give "1.4 (Build 812)".
    void useBundle(const std::optional<QByteArray> &configuration,
                   const json &info = {{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "812"}})
    {
        bundle = settingstest::makeBundle(dir.filePath(QStringLiteral("bundle")), info, configuration);
    }

    // Dereferences the bundle, so makeBundle() must have succeeded. The pointer aims into the
    // fixture's optional and must not outlive the fixture.
    settings::ui::SettingsContext context(capture::CaptureCoordinator *capture = nullptr)
    {
        settings::ui::SettingsContext c;
        c.bundle = &*bundle;
        c.capture = capture;
        c.openFeedbackWindow = [this] { ++feedbackOpened; };
        return c;
    }

    // The caller owns the page. Its context is stored in the fixture, so it stays alive for as
    // long as the test body holds the page, but the next open() overwrites it.
    std::unique_ptr<AboutSettings> open(capture::CaptureCoordinator *capture = nullptr)
    {
        pageContext = context(capture);
        auto page = std::make_unique<AboutSettings>(pageContext);
        page->resize(640, 900);
        page->show();
        return page;
    }

    testsupport::TemporaryDirectory dir;
    std::optional<platform::Bundle> bundle;
    settings::ui::SettingsContext pageContext;
    int feedbackOpened = 0;
};

// The footer does not simply mean that some link is missing. In these cases it appears whenever
// the support link is unusable, while a bad privacy or downloads link alone changes just its own
// row.
TEST_F(AboutPage, ResourceRowsAndFooterPerConfiguration)
{
    const QString linked = QStringLiteral("Open Website / Open ");
    const QString none = QStringLiteral("Not available in this build");
    json development = aboutRelease;
    // The three links stay valid here; this extra key alone makes every row unavailable and brings
    // up the footer.
    development["developmentDirectory"] = "/tmp/quillmote-dev";
    const struct
    {
        const char *name;
        std::optional<QByteArray> configuration;
        QStringList trailing; // support, privacy, downloads
        bool footer;
    } cases[] = {
        {"release", settingstest::bridgeConfigurationText(aboutRelease),
         {linked + QStringLiteral("Help & Support"), linked + QStringLiteral("Privacy"), linked + QStringLiteral("Downloads")}, false},
        {"no configuration", std::nullopt, {none, none, none}, true},
        {"development", settingstest::bridgeConfigurationText(development), {none, none, none}, true},
        {"support missing, privacy public", aboutConfiguration("supportURL", nullptr),
         {none, linked + QStringLiteral("Privacy"), linked + QStringLiteral("Downloads")}, true},
        {"privacy over http", aboutConfiguration("privacyURL", "http://quillmote.app/privacy"),
         {linked + QStringLiteral("Help & Support"), none, linked + QStringLiteral("Downloads")}, false},
        {"downloads placeholder", aboutConfiguration("downloadURL", "https://replace.me/download"),
         {linked + QStringLiteral("Help & Support"), linked + QStringLiteral("Privacy"), none}, false},
        {"support on .example", aboutConfiguration("supportURL", "https://help.example/"),
         {none, linked + QStringLiteral("Privacy"), linked + QStringLiteral("Downloads")}, true},
    };
    for (const auto &c : cases) {
        // The bundle is replaced first, since open() reads it while building the page.
        useBundle(c.configuration);
        auto page = open();
        const QList<SettingsSection *> sections = page->sections();
        // Stops the test on a wrong count, because the lines below index sections 0 to 2.
        ASSERT_EQ(sections.size(), 3) << c.name;
        // Either no header or a hidden one will do.
        EXPECT_FALSE(sections[0]->header() && sections[0]->header()->isVisibleTo(page.get()));
        EXPECT_EQ(sections[0]->rowCount(), 2) << "header and version";
        EXPECT_EQ(sections[1]->header()->text(), QStringLiteral("Resources"));
        EXPECT_EQ(sections[1]->rowCount(), 4) << "feedback and three links, always";
        // A footer counts when it exists, is visible within the page and has text; the pointer is
        // tested first because a section may have none.
        const bool footer = sections[1]->footer() && sections[1]->footer()->isVisibleTo(page.get())
            && !sections[1]->footer()->text().isEmpty();
        EXPECT_EQ(footer, c.footer) << c.name;
        if (c.footer) {
            EXPECT_EQ(sections[1]->footer()->text(),
                      QStringLiteral("Public resource links are not configured in this build."));
        }
        // Comparing the three rows as one list makes a failure print them together.
        EXPECT_EQ((QStringList{aboutTrailing(*page, "about.support"), aboutTrailing(*page, "about.privacy"),
                               aboutTrailing(*page, "about.downloads")}),
                  c.trailing)
            << c.name;
        EXPECT_EQ(sections[2]->header()->text(), QStringLiteral("Diagnostics"));
        EXPECT_EQ(sections[2]->footer()->text(),
                  QStringLiteral("Includes app and system versions, counts, and operation status. Excludes images, "
                                 "filenames, folder paths, and source URLs. Nothing is sent automatically."));
    }
}

TEST_F(AboutPage, CopyPutsTheVersionOnTheClipboardAsPlainText)
{
    auto page = open();
    const auto *version = page->findChild<QLabel *>(QStringLiteral("about.version.text"));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->text(), QStringLiteral("1.4 (Build 812)"));
    EXPECT_TRUE(version->textInteractionFlags() & Qt::TextSelectableByMouse);
    QPushButton *copy = page->copyButton();
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy Quillmote version and build"));

    // Other text goes in first, so a copy that did nothing could not pass on leftovers.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Quillmote 1.4 (Build 812)"));
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->hasHtml());
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    // The visible text changes to "Copied" while the accessible name stays, so the button keeps
    // its description for assistive tools.
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy Quillmote version and build"));

    // The button must still copy while it reads "Copied", so the clipboard is overwritten again
    // before the second click.
    QGuiApplication::clipboard()->setText(QStringLiteral("again"));
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Quillmote 1.4 (Build 812)"));
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    // Coming back to the page starts with "Copy" again.
    EXPECT_EQ(open()->copyButton()->text(), QStringLiteral("Copy"));
}

TEST_F(AboutPage, MissingAndOutsideVersionTextsAsWritten)
{
    const QString dash(QChar(0x2014));
    // With neither version key in the bundle, an em dash stands in for each value separately, and
    // the sentence around them is kept.
    useBundle(std::nullopt, json::object());
    auto page = open();
    page->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Quillmote ") + dash + QStringLiteral(" (Build ") + dash + QStringLiteral(")"));

    // A version containing tags and an ampersand must come through letter for letter, both in the
    // label and on the clipboard.
    useBundle(std::nullopt, {{"CFBundleShortVersionString", "<b>x</b>&Y"}, {"CFBundleVersion", "9"}});
    page = open();
    const auto *version = page->findChild<QLabel *>(QStringLiteral("about.version.text"));
    EXPECT_EQ(version->text(), QStringLiteral("<b>x</b>&Y (Build 9)"));
    // Under Qt's automatic text format the label could render the tags, so the plain format is
    // checked as well as the string.
    EXPECT_EQ(version->textFormat(), Qt::PlainText);
    page->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Quillmote <b>x</b>&Y (Build 9)"));
}

TEST_F(AboutPage, TheFeedbackRowHoldsTheFeedbackButton)
{
    auto page = open();
    const auto *row = page->findChild<QWidget *>(QStringLiteral("about.feedback"));
    ASSERT_TRUE(row);
    auto *button = row->findChild<feedback::ui::FeedbackButton *>();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->entry(), feedback::FeedbackEntry::about);
    // The context supplies a callback for the feedback window but no controller; the row and its
    // button are still there, just disabled.
    EXPECT_FALSE(button->isEnabled()) << "no feedback controller";
}

TEST_F(AboutPage, DiagnosticsExportThroughTheCoordinator)
{
    // Declared before the world so that it outlives the callback holding a reference to it.
    // Changing it between clicks steers the next answer: empty means cancelled, anything else is
    // the chosen path.
    QString chosen;
    coordinatortest::World world([&](capture::CaptureCoordinator::Options &options) {
        options.desktop.chooseSaveFile = [&](const QString &, std::function<void(std::optional<QString>)> done) {
            // Answers before the chooser returns, so the checks can follow each click without
            // waiting.
            done(chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen));
        };
    });
    auto page = open(world.coordinator.get());
    EXPECT_TRUE(page->exportButton()->isEnabled());
    EXPECT_FALSE(page->diagnosticsLine()->isVisibleTo(page.get()));

    // Cancelled: nothing changes.
    page->exportButton()->click();
    EXPECT_FALSE(page->diagnosticsLine()->isVisibleTo(page.get()));

    chosen = dir.filePath(QStringLiteral("Quillmote Diagnostics.json"));
    page->exportButton()->click();
    EXPECT_TRUE(QFile::exists(chosen));
    EXPECT_TRUE(page->diagnosticsLine()->isVisibleTo(page.get()));
    EXPECT_EQ(page->diagnosticsLine()->text(), QStringLiteral("Diagnostics exported."));

    // The parent folder does not exist, so the write fails. The markup in its name is there
    // because the error text may repeat the path, which is why the format is checked below.
    chosen = dir.filePath(QStringLiteral("missing/<b>x</b>&Y/Quillmote Diagnostics.json"));
    page->exportButton()->click();
    // Just the prefix is fixed; the reason after it is left open.
    EXPECT_TRUE(page->diagnosticsLine()->text().startsWith(QStringLiteral("Diagnostics could not be exported: ")))
        << page->diagnosticsLine()->text().toStdString();
    EXPECT_EQ(page->diagnosticsLine()->textFormat(), Qt::PlainText);

    // The line belongs to the coordinator: a page made anew still shows it.
    const QString last = page->diagnosticsLine()->text();
    // The new page is built before the old one is destroyed by the assignment, and both use the
    // same coordinator.
    page = open(world.coordinator.get());
    EXPECT_EQ(page->diagnosticsLine()->text(), last);
    EXPECT_TRUE(page->diagnosticsLine()->isVisibleTo(page.get()));

    // Without a coordinator there is nothing to export.
    page = open();
    EXPECT_FALSE(page->exportButton()->isEnabled());
}

TEST_F(AboutPage, SearchTargetsLandOnTheirRows)
{
    // With an unusable privacy link that row has no button, yet a search for it must still find
    // the row.
    useBundle(aboutConfiguration("privacyURL", "http://quillmote.app/privacy"));
    auto view = std::make_unique<settings::ui::SettingsView>(context());
    view->reveal().setTimings(2000, 10);
    view->show();
    QTest::qWait(10);
    // Walks the catalogue itself, so an About entry added later is tested without a change here.
    for (const auto &entry : settings::SettingsSearch::catalogEntries()) {
        if (entry.page != preferences::SettingsDestination::about)
            continue;
        view->navigation().activate(entry);
        // The highlight appears through the event loop, so this waits up to two seconds for it
        // instead of checking at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->reveal().currentHighlight() != nullptr; }, 2000))
            << entry.id.toStdString();
        EXPECT_TRUE(qobject_cast<AboutSettings *>(view->page()));
        // The catalogue id and the row's object name have to be the same string; renaming one
        // without the other fails here.
        EXPECT_EQ(view->reveal().currentHighlight()->target()->objectName(), entry.id);
    }
}

} // namespace
