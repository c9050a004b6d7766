#include "platform/Workspace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

namespace {

struct ExecutableCase
{
    const char *name;
    std::string fileName;
    std::optional<std::string> identifier;
};

class ExecutableTable : public testing::TestWithParam<ExecutableCase>
{
};

TEST_P(ExecutableTable, MapsToBundleIdentifier)
{
    EXPECT_EQ(platform::Workspace::bundleIdentifierForExecutable(GetParam().fileName), GetParam().identifier);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutableTable,
    testing::Values(ExecutableCase{"Chrome", "chrome", "com.google.Chrome"},
                    ExecutableCase{"GoogleChrome", "google-chrome", "com.google.Chrome"},
                    ExecutableCase{"Chromium", "chromium", "com.google.Chrome"},
                    ExecutableCase{"SafariIsNeverFrontHere", "safari", std::nullopt},
                    ExecutableCase{"SafariCapitalised", "Safari", std::nullopt},
                    ExecutableCase{"Firefox", "firefox", std::nullopt},
                    ExecutableCase{"OtherCase", "Chromium", std::nullopt},
                    ExecutableCase{"Prefix", "chromium-browser", std::nullopt},
                    ExecutableCase{"FullPathIsNotAName", "/opt/google/chrome/chrome", std::nullopt},
                    ExecutableCase{"Empty", "", std::nullopt}),
    [](const testing::TestParamInfo<ExecutableCase> &info) { return std::string(info.param.name); });

TEST(Workspace, ExecutableNameOfProcesses)
{
    EXPECT_EQ(platform::Workspace::executableName(::getpid()), "quillmote_platform_tests");
    EXPECT_EQ(platform::Workspace::executableName(0), std::nullopt);
    EXPECT_EQ(platform::Workspace::executableName(-1), std::nullopt);
    // Beyond the kernel's largest pid.
    EXPECT_EQ(platform::Workspace::executableName(1L << 23), std::nullopt);
}

} // namespace
