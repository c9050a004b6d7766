// The inspector column's content: the info panel of one frame with its file
// facts read off the main thread only while shown, the summaries of the
// selection and the folder, and the switch between them.
#include "InspectorFixture.h"

#include "app/viewer/ui/FrameInfoPanel.h"
#include "app/viewer/ui/InspectorBlocks.h"
#include "app/viewer/ui/InspectorColumn.h"
#include "app/viewer/ui/InspectorSummaryView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace inspectortest;
using viewer::ui::FrameInfoPanel;
using viewer::ui::InspectorColumn;
using viewer::ui::InspectorSummaryView;

// Waits for a signal with a bound on the number of turns, not on time.
bool waitSignal(QSignalSpy &spy)
{
    for (int turn = 0; turn < 500 && spy.isEmpty(); ++turn)
        spy.wait(20);
    return !spy.isEmpty();
}

struct FilesFixture : InspectorFixture
{
    QString folderPath;

    FilesFixture()
    {
        folderPath = directory.path() + QStringLiteral("/Holiday frames");
        QDir().mkpath(folderPath);
        library::FolderList folders = session->folders();
        folders[0].url = model::Url::fromLocalFile(folderPath);
        session->setFolders(folders);
    }

    model::FrameItem saved(const QString &id, const char *format = "PNG", const QString &folder = interior)
    {
        model::FrameItem item = frame(id, folder);
        const QString path = folderPath + QLatin1Char('/') + id + (qstrcmp(format, "PNG") ? ".jpg" : ".png");
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        EXPECT_TRUE(image.save(path, format));
        item.url = model::Url::fromLocalFile(path);
        return item;
    }
};

TEST(FrameInfoPanel, ShowsTheFramesRowsAndItsFileFactsOnceRead)
{
    FilesFixture f;
    model::FrameItem item = f.saved("a");
    item.title = QStringLiteral("Sunset over the bay");
    item.timecode = QStringLiteral("1:23");
    model::FrameProvenance provenance;
    provenance.captureMethod = QStringLiteral("screenshot");
    provenance.timestampAccuracy = QStringLiteral("approximate");
    item.provenance = provenance;
    item.pixelWidth = 99.9;
    item.pixelHeight = 10;

    FrameInfoPanel panel([] {});
    QSignalSpy read(&panel, &FrameInfoPanel::detailsChanged);
    panel.setFrame(item, QStringLiteral("Holiday"));
    EXPECT_EQ(panel.valueOf("Format"), QStringLiteral("Unavailable"));
    ASSERT_TRUE(waitSignal(read));
    EXPECT_EQ(panel.valueOf("Title"), QStringLiteral("Sunset over the bay"));
    EXPECT_EQ(panel.valueOf("Source"), QStringLiteral("Not saved"));
    EXPECT_EQ(panel.valueOf("Video position"), QStringLiteral("About 1:23"));
    EXPECT_EQ(panel.valueOf("Dimensions"), QStringLiteral("99 × 10 pixels"));
    EXPECT_EQ(panel.valueOf("Format"), QStringLiteral("PNG"));
    EXPECT_EQ(panel.valueOf("File size"),
              viewer::InspectorContent::byteCount(QFileInfo(item.url.toLocalFile()).size()));
    EXPECT_EQ(panel.valueOf("Folder"), QStringLiteral("Holiday"));
    EXPECT_EQ(panel.valueOf("Filename"), QStringLiteral("a.png"));
    EXPECT_EQ(panel.valueOf("Capture method"), QStringLiteral("Screenshot"));
    EXPECT_TRUE(panel.rowShown("Folder"));

    panel.setFrame(item, std::nullopt);
    EXPECT_FALSE(panel.rowShown("Folder"));
    // Same file, same revision: nothing is read again.
    EXPECT_FALSE(panel.reading());
}

