/*
 * Checks how a process or a file is matched to a code requirement, a text that names an identifier
 * and a team. The identifier leads to an executable path in the bundle; verifyPeer compares the
 * program at the other end of a socket with that file, and verifyStatic examines the file itself.
 * The test process plays the peer on its own socket pair, and links in temporary bundles decide
 * whether it counts as the expected program. Requirement texts are compiled through a cache that
 * the caller passes in. The failing cases mostly start from a setup that passes and change one
 * thing.
 */
#include "platform/CodeIdentity.h"

#include "platform/Bundle.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

using platform::Bundle;
using platform::CodeRequirement;
using platform::RequirementCache;
namespace CodeIdentity = platform::CodeIdentity;

const std::string kApplication = CodeRequirement{"com.quillmote.ui-preview", "QMTDEVTEAM"}.text();

// A bundle in a temporary folder whose main executable "Quillmote" is a
// symbolic link to the given file. The peers below are this test process
// itself (through a socket pair), so linking to /proc/self/exe makes it the
// bundle's executable.
class TestBundle
{
public:
    // An empty target leaves the bundle without a main executable. The folders and Info.json have
    // to be in place before Bundle::at at the end, which gives nothing for a folder that does not
    // exist.
    explicit TestBundle(const QString &executableTarget)
    {
        const QString contents = m_directory.filePath(QStringLiteral("Quillmote.app/Contents"));
        QDir().mkpath(contents + QStringLiteral("/MacOS"));
        QFile info(contents + QStringLiteral("/Info.json"));
        info.open(QIODevice::WriteOnly);
        info.write(R"({"CFBundleIdentifier":"com.quillmote.ui-preview","CFBundleExecutable":"Quillmote"})");
        // Closing writes out the buffered contents, so the file is complete before the bundle is
        // opened.
        info.close();
        if (!executableTarget.isEmpty())
            QFile::link(executableTarget, contents + QStringLiteral("/MacOS/Quillmote"));
        m_bundle = Bundle::at(m_directory.filePath(QStringLiteral("Quillmote.app")));
    }
    // Dereferences without a check and relies on the constructor having found the bundle. The
    // reference is valid as long as this object lives.
    const Bundle &bundle() const { return *m_bundle; }

    // Links `target` as a helper executable beside the main one.
    void linkExecutable(const QString &target, const QString &name) const
    {
        QFile::link(target, m_bundle->executablePath(name));
    }

    // The Safari extension's plug-in bundle, its executable a link to `target`
    // (none when empty).
    Bundle addSafariPlugIn(const QString &target) const
    {
        const QString appex = m_bundle->plugInPath(QStringLiteral("QuillmoteSafariExtension.appex"));
        QDir().mkpath(appex + QStringLiteral("/Contents/MacOS"));
        QFile info(appex + QStringLiteral("/Contents/Info.json"));
        info.open(QIODevice::WriteOnly);
        info.write(R"({"CFBundleIdentifier":"com.quillmote.ui-preview.SafariExtension",)"
                   R"("CFBundleExecutable":"QuillmoteSafariExtension"})");
        info.close();
        if (!target.isEmpty())
            QFile::link(target, appex + QStringLiteral("/Contents/MacOS/QuillmoteSafariExtension"));
        // Opened after the files are written and returned by value. Its paths still lie in this
        // object's temporary folder, so the TestBundle has to outlive the use of the result.
        return *Bundle::at(appex);
    }

private:
    testsupport::TemporaryDirectory m_directory;
    std::optional<Bundle> m_bundle;
};

