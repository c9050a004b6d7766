// The alert of the desktop services: it comes back at once with the alert up
// (no nested event loop holds its caller), answers once through its buttons,
// and closes early without an answer.
#include "app/capture/ui/CaptureDesktopServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Finds the first visible message box among the top-level windows, or null when none is up. The
// test needs this because the alert call hands back only a way to close it.
QMessageBox *shownAlert()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

TEST(CaptureDesktopAlert, ComesBackAtOnceAnswersOnceAndClosesQuietly)
{
    const capture::CaptureDesktop desktop = capture::systemCaptureDesktop();
    std::vector<int> answers;
    const QStringList buttons{QStringLiteral("Choose Folder\u2026"), QStringLiteral("Cancel")};
    const auto record = [&answers](int chosen) { answers.push_back(chosen); };

    desktop.alert(QStringLiteral("Frame could not be saved"), QStringLiteral("<b>The folder</b> is full."), buttons,
                  record);
    // QPointer turns null when the box is destroyed, which is how the waits below see that it has
    // gone.
    QPointer<QMessageBox> box = shownAlert();
    ASSERT_TRUE(box) << "the alert is up once the call is back";
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(), QStringLiteral("<b>The folder</b> is full."));
    ASSERT_EQ(box->buttons().size(), 2);
    // The button is found by its text, as the order of buttons() need not be the order of the
    // labels. Its answer is the label's index, so "Choose Folder…" gives 0.
    for (QAbstractButton *button : box->buttons())
        if (button->text() == buttons[0])
            button->click();
    // Read straight after the click with no events processed between, so the answer has to arrive
    // during the click itself.
    EXPECT_EQ(answers, std::vector<int>{0});
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); })) << "an answered alert goes away";

    const auto close = desktop.alert(QStringLiteral("Frame could not be saved"), QStringLiteral("Again."), buttons,
                                     record);
    box = shownAlert();
    ASSERT_TRUE(box);
    close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }));
    EXPECT_EQ(answers, std::vector<int>{0}) << "closed early, it gives no answer";
    // The box is already destroyed by now, so a repeated close has to cope with that.
    close();
}

} // namespace
