// The copies sheet: one column per copy in path order, labels following the
// digests as they arrive, and the sheet shown and closed with the session's
// capture to compare.
#include "InspectorFixture.h"

#include "app/viewer/ui/CopiesSheet.h"

#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace inspectortest;
using viewer::ui::CopiesSheet;

// Builds copies sheets over real PNG files and checks their columns, comparison labels and
// closing. The fixture writes the files of one capture into two folders, so path order, pixels and
// title can be chosen separately for each copy. The tests hand these frames to the session, then
// either construct a CopiesSheet for the capture themselves or let CopiesSheet::follow open one
// when the session's comparison capture is set. Digests arrive while events are handled, so the
// comparison labels are read after waitFinished has returned true.
struct CopiesFixture : InspectorFixture
{
    CopiesFixture()
    {
        QDir().mkpath(directory.path() + "/one");
        QDir().mkpath(directory.path() + "/two");
    }

    model::FrameItem copy(const QString &id, const QString &folder, QColor colour, const QString &title)
    {
        model::FrameItem item = frame(id);
        const QString path = directory.path() + "/" + folder + "/" + id + ".png";
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(colour);
        // PNG is lossless, so two copies saved with the same colour decode to the same pixels.
        EXPECT_TRUE(image.save(path, "PNG"));
        item.url = model::Url::fromLocalFile(path);
        item.title = title;
        model::FrameProvenance provenance;
        provenance.captureID = QStringLiteral("capture-1");
        provenance.title = title;
        item.provenance = provenance;
        return item;
    }
};

// A run that is already over returns at once, without needing a signal. Otherwise 500 turns of 20
// ms bound the wait to about 10 s, and the state of the run, not the signal, decides the result.
bool waitFinished(CopiesSheet &sheet)
{
    QSignalSpy finished(&sheet.digests(), &viewer::CopiesDigestRun::finished);
    for (int turn = 0; turn < 500 && sheet.digests().running(); ++turn)
        finished.wait(20);
    return !sheet.digests().running();
}

TEST(CopiesSheet, ComparesTheCopiesAndLabelsEveryColumn)
{
    struct Case
    {
        const char *name;
        QColor second;
        QString label;
        bool differ;
    };
    // The titles differ in both cases, so the subtitle reports differing metadata each time while
    // the second colour alone changes the image verdict.
    for (const Case &c : {Case{"samePixels", Qt::darkBlue, QStringLiteral("Matches compared copies"), false},
                          Case{"otherPixels", Qt::darkRed, QStringLiteral("Different versions present"), true}}) {
        SCOPED_TRACE(c.name);
        CopiesFixture f;
        // The copy in "two" is passed first, so keeping the input order would put z on the left.
        f.session->setFrames({f.copy("z", "two", c.second, "Second title"), f.copy("a", "one", Qt::darkBlue, "Title")});
        CopiesSheet sheet(*f.session, QStringLiteral("capture-1"));
        ASSERT_EQ(sheet.columns().size(), 2);
        // Ordered by path: the copy in "one" is the leftmost column.
        EXPECT_EQ(sheet.columns().at(0)->copy().id, QStringLiteral("a"));
        EXPECT_EQ(sheet.subtitle(), QStringLiteral("2 files · Metadata differs"));
        ASSERT_TRUE(waitFinished(sheet));
        for (const viewer::ui::CopiesColumn *column : sheet.columns())
            EXPECT_EQ(column->valueOf("Image comparison"), c.label);
        EXPECT_EQ(sheet.imagesDifferShown(), c.differ);
        EXPECT_GE(sheet.minimumSize().width(), 640);
        EXPECT_GE(sheet.minimumSize().height(), 540);
    }
}

TEST(CopiesSheet, FollowsTheSessionAndInspectOpensTheCopyAndClosesIt)
{
    CopiesFixture f;
    f.session->setFrames({f.copy("a", "one", Qt::darkBlue, "T"), f.copy("b", "two", Qt::darkBlue, "T")});
    QWidget window;
    CopiesSheet::follow(*f.session, &window);
    f.session->setComparisonCaptureID(QStringLiteral("capture-1"));
    // No events are handled here between setting the capture and this lookup, so the sheet has to
    // be created within the setter's call.
    auto *sheet = window.findChild<CopiesSheet *>();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->columns().size(), 2);
    sheet->columns().at(1)->inspectButton()->click();
    EXPECT_EQ(f.session->previewID(), std::optional<QString>(QStringLiteral("b")));
    EXPECT_FALSE(f.session->comparisonCaptureID());
    EXPECT_FALSE(sheet->isVisible());

    // Done, or any other close, clears the capture too.
    f.session->setComparisonCaptureID(QStringLiteral("capture-1"));
    QTest::qWait(0);
    auto sheets = window.findChildren<CopiesSheet *>();
    CopiesSheet *again = nullptr;
    // The first sheet may still be a child of the window, closed but not yet deleted, so the
    // visible one is picked.
    for (CopiesSheet *candidate : sheets)
        if (candidate->isVisible())
            again = candidate;
    ASSERT_TRUE(again);
    again->reject();
    EXPECT_FALSE(f.session->comparisonCaptureID());
}

TEST(CopiesSheet, TheFavoriteButtonIsOffForACopyWithAMetadataWarning)
{
    CopiesFixture f;
    model::FrameItem warned = f.copy("a", "one", Qt::darkBlue, "T");
    warned.metadataWarning = QStringLiteral("Provenance could not be read.");
    f.session->setFrames({warned, f.copy("b", "two", Qt::darkBlue, "T")});
    CopiesSheet sheet(*f.session, QStringLiteral("capture-1"));
    ASSERT_EQ(sheet.columns().size(), 2);
    EXPECT_FALSE(sheet.columns().at(0)->favoriteButton()->isEnabled());
    EXPECT_TRUE(sheet.columns().at(1)->favoriteButton()->isEnabled());
}

} // namespace
