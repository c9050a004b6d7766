#include "platform/Bundle.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

void writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

class BundleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = dir.filePath(QStringLiteral("Quillmote.app"));
        writeFile(root + QStringLiteral("/Contents/Info.json"),
                  R"({"CFBundleIdentifier":"com.quillmote.ui-preview","CFBundleShortVersionString":"1.2.3",)"
                  R"("CFBundleVersion":"42","CFBundleExecutable":"Quillmote","Count":3})");
        writeFile(root + QStringLiteral("/Contents/MacOS/Quillmote"), "#!/bin/true\n");
        writeFile(root + QStringLiteral("/Contents/Resources/BridgeConfiguration.json"), "{}");
    }

    testsupport::TemporaryDirectory dir;
    QString root;
};

TEST_F(BundleTest, FindsTheBundleOfAnExecutableInsideIt)
{
    const auto bundle = platform::Bundle::containingExecutable(root + QStringLiteral("/Contents/MacOS/Quillmote"));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundlePath(), root);
    EXPECT_EQ(bundle->mainExecutablePath(), root + QStringLiteral("/Contents/MacOS/Quillmote"));
    EXPECT_EQ(bundle->identifier(), QStringLiteral("com.quillmote.ui-preview"));
    EXPECT_EQ(bundle->shortVersion(), QStringLiteral("1.2.3"));
    EXPECT_EQ(bundle->version(), QStringLiteral("42"));
    EXPECT_EQ(bundle->infoString("Count"), std::nullopt) << "a number is not a string key";
}

TEST_F(BundleTest, ExecutablesOutsideABundleHaveNone)
{
    for (const QString &path : {dir.filePath(QStringLiteral("Quillmote")),
                                root + QStringLiteral("/Contents/Quillmote"),
                                root + QStringLiteral("/Contents/Resources/Quillmote"), QString()})
        EXPECT_FALSE(platform::Bundle::containingExecutable(path)) << path.toStdString();
    EXPECT_FALSE(platform::Bundle::at(dir.filePath(QStringLiteral("Missing.app"))));
}

TEST_F(BundleTest, ResourcesAreFilesInsideTheResourcesFolderOnly)
{
    const auto bundle = platform::Bundle::at(root);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->resourcePath(QStringLiteral("BridgeConfiguration"), QStringLiteral("json")),
              root + QStringLiteral("/Contents/Resources/BridgeConfiguration.json"));
    EXPECT_EQ(bundle->resourcePath(QStringLiteral("BridgeConfiguration.json")),
              root + QStringLiteral("/Contents/Resources/BridgeConfiguration.json"));
    EXPECT_EQ(bundle->resourcePath(QStringLiteral("InsightsConfiguration"), QStringLiteral("json")), std::nullopt);
    EXPECT_EQ(bundle->resourcePath(QStringLiteral("../Info"), QStringLiteral("json")), std::nullopt);
    EXPECT_EQ(bundle->resourcePath(QStringLiteral(".."), QString()), std::nullopt);
}

TEST_F(BundleTest, UnreadableInfoGivesNoKeys)
{
    for (const QByteArray &contents : {QByteArray("[1,2]"), QByteArray("{\"CFBundleIdentifier\":"), QByteArray()}) {
        writeFile(root + QStringLiteral("/Contents/Info.json"), contents);
        const auto bundle = platform::Bundle::at(root);
        ASSERT_TRUE(bundle);
        EXPECT_TRUE(bundle->info().empty());
        EXPECT_EQ(bundle->identifier(), QString());
        EXPECT_EQ(bundle->mainExecutablePath(), root + QStringLiteral("/Contents/MacOS/Quillmote"));
    }
}

} // namespace
