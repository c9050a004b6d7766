// About's Copy on a real X clipboard, for the bundle this build made: xclip,
// another X client, reads "Quillmote <version> (Build <build>)" as plain text.
#include "app/settings/ui/AboutSettings.h"

#include "platform/Bundle.h"

#include <nlohmann/json.hpp>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// What xclip reads from the clipboard as `type`; the event loop runs
// meanwhile, since this process serves the selection.
QByteArray aboutXclip(const QString &type)
{
    QProcess process;
    process.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                            QStringLiteral("clipboard"), QStringLiteral("-t"), type});
    if (!process.waitForStarted())
        return {};
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000))
        return {};
    return process.readAllStandardOutput();
}

TEST(AboutUnderXvfb, CopyGivesAnotherClientTheVersionOfTheBuiltBundle)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb";
    const QString root = QStringLiteral(QUILLMOTE_TEST_BUNDLE_DIR);
    const auto bundle = platform::Bundle::at(root);
    ASSERT_TRUE(bundle);
    // The expectation comes from the file itself.
    QFile file(root + QStringLiteral("/Contents/Info.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto info = nlohmann::json::parse(file.readAll().toStdString());
    const QByteArray expected = "Quillmote " + QByteArray::fromStdString(info.at("CFBundleShortVersionString")) +
                                " (Build " + QByteArray::fromStdString(info.at("CFBundleVersion")) + ")";

    settings::ui::SettingsContext context;
    context.bundle = &*bundle;
    settings::ui::AboutSettings page(context);
    page.resize(640, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.copyButton()->click();
    EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_EQ(aboutXclip(QStringLiteral("UTF8_STRING")), expected);
    const QByteArray targets = aboutXclip(QStringLiteral("TARGETS"));
    EXPECT_TRUE(targets.contains("UTF8_STRING")) << targets.toStdString();
    EXPECT_FALSE(targets.contains("text/html")) << "plain text only: " << targets.toStdString();
    EXPECT_EQ(page.copyButton()->text(), QStringLiteral("Copied"));
}

} // namespace