TEST(FrameInfoPanel, ShowsOutsideTextVerbatim)
{
    FilesFixture f;
    // No slash: the markup is also a file name.
    const QString markup = QStringLiteral("<img src=\"nonexistent-q.png\"><b>&x");
    model::FrameItem item = frame("a");
    item.title = markup;
    item.url = model::Url::fromLocalFile(f.folderPath + QStringLiteral("/") + markup + QStringLiteral(".png"));
    item.metadataWarning = markup;

    FrameInfoPanel panel([] {});
    panel.setFrame(item, markup);
    EXPECT_EQ(panel.valueOf("Title"), markup);
    EXPECT_EQ(panel.valueOf("Folder"), markup);
    EXPECT_EQ(panel.valueOf("Filename"), markup + QStringLiteral(".png"));
    int shown = 0;
    for (const QLabel *label : panel.findChildren<QLabel *>()) {
        if (!label->text().contains(markup))
            continue;
        ++shown;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_GE(shown, 4) << "title, folder, file name and warning";
}

TEST(FrameInfoPanel, ReadsNothingWhileHiddenAndReadsARewrittenFileAgain)
{
    FilesFixture f;
    model::FrameItem item = f.saved("a");
    FrameInfoPanel panel([] {});
    panel.setMetadataActive(false);
    panel.setFrame(item, std::nullopt);
    EXPECT_FALSE(panel.reading());
    EXPECT_FALSE(panel.details());

    QSignalSpy read(&panel, &FrameInfoPanel::detailsChanged);
    panel.setMetadataActive(true);
    ASSERT_TRUE(waitSignal(read));
    ASSERT_TRUE(panel.details());

    // A new revision is new facts: "Unavailable" until they arrive.
    QFile::remove(item.url.toLocalFile());
    item.imageRevision = QStringLiteral("r2");
    panel.setFrame(item, std::nullopt);
    EXPECT_EQ(panel.valueOf("File size"), QStringLiteral("Unavailable"));
    ASSERT_TRUE(waitSignal(read));
    EXPECT_FALSE(panel.details());
    EXPECT_EQ(panel.valueOf("Format"), QStringLiteral("Unavailable"));
}

struct LinkCase
{
    const char *name;
    const char *source;
    bool link;
};

class InfoSourceLink : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P(InfoSourceLink, OnlyWebAddressesGetTheOpenSourceLink)
{
    const LinkCase &c = GetParam();
    model::FrameItem item = frame("a");
    if (*c.source)
        item.sourceURL = model::Url::fromString(QString::fromUtf8(c.source));
    FrameInfoPanel panel([] {});
    panel.setMetadataActive(false);
    model::FrameItem web = frame("b");
    web.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/other"));
    panel.setFrame(web, std::nullopt);
    panel.setFrame(item, std::nullopt);
    EXPECT_EQ(panel.sourceLink() != nullptr, c.link);
    // Without a link no widget is left behind for assistive technology to find.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel.findChildren<QLabel *>(QStringLiteral("openSource")).size(), c.link ? 1 : 0);
    // The address as written back, with its scheme in lower case.
    EXPECT_EQ(panel.valueOf("Source"),
              *c.source ? QUrl(QString::fromUtf8(c.source)).toString() : QStringLiteral("Not saved"));
}

INSTANTIATE_TEST_SUITE_P(Sources, InfoSourceLink,
                         ::testing::Values(LinkCase{"https", "https://video.example/watch", true},
                                           LinkCase{"httpCapitals", "HTTPS://video.example/watch", true},
                                           LinkCase{"file", "file:///tmp/a.mp4", false},
                                           LinkCase{"ftp", "ftp://files.example/a.mp4", false},
                                           LinkCase{"none", "", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Moving from a frame without a web source to one with it, in a panel on
// screen: the link is created and shown.
TEST(FrameInfoPanel, ALinkInsertedIntoAShownPanelIsShown)
{
    FrameInfoPanel panel([] {});
    panel.setMetadataActive(false);
    panel.resize(280, 600);
    panel.setFrame(frame("a"), std::nullopt);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(panel.sourceLink(), nullptr);
    model::FrameItem web = frame("b");
    web.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/watch"));
    panel.setFrame(web, std::nullopt);
    ASSERT_TRUE(panel.sourceLink());
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.sourceLink()->isVisible(); }, 5000));
}

TEST(FrameInfoPanel, EscapeAndTheCloseButtonCloseOnce)
{
    int closes = 0;
    FrameInfoPanel panel([&closes] { ++closes; });
    panel.setMetadataActive(false);
    panel.setFrame(frame("a"), std::nullopt);
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    auto *close = panel.findChild<QToolButton *>(QStringLiteral("inspectorClose"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close info (Esc)"));
    close->click();
    EXPECT_EQ(closes, 2);
}

TEST(InspectorSummaryView, CountsSizesAndNamesTheUnavailableFiles)
{
    FilesFixture f;
    FrameList frames{f.saved("a"), f.saved("b"), f.saved("c"), f.saved("d")};
    QFile::remove(frames[2].url.toLocalFile());
    QFile::remove(frames[3].url.toLocalFile());
    frames[1].sourceID = frames[0].sourceID;
    const qint64 bytes =
        QFileInfo(frames[0].url.toLocalFile()).size() + QFileInfo(frames[1].url.toLocalFile()).size();

    InspectorSummaryView summary([] {});
    QSignalSpy read(&summary, &InspectorSummaryView::detailsChanged);
    summary.setContent({QStringLiteral("Selected frames"), viewer::InspectorContent::sequence(frames), std::nullopt,
                        true, f.session->folders()});
    EXPECT_EQ(summary.valueOf("Size"), QStringLiteral("Calculating…"));
    ASSERT_TRUE(waitSignal(read));
    EXPECT_EQ(summary.headerTitle(), QStringLiteral("Selection"));
    EXPECT_EQ(summary.valueOf("Frames"), QStringLiteral("4"));
    EXPECT_EQ(summary.valueOf("Sources"), QStringLiteral("3"));
    EXPECT_EQ(summary.valueOf("Size"), viewer::InspectorContent::byteCount(bytes));
    EXPECT_EQ(summary.unavailableNote()->text(), QStringLiteral("Size unavailable for 2 frames."));
    EXPECT_TRUE(summary.rowShown("Folders"));
    EXPECT_FALSE(summary.rowShown("Location"));
}

TEST(InspectorSummaryView, KeepsItsFactsWhileHiddenAndReadsOnlyForANewRequest)
{
    FilesFixture f;
    const FrameList frames{f.saved("a")};
    InspectorSummaryView summary([] {});
    QSignalSpy read(&summary, &InspectorSummaryView::detailsChanged);
    const InspectorSummaryView::Content content{QStringLiteral("Folder interior"),
                                                viewer::InspectorContent::sequence(frames),
                                                QUrl::fromLocalFile(f.folderPath), false, f.session->folders()};
    summary.setContent(content);
    ASSERT_TRUE(waitSignal(read));
    EXPECT_TRUE(summary.rowShown("Location"));
    EXPECT_EQ(summary.valueOf("Location"), f.folderPath);

    summary.setMetadataActive(false);
    EXPECT_TRUE(summary.shownDetails());
    summary.setMetadataActive(true);
    EXPECT_FALSE(summary.reading());
    EXPECT_TRUE(summary.shownDetails());

    summary.setContent({QStringLiteral("Folder interior"), {}, QUrl::fromLocalFile(f.folderPath), false,
                        f.session->folders()});
    EXPECT_FALSE(summary.shownDetails());
    EXPECT_TRUE(summary.reading());
}

TEST(InspectorColumn, FollowsTheSelectionAndThePreview)
{
    FilesFixture f;
    f.session->setFrames({f.saved("a"), f.saved("b"), frame("c", exterior)});
    InspectorColumn column(*f.session, [] {});
    column.setMetadataActive(false);
    // Only a focused frame: the folder view's summary.
    f.session->setFocusedID(QStringLiteral("a"));
    column.refresh();
    EXPECT_EQ(column.contentID(), viewer::InspectorContent::ContentID::summary);
    EXPECT_EQ(column.summary()->headerTitle(), QStringLiteral("Folder"));
    EXPECT_EQ(column.summary()->valueOf("Frames"), QStringLiteral("3"));

    f.session->setSelected({"a"});
    column.refresh();
    ASSERT_EQ(column.contentID(), viewer::InspectorContent::ContentID::frame);
    EXPECT_EQ(column.infoPanel()->valueOf("Filename"), QStringLiteral("a.png"));
    EXPECT_EQ(column.infoPanel()->valueOf("Folder"), QStringLiteral("Folder interior"));

    f.session->setSelected({"a", "c"});
    column.refresh();
    ASSERT_EQ(column.contentID(), viewer::InspectorContent::ContentID::summary);
    EXPECT_EQ(column.summary()->valueOf("Folders"), QStringLiteral("Folder interior\nFolder exterior"));
}

TEST(InspectorColumn, ReadsNothingUntilShownAndCatchesUpWhenShown)
{
    FilesFixture f;
    f.session->setFrames({f.saved("a"), f.saved("b"), f.saved("c")});
    InspectorColumn column(*f.session, [] {});
    // Not shown yet: the folder summary without reading the files.
    ASSERT_EQ(column.contentID(), viewer::InspectorContent::ContentID::summary);
    EXPECT_FALSE(column.summary()->reading());

    // Changes while hidden leave the column as it was until it is shown.
    f.session->setSelected({"a", "b"});
    QCoreApplication::processEvents();
    EXPECT_EQ(column.summary()->headerTitle(), QStringLiteral("Folder"));
    EXPECT_FALSE(column.summary()->reading());

    QSignalSpy read(column.summary(), &InspectorSummaryView::detailsChanged);
    column.setMetadataActive(true);
    EXPECT_EQ(column.summary()->headerTitle(), QStringLiteral("Selection"));
    EXPECT_EQ(column.summary()->valueOf("Frames"), QStringLiteral("2"));
    ASSERT_TRUE(waitSignal(read));
    EXPECT_EQ(column.summary()->valueOf("Size"),
              viewer::InspectorContent::byteCount(QFileInfo(f.session->frames()[0].url.toLocalFile()).size() +
                                                  QFileInfo(f.session->frames()[1].url.toLocalFile()).size()));

    // Shown again after a hide with the same frames: nothing is read again.
    column.setMetadataActive(false);
    column.setMetadataActive(true);
    EXPECT_FALSE(column.summary()->reading());
}

} // namespace
