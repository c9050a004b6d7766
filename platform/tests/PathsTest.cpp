/*
 * Checks how the platform::Paths functions pick directories from environment variables. A test
 * first sets the variables it depends on through ScopedVariable objects, then calls the functions
 * and compares the paths, and the destructors put the environment back. The environment belongs to
 * the whole process, so these tests must not run in parallel threads of one process.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears an environment variable for the life of the object.
class ScopedVariable
{
public:
    // Keeps the name pointer without copying it, so the name must outlive the object; the tests
    // pass string literals. A null value clears the variable, while "" sets it to an empty string.
    ScopedVariable(const char *name, const char *value) : m_name(name)
    {
        // The old value is copied into a string because the pointer from getenv may become invalid
        // once setenv runs.
        if (const char *old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        // An empty optional means the variable was unset before, which is not the same as set but
        // empty.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<std::string> m_old;
};

using platform::Paths::applicationSupportDirectory;
using platform::Paths::cachesDirectory;
using platform::Paths::configDirectory;

TEST(Paths, HonoursAbsoluteXdgVariables)
{
    ScopedVariable data("XDG_DATA_HOME", "/srv/data");
    ScopedVariable cache("XDG_CACHE_HOME", "/srv/cache");
    ScopedVariable config("XDG_CONFIG_HOME", "/srv/config");
    ScopedVariable state("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(platform::Paths::stateDirectory(), QStringLiteral("/srv/state"));
    EXPECT_EQ(applicationSupportDirectory(), QStringLiteral("/srv/data"));
    EXPECT_EQ(cachesDirectory(), QStringLiteral("/srv/cache"));
    EXPECT_EQ(configDirectory(), QStringLiteral("/srv/config"));
}

TEST(Paths, FallsBackToHomeWhenUnsetEmptyOrRelative)
{
    ScopedVariable home("HOME", "/home/tester");
    // The four variables cover the rejected forms: unset, empty, relative with a slash, and
    // relative as a bare word.
    ScopedVariable data("XDG_DATA_HOME", nullptr);
    ScopedVariable cache("XDG_CACHE_HOME", "");
    ScopedVariable config("XDG_CONFIG_HOME", "relative/config");
    ScopedVariable state("XDG_STATE_HOME", "state");
    EXPECT_EQ(platform::Paths::stateDirectory(), QStringLiteral("/home/tester/.local/state"));
    EXPECT_EQ(applicationSupportDirectory(), QStringLiteral("/home/tester/.local/share"));
    EXPECT_EQ(cachesDirectory(), QStringLiteral("/home/tester/.cache"));
    EXPECT_EQ(configDirectory(), QStringLiteral("/home/tester/.config"));
}

TEST(Paths, FolderPickerOpensInPicturesElseHome)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString home = directory.path();
    ScopedVariable homeVariable("HOME", home.toLocal8Bit().constData());
    // Cleared so that the lookup of user-dirs.dirs goes to .config under the temporary home, where
    // the file is written below.
    ScopedVariable config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(platform::Paths::folderPickerDirectory(), home) << "no Pictures folder";
    ASSERT_TRUE(QDir(home).mkdir(QStringLiteral("Pictures")));
    EXPECT_EQ(platform::Paths::folderPickerDirectory(), home + QStringLiteral("/Pictures"));
    // A Pictures folder named by xdg-user-dirs.
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral(".config")));
    ASSERT_TRUE(QDir(home).mkdir(QStringLiteral("Bilder")));
    QFile dirs(home + QStringLiteral("/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // $HOME is written literally and must be expanded by the lookup. The Pictures folder still
    // exists here, so the result shows that the configured folder wins over it.
    dirs.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    dirs.close();
    EXPECT_EQ(platform::Paths::folderPickerDirectory(), home + QStringLiteral("/Bilder"));
}

TEST(Paths, GroupContainerNeedsARuntimeDirectoryAndAPlainName)
{
    {
        ScopedVariable runtime("XDG_RUNTIME_DIR", "/run/user/1000");
        EXPECT_EQ(platform::Paths::groupContainerDirectory(QStringLiteral("TEAM.com.quillmote")),
                  QStringLiteral("/run/user/1000/TEAM.com.quillmote"));
        // Joined to the runtime directory, such names would give the directory itself, its parent
        // or a deeper path, so none may yield a result.
        for (const char *bad : {"", ".", "..", "a/b", "/abs"})
            EXPECT_EQ(platform::Paths::groupContainerDirectory(QString::fromLatin1(bad)), std::nullopt) << bad;
    }
    // The scope above has put back the value from the test's own session, which may be set, so it
    // has to be cleared explicitly.
    ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(platform::Paths::groupContainerDirectory(QStringLiteral("TEAM.com.quillmote")), std::nullopt);
}

} // namespace