// Resolves the link, so that bundles point at the test binary's real path. The name /proc/self/exe
// itself stands for a different file in each process that opens it.
QString ownExecutable()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// Owns two connected sockets and closes both at the end, so it must not be copied: the copy would
// close the same descriptors again. Both ends belong to this process, so the peer seen from either
// end is the test itself.
struct Pair
{
    int fds[2] = {-1, -1};
    Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
    ~Pair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(CodeIdentity, PeerRunningTheBundleExecutablePasses)
{
    const TestBundle test(ownExecutable());
    Pair pair;
    RequirementCache cache;
    EXPECT_TRUE(CodeIdentity::verifyPeer(pair.fds[0], kApplication, test.bundle(), ::getuid(), cache));
}

// The first calls differ from the passing case in a single argument, be it the bundle, the user or
// the requirement, so that argument has to be the cause of the refusal. The descriptor cases
// follow. They share one cache, so an earlier answer must not carry over to a later call.
TEST(CodeIdentity, FailsClosed)
{
    const TestBundle right(ownExecutable());
    const TestBundle other(QStringLiteral("/bin/sh"));
    const TestBundle missing{QString()};
    Pair pair;
    RequirementCache cache;
    const int fd = pair.fds[0];
    EXPECT_FALSE(CodeIdentity::verifyPeer(fd, kApplication, other.bundle(), ::getuid(), cache)) << "other executable";
    EXPECT_FALSE(CodeIdentity::verifyPeer(fd, kApplication, missing.bundle(), ::getuid(), cache)) << "no executable";
    EXPECT_FALSE(CodeIdentity::verifyPeer(fd, kApplication, right.bundle(), ::getuid() + 1, cache)) << "other user";
    // This identifier is known, as HelperExecutablesByIdentifier shows, but it belongs to
    // QuillmoteNativeHost, which this bundle does not contain. The next one belongs to no
    // executable at all.
    const std::string helper = CodeRequirement{"com.quillmote.native-host", "QMTDEVTEAM"}.text();
    EXPECT_FALSE(CodeIdentity::verifyPeer(fd, helper, right.bundle(), ::getuid(), cache)) << "other identifier";
    const std::string unknown = CodeRequirement{"com.example.other", "QMTDEVTEAM"}.text();
    EXPECT_FALSE(CodeIdentity::verifyPeer(fd, unknown, right.bundle(), ::getuid(), cache)) << "unknown identifier";
    EXPECT_FALSE(CodeIdentity::verifyPeer(fd, "anything", right.bundle(), ::getuid(), cache)) << "bad requirement";

    // A pipe is a valid, open descriptor but no socket, so it has no peer credentials to check.
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    EXPECT_FALSE(CodeIdentity::verifyPeer(pipeFds[0], kApplication, right.bundle(), ::getuid(), cache)) << "pipe";
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_FALSE(CodeIdentity::verifyPeer(-1, kApplication, right.bundle(), ::getuid(), cache)) << "no descriptor";
}

TEST(CodeIdentity, HelperExecutablesByIdentifier)
{
    const TestBundle test(ownExecutable());
    const QString macos = test.bundle().executablesDirectory();
    EXPECT_FALSE(CodeIdentity::executablePath(test.bundle(), "com.quillmote.ui-preview.SafariExtension"))
        << "a bundle without the extension's plug-in";
    // The plug-in gets no executable, and the native host's file is not created either. The paths
    // below are still returned, because executablePath names the place where a program belongs
    // without needing it to exist.
    const Bundle plugIn = test.addSafariPlugIn(QString());
    const QString extension = plugIn.executablesDirectory() + QStringLiteral("/QuillmoteSafariExtension");
    EXPECT_EQ(extension, test.bundle().bundlePath()
                             + QStringLiteral("/Contents/PlugIns/QuillmoteSafariExtension.appex/Contents/MacOS/"
                                              "QuillmoteSafariExtension"));

    // The same answers from the application and from inside its plug-in.
    for (const Bundle *from : {&test.bundle(), &plugIn}) {
        // Adds the bundle's path to failure messages, which otherwise would not say which round of
        // the loop failed.
        SCOPED_TRACE(from->bundlePath().toStdString());
        EXPECT_EQ(CodeIdentity::executablePath(*from, "com.quillmote.ui-preview"), macos + QStringLiteral("/Quillmote"));
        EXPECT_EQ(CodeIdentity::executablePath(*from, "com.quillmote.native-host"),
                  macos + QStringLiteral("/QuillmoteNativeHost"));
        EXPECT_EQ(CodeIdentity::executablePath(*from, "com.quillmote.ui-preview.SafariExtension"), extension);
        // An empty text and a relative path are not identifiers, so neither can be used to build a
        // path of the caller's choice.
        EXPECT_FALSE(CodeIdentity::executablePath(*from, ""));
        EXPECT_FALSE(CodeIdentity::executablePath(*from, "../Quillmote"));
    }
}

TEST(CodeIdentity, TheExtensionPeerMustRunThePlugInsExecutable)
{
    const std::string extension = CodeRequirement{"com.quillmote.ui-preview.SafariExtension", "QMTDEVTEAM"}.text();
    Pair pair;
    RequirementCache cache;
    const int fd = pair.fds[0];

    // This process in the plug-in: the application accepts it, and from
    // inside the plug-in the application is checked against its own bundle.
    const TestBundle installed(ownExecutable());
    // The plug-in's executable is this process as well, so both directions can be checked over one
    // socket: the extension seen from the application, and the application seen from inside the
    // plug-in.
    const Bundle plugIn = installed.addSafariPlugIn(ownExecutable());
    EXPECT_TRUE(CodeIdentity::verifyPeer(fd, extension, installed.bundle(), ::getuid(), cache));
    EXPECT_TRUE(CodeIdentity::verifyPeer(fd, kApplication, plugIn, ::getuid(), cache));

    // This process as a helper beside the application's executable, where
    // the extension no longer lives: refused, with or without a plug-in.
    const TestBundle misplaced(QStringLiteral("/bin/sh"));
    misplaced.linkExecutable(ownExecutable(), QStringLiteral("QuillmoteSafariExtension"));
    EXPECT_FALSE(CodeIdentity::verifyPeer(fd, extension, misplaced.bundle(), ::getuid(), cache));
    // Now the plug-in exists but runs /bin/sh. The link beside the main executable still points at
    // this process and must not be used in its place.
    const Bundle otherPlugIn = misplaced.addSafariPlugIn(QStringLiteral("/bin/sh"));
    EXPECT_FALSE(CodeIdentity::verifyPeer(fd, extension, misplaced.bundle(), ::getuid(), cache));
    EXPECT_FALSE(CodeIdentity::verifyPeer(fd, kApplication, otherPlugIn, ::getuid(), cache))
        << "the application's executable is another program";
}

TEST(CodeRequirement, CompilesOnlyItsOwnForm)
{
    EXPECT_EQ(CodeRequirement::compile(R"(identifier "com.quillmote.native-host" and team "QMTDEVTEAM")"),
              (CodeRequirement{"com.quillmote.native-host", "QMTDEVTEAM"}));
    // In order: a team of nine characters instead of ten, lower-case letters, a dot in the team,
    // an empty identifier, a space in the identifier, a missing closing quote, further text after
    // a complete requirement, and an empty text. The form is matched from beginning to end, so
    // extra conditions are refused and not ignored.
    for (const char *text : {R"(identifier "a" and team "QMTDEVTEA")", R"(identifier "a" and team "qmtdevteam")",
                             R"(identifier "a" and team "QMT.EVTEAM")", R"(identifier "" and team "QMTDEVTEAM")",
                             R"(identifier "a b" and team "QMTDEVTEAM")", R"(identifier "a" and team "QMTDEVTEAM)",
                             R"(identifier "a" and team "QMTDEVTEAM" or true)", ""})
        EXPECT_FALSE(CodeRequirement::compile(text)) << text;
}

