// Where windows reopen: the file, its damage, and the clamping to screens.
#include "app/shell/ui/WindowState.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using shell::SceneWindowState;

struct ClampCase
{
    const char *name;
    // Empty stands for a first launch, with no saved place.
    std::optional<SceneWindowState> saved;
    QList<shell::ScreenArea> screens;
    QRect expected;
};

void PrintTo(const ClampCase &c, std::ostream *out)
{
    *out << c.name;
}

// The first two screens lie side by side: x = 1920 is the first column of the right one. The small
// screen shares the name of the wide one, so a saved state can find its screen shrunk.
const shell::ScreenArea wide{QStringLiteral("HDMI-1"), QRect(0, 0, 1920, 1080)};
const shell::ScreenArea right{QStringLiteral("DP-2"), QRect(1920, 0, 1280, 1024)};
const shell::ScreenArea small{QStringLiteral("HDMI-1"), QRect(0, 0, 1024, 768)};

// Sets only the place and the screen; the other fields keep their defaults.
SceneWindowState at(QRect geometry, QString screen = QStringLiteral("HDMI-1"))
{
    SceneWindowState state;
    state.geometry = geometry;
    state.screen = std::move(screen);
    return state;
}

class Clamping : public ::testing::TestWithParam<ClampCase>
{
};

TEST_P(Clamping, KeepsTheTitleAreaAndTheSizeOnAScreen)
{
    const ClampCase &c = GetParam();
    // 1200 x 800 is the default size, which decides the result only when nothing was saved.
    EXPECT_EQ(shell::restoredGeometry(c.saved, c.screens, QSize(1200, 800)), c.expected);
}

// Centring gives (1920 - 1200) / 2 = 360 and (1080 - 800) / 2 = 140. With the second screen gone,
// x = 2000 moves back to 1920 - 800 = 1120. On the shrunken screen the width 1300 is cut to 1024,
// and y becomes 768 - 760 = 8. In the last case the title lies on the right screen although the
// state names the other one, and the place is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, Clamping,
    ::testing::Values(
        ClampCase{"FirstLaunchCentred", std::nullopt, {wide}, QRect(360, 140, 1200, 800)},
        ClampCase{"FirstLaunchOnASmallScreen", std::nullopt, {small}, QRect(0, 0, 1024, 768)},
        ClampCase{"SavedPlaceKept", at(QRect(100, 50, 900, 700)), {wide}, QRect(100, 50, 900, 700)},
        ClampCase{"SecondScreenKept", at(QRect(2000, 100, 800, 600), QStringLiteral("DP-2")), {wide, right},
                  QRect(2000, 100, 800, 600)},
        ClampCase{"SecondScreenGone", at(QRect(2000, 100, 800, 600), QStringLiteral("DP-2")), {wide},
                  QRect(1120, 100, 800, 600)},
        ClampCase{"ScreenShrank", at(QRect(600, 300, 1300, 760)), {small}, QRect(0, 8, 1024, 760)},
        ClampCase{"TitleAboveTheScreen", at(QRect(200, -500, 800, 600)), {wide}, QRect(200, 0, 800, 600)},
        ClampCase{"FarOffToTheLeft", at(QRect(-5000, 200, 800, 600)), {wide}, QRect(0, 200, 800, 600)},
        ClampCase{"NamedScreenButTitleElsewhere", at(QRect(2100, 10, 800, 600)), {wide, right},
                  QRect(2100, 10, 800, 600)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WindowStateFile, RoundTripWithPrivateMode)
{
    QTemporaryDir dir;
    // Neither folder exists yet, so writing has to create both; the mode of the inner one is
    // checked below.
    const QString path = dir.filePath(QStringLiteral("state/Quillmote/WindowState.json"));
    SceneWindowState library = at(QRect(10, 20, 1300, 900));
    library.maximized = true;
    library.libraryInspectorWidth = 312.5;
    // The result converts to true on failure, so false means that the file was written.
    ASSERT_FALSE(shell::writeWindowStates(path, {{QStringLiteral("library"), library}}));
    const auto states = shell::readWindowStates(path);
    ASSERT_EQ(states.size(), 1u);
    // Compares the whole state, so the maximized flag and the fractional inspector width must
    // survive as well.
    EXPECT_EQ(states.at(QStringLiteral("library")), library);

    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QStringLiteral("state/Quillmote"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(WindowStateFile, DamageGivesNoState)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("WindowState.json"));
    // In each case the only entry is unusable, so the whole result is empty. Unlike the inspector
    // width, a position must be a whole number; the huge width doesn't fit a 32-bit int.
    const std::vector<std::pair<const char *, QByteArray>> cases{
        {"not JSON", "{\"library\": {"},
        {"an array", "[]"},
        {"zero width", R"({"library":{"x":0,"y":0,"width":0,"height":800}})"},
        {"text for a number", R"({"library":{"x":"0","y":0,"width":1200,"height":800}})"},
        {"huge", R"({"library":{"x":0,"y":0,"width":99999999999,"height":800}})"},
        {"fractional", R"({"library":{"x":0.5,"y":0,"width":1200,"height":800}})"},
    };
    for (const auto &[name, contents] : cases) {
        QFile file(path);
        // Every case reuses the same path, so truncating keeps the rest of a longer earlier text
        // from staying behind.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        // Closing flushes the buffered bytes before the file is read back by its path.
        file.close();
        EXPECT_TRUE(shell::readWindowStates(path).empty()) << name;
    }
    // A missing file gives the same empty result as a damaged one.
    EXPECT_TRUE(shell::readWindowStates(dir.filePath(QStringLiteral("missing.json"))).empty());

    // A damaged inspector width alone falls back to 280.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"library":{"x":1,"y":2,"width":1200,"height":800,"libraryInspectorWidth":-4}})");
    file.close();
    // at() finds the entry, so the bad width did not cost the window its saved place.
    EXPECT_EQ(shell::readWindowStates(path).at(QStringLiteral("library")).libraryInspectorWidth, 280);
}

} // namespace
