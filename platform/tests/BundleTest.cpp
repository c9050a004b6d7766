/*
 * Builds a small application bundle on disk and checks how platform::Bundle finds it, reads its
 * Info.json and resolves paths inside it. The fixture writes a fresh tree before each test, and
 * single tests then overwrite its Info.json or add plug-in bundles. Lookups go both ways: from a
 * folder or an executable's path to a bundle, and from a plug-in to the application around it.
 * Many cases are refusals, set up so that the files exist and the form of the path or name is what
 * rules them out.
 */
#include "platform/Bundle.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// Creates the parent folders first, since opening a file does not. WriteOnly empties an existing
// file, which lets a test replace the fixture's Info.json. A failed ASSERT leaves this helper but
// not the calling test, and it requires the helper to return void.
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
        // Count is deliberately a number: infoString has to give nothing for it, although the key
        // is present.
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

// The paths lie beside the bundle, directly in Contents, in Resources, and nowhere at all. Being
// somewhere inside the bundle is not enough; the executable has to be in Contents/MacOS.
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
    // The name and extension may come apart or already joined, and both forms lead to the same
    // file.
    EXPECT_EQ(bundle->resourcePath(QStringLiteral("BridgeConfiguration"), QStringLiteral("json")),
              root + QStringLiteral("/Contents/Resources/BridgeConfiguration.json"));
    EXPECT_EQ(bundle->resourcePath(QStringLiteral("BridgeConfiguration.json")),
              root + QStringLiteral("/Contents/Resources/BridgeConfiguration.json"));
    EXPECT_EQ(bundle->resourcePath(QStringLiteral("InsightsConfiguration"), QStringLiteral("json")), std::nullopt);
    // This would lead to Contents/Info.json, which exists, so the missing result comes from
    // refusing to leave Resources and not from a missing file.
    EXPECT_EQ(bundle->resourcePath(QStringLiteral("../Info"), QStringLiteral("json")), std::nullopt);
    EXPECT_EQ(bundle->resourcePath(QStringLiteral(".."), QString()), std::nullopt);
}

TEST_F(BundleTest, UnreadableInfoGivesNoKeys)
{
    // Valid JSON that is not an object, an object cut off after a key, and an empty file. In these
    // cases the bundle is still found, its keys are empty, and the main executable resolves to
    // MacOS/Quillmote although no key names it.
    for (const QByteArray &contents : {QByteArray("[1,2]"), QByteArray("{\"CFBundleIdentifier\":"), QByteArray()}) {
        writeFile(root + QStringLiteral("/Contents/Info.json"), contents);
        const auto bundle = platform::Bundle::at(root);
        ASSERT_TRUE(bundle);
        EXPECT_TRUE(bundle->info().empty());
        EXPECT_EQ(bundle->identifier(), QString());
        EXPECT_EQ(bundle->mainExecutablePath(), root + QStringLiteral("/Contents/MacOS/Quillmote"));
    }
}

TEST_F(BundleTest, APlugInAndItsContainingApplication)
{
    const QString appex = root + QStringLiteral("/Contents/PlugIns/QuillmoteSafariExtension.appex");
    writeFile(appex + QStringLiteral("/Contents/Info.json"),
              R"({"CFBundleIdentifier":"com.quillmote.ui-preview.SafariExtension",)"
              R"("CFBundleExecutable":"QuillmoteSafariExtension"})");
    const auto application = platform::Bundle::at(root);
    ASSERT_TRUE(application);
    EXPECT_EQ(application->plugInPath(QStringLiteral("QuillmoteSafariExtension.appex")), appex);

    // Found from the executable's path, as the running extension finds itself.
    const auto plugIn =
        platform::Bundle::containingExecutable(appex + QStringLiteral("/Contents/MacOS/QuillmoteSafariExtension"));
    ASSERT_TRUE(plugIn);
    EXPECT_EQ(plugIn->bundlePath(), appex);
    EXPECT_EQ(plugIn->identifier(), QStringLiteral("com.quillmote.ui-preview.SafariExtension"));
    EXPECT_EQ(plugIn->mainExecutablePath(), appex + QStringLiteral("/Contents/MacOS/QuillmoteSafariExtension"));
    const auto container = plugIn->containingApplication();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->bundlePath(), root);
    EXPECT_EQ(container->identifier(), QStringLiteral("com.quillmote.ui-preview"));

    EXPECT_EQ(application->plugIn(QStringLiteral("QuillmoteSafariExtension.appex"))->bundlePath(), appex);
    // The second name leads back to a plug-in that exists, so it fails for containing a path and
    // not for being missing. A plug-in has to be given by its plain folder name.
    for (const QString &name : {QStringLiteral("Missing.appex"), QStringLiteral("../PlugIns/QuillmoteSafariExtension.appex"),
                                QStringLiteral(".."), QString()})
        EXPECT_FALSE(application->plugIn(name)) << name.toStdString();
    EXPECT_FALSE(application->containingApplication()) << "an application is no plug-in";
}

TEST_F(BundleTest, OnlyAPlugInsFolderOfAnApplicationContainsPlugIns)
{
    // Bundles three levels below something, of which only the first is inside an application.
    const QString inside = root + QStringLiteral("/Contents/PlugIns/Inside.appex");
    // The three refused paths each break one condition: the outer folder has no .app suffix, the
    // plug-in lies in Helpers instead of PlugIns, or the outer folder is named .app with nothing
    // before the suffix.
    const QString notApp = dir.filePath(QStringLiteral("Quillmote/Contents/PlugIns/Outside.appex"));
    const QString otherFolder = root + QStringLiteral("/Contents/Helpers/Other.appex");
    const QString bareSuffix = dir.filePath(QStringLiteral(".app/Contents/PlugIns/Bare.appex"));
    for (const QString &path : {inside, notApp, otherFolder, bareSuffix})
        writeFile(path + QStringLiteral("/Contents/Info.json"), "{}");
    // With an Info.json in the outer folders too, a refusal cannot be put down to a file that is
    // not there.
    writeFile(dir.filePath(QStringLiteral("Quillmote/Contents/Info.json")), "{}");
    writeFile(dir.filePath(QStringLiteral(".app/Contents/Info.json")), "{}");

    EXPECT_EQ(platform::Bundle::at(inside)->containingApplication()->bundlePath(), root);
    for (const QString &path : {notApp, otherFolder, bareSuffix})
        EXPECT_FALSE(platform::Bundle::at(path)->containingApplication()) << path.toStdString();
}

} // namespace