// Nine different texts are looked up and each compiles, while the size stops at the capacity. A
// full cache therefore limits what is kept and not what can be checked.
TEST(RequirementCache, HoldsAtMostEightAndStillCompilesTheNinth)
{
    RequirementCache cache;
    for (int i = 0; i < 9; ++i) {
        const std::string text = CodeRequirement{"com.example.id" + std::to_string(i), "QMTDEVTEAM"}.text();
        const auto compiled = cache.lookup(text);
        ASSERT_TRUE(compiled);
        EXPECT_EQ(compiled->identifier, "com.example.id" + std::to_string(i));
    }
    EXPECT_EQ(cache.size(), RequirementCache::capacity);
    // A text that does not compile gives nothing and leaves the size as it was.
    EXPECT_FALSE(cache.lookup("not a requirement"));
    EXPECT_EQ(cache.size(), RequirementCache::capacity);

    const TestBundle test(ownExecutable());
    Pair pair;
    // The application's requirement is not among the nine texts above, so this check has to
    // compile it while the cache is already full.
    EXPECT_TRUE(CodeIdentity::verifyPeer(pair.fds[0], kApplication, test.bundle(), ::getuid(), cache));
}

// The process holds both ends, so the peer's process and user numbers are its own. An invalid
// descriptor gives no credentials at all.
TEST(PeerCredentials, ReportsThisProcessForASocketPair)
{
    Pair pair;
    const auto credentials = platform::peerCredentials(pair.fds[1]);
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->pid, ::getpid());
    EXPECT_EQ(credentials->uid, ::getuid());
    EXPECT_FALSE(platform::peerCredentials(-1));
}

