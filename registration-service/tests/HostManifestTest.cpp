/*
 * Checks how a HostManifest is turned into JSON bytes and back, and when two manifests count as
 * the same registration. The tests start from one sample value, which is compared with a stored
 * file, changed field by field, or replaced by hand-written JSON.
 */
#include "registration-service/HostManifest.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using registration::HostManifest;

// Has to agree with the golden file byte for byte once encoded, so change the two together.
HostManifest golden()
{
    return HostManifest{
        .name = "com.quillmote.capture",
        .description = "Quillmote video capture bridge",
        .path = "/opt/quillmote/lib/quillmote/Quillmote.app/Contents/MacOS/QuillmoteNativeHost",
        .type = "stdio",
        .allowed_origins = {"chrome-extension://kpgmlaihcbhdnoepfaahcgmkhmgjfbld/"},
    };
}

TEST(HostManifest, EncodesTheGoldenBytes)
{
    QFile file(testsupport::sourceDirectory()
               + QStringLiteral("/registration-service/tests/com.quillmote.capture.golden.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(golden().encode(), file.readAll().toStdString());
}

TEST(HostManifest, EscapesWhatJsonNeedsButNotSlashes)
{
    HostManifest manifest = golden();
    manifest.path = "/home/a \"b\"\\c/\tQuillmoteNativeHost\x01 é";
    const std::string bytes = manifest.encode();
    EXPECT_NE(bytes.find(R"("path" : "/home/a \"b\"\\c/\tQuillmoteNativeHost\u0001 é")"), std::string::npos) << bytes;
    EXPECT_EQ(HostManifest::decode(bytes), manifest);
}

TEST(HostManifest, DecodingNeedsAllFiveKeysWithTheirTypes)
{
    const std::string valid = golden().encode();
    EXPECT_EQ(HostManifest::decode(valid), golden());
    // From the top: no text, an array, one key only, no allowed_origins, then allowed_origins as
    // text, with a number in it, and a null description.
    const char *invalid[] = {
        "",
        "[]",
        "{\"name\":\"a\"}",
        R"({"name":"a","description":"d","path":"/p","type":"stdio"})",
        R"({"name":"a","description":"d","path":"/p","type":"stdio","allowed_origins":"x"})",
        R"({"name":"a","description":"d","path":"/p","type":"stdio","allowed_origins":[1]})",
        R"({"name":"a","description":null,"path":"/p","type":"stdio","allowed_origins":[]})",
    };
    for (const char *text : invalid)
        EXPECT_FALSE(HostManifest::decode(text)) << text;
    // A key the manifest does not know is ignored, not refused.
    const auto extra = HostManifest::decode(
        R"({"name":"a","description":"d","path":"/p","type":"stdio","allowed_origins":[],"extra":1})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->name, "a");
}

TEST(HostManifest, TheDescriptionDoesNotChangeTheRegistration)
{
    HostManifest other = golden();
    other.description = "Something else";
    EXPECT_TRUE(other.registersSameHost(golden()));
    // The plus sign turns each lambda into a plain function pointer; without it the four would
    // have different types and could not share a list.
    for (auto change : {+[](HostManifest &m) { m.path += "x"; }, +[](HostManifest &m) { m.name += "x"; },
                        +[](HostManifest &m) { m.type = "other"; },
                        +[](HostManifest &m) { m.allowed_origins.push_back("chrome-extension://b/"); }}) {
        HostManifest changed = golden();
        change(changed);
        EXPECT_FALSE(changed.registersSameHost(golden()));
    }
}

} // namespace