// The registration service's executable as it lies in a bundle, by case.
struct StaticCase
{
    const char *name;
    // Receives the path of an executable that would pass and changes it into the case to be
    // tested.
    std::function<void(const QString &path)> prepare;
    bool passes;
};

// GoogleTest finds this overload through the namespace of StaticCase and prints the name in its
// messages; without it a failing case would be shown as raw bytes.
void PrintTo(const StaticCase &value, std::ostream *out)
{
    *out << value.name;
}

// Has no setup of its own; it ties the parameter type to TEST_P and to the list of cases below.
class VerifyStatic : public testing::TestWithParam<StaticCase>
{
};

// Writes a file that passes, lets the case alter it, and then checks the result. The
// PlainExecutable case alters nothing, which shows that the starting point is accepted and the
// change alone decides the others.
TEST_P(VerifyStatic, AcceptsOnlyAPlainExecutableOfTheUserOrRoot)
{
    const TestBundle test(ownExecutable());
    const QString path = test.bundle().executablePath(QStringLiteral("Tallowmere"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    // A newly created file has no execute permission, and chmod sets the exact mode whatever the
    // umask is. This has to come before prepare, which may set another mode or replace the file.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    GetParam().prepare(path);

    // The identifier leads verifyStatic to the file written above. No socket or running process
    // takes part; the file's kind, mode and owner are what the cases vary.
    const std::string requirement = CodeRequirement{"com.quillmote.chrome-registration", "QMTDEVTEAM"}.text();
    RequirementCache cache;
    EXPECT_EQ(CodeIdentity::verifyStatic(requirement, test.bundle(), ::getuid(), cache), GetParam().passes);
}

// ASSERT needs a function that returns void, and a failure here ends just this helper. The modes
// used below differ from 0755 by one permission: 0644 drops execute, 0775 adds writing for the
// group, and 0757 adds it for others.
void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyStatic,
    testing::Values(
        StaticCase{"PlainExecutable", [](const QString &) {}, true},
        StaticCase{"Missing", [](const QString &path) { QFile::remove(path); }, false},
        StaticCase{"SymbolicLink",
                   [](const QString &path) {
                       // The link leads to the same good file under a new name, so the refusal is
                       // about the link and not about what it points to.
                       QFile::rename(path, path + QStringLiteral(".real"));
                       QFile::link(path + QStringLiteral(".real"), path);
                   },
                   false},
        StaticCase{"Folder",
                   [](const QString &path) {
                       // Folders normally carry execute permission too, so looking at the mode
                       // bits alone would not tell this case from a program.
                       QFile::remove(path);
                       QDir().mkpath(path);
                   },
                   false},
        StaticCase{"NotExecutable", [](const QString &path) { setMode(path, 0644); }, false},
        StaticCase{"GroupWritable", [](const QString &path) { setMode(path, 0775); }, false},
        StaticCase{"OthersWritable", [](const QString &path) { setMode(path, 0757); }, false},
        StaticCase{"OwnedByAnotherUser",
                   [](const QString &path) {
                       // Only root can give a file away; for others the file
                       // stays theirs and the case passes trivially.
                       if (::getuid() == 0) {
                           ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
                       }
                   },
                   ::getuid() != 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The first requirement is well formed but its identifier has no executable in the bundle. The
// second names the right identifier but lacks the team, so it does not compile.
TEST(VerifyStatic, UnknownIdentifiersAndBadRequirementsFail)
{
    const TestBundle test(ownExecutable());
    RequirementCache cache;
    EXPECT_FALSE(CodeIdentity::verifyStatic(CodeRequirement{"com.example.other", "QMTDEVTEAM"}.text(), test.bundle(),
                                            ::getuid(), cache));
    EXPECT_FALSE(CodeIdentity::verifyStatic("identifier \"com.quillmote.chrome-registration\"", test.bundle(),
                                            ::getuid(), cache));
}

} // namespace
