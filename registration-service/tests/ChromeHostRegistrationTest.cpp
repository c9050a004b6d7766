/*
 * Runs a ChromeHostRegistration against a temporary folder tree and judges it by what is on disk
 * afterwards: modes, inodes, link counts and bytes. The fixture fills in the registration's fields
 * and writes a helper, but makes no browser folder, so a test that needs a manifest in place calls
 * install first. A parameterized suite then spoils an installed tree in one way per case and calls
 * both isCurrent and install on it. Expected bytes come from the registration's own manifest, so
 * these tests prove that the file agrees with it, not that the format is right.
 */
#include "registration-service/ChromeHostRegistration.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

using registration::ChromeHostRegistration;
using registration::RegistrationError;
using Failure = ChromeHostRegistration::Failure;

// Thirty-two letters from a to p, the form of a Chrome extension identifier. The same letters in
// upper case serve further down as an invalid one.
constexpr const char *kExtension = "kpgmlaihcbhdnoepfaahcgmkhmgjfbld";

std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// A failed ASSERT leaves only this helper, not the calling test. Writing to an existing path
// truncates that file and keeps its inode.
void writeFile(const std::string &path, const std::string &bytes, mode_t mode = 0600)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    // The umask cuts the mode given to open, and open ignores it for a file that already exists.
    // Only chmod gives exactly the mode asked for.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Gives an empty string for a file that cannot be opened, so a missing file and an empty one look
// alike here; exists() tells them apart.
std::string readFile(const std::string &path)
{
    QFile file(QFile::decodeName(path.c_str()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Describes a link itself, not its target. A missing path gives all zeros, which neither S_ISDIR
// nor S_ISREG accepts.
struct stat statusOf(const std::string &path)
{
    struct stat status{};
    ::lstat(path.c_str(), &status);
    return status;
}

// Uses lstat, so a link whose target is gone still counts as existing.
bool exists(const std::string &path)
{
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0;
}

// A helper executable and two browser folders under a temporary root (which
// lies under /tmp: a root-owned, sticky, world-writable folder on the way).
class ChromeHostRegistrationTest : public testing::Test
{
public:
    ChromeHostRegistrationTest()
    {
        const std::string root = local(m_directory.path());
        m_registration.extensionID = kExtension;
        m_registration.helperPath = root + "/QuillmoteNativeHost";
        // Mode 0755 makes the helper executable and leaves it writable by its owner alone.
        writeFile(m_registration.helperPath, "#!/bin/sh\n", 0755);
        // Not even the shared parent “config” exists yet, so a first install has three levels to
        // make: config, the browser's folder and NativeMessagingHosts.
        m_registration.browserDirectories = {root + "/config/google-chrome", root + "/config/chromium"};
        m_registration.user = ::getuid();
    }

    // Refers into the vector, where a push_back may move the strings. Call it again after adding a
    // folder instead of keeping the reference.
    const std::string &browser() const { return m_registration.browserDirectories.front(); }
    std::string hosts() const { return browser() + "/NativeMessagingHosts"; }
    std::string manifestPath() const { return hosts() + "/com.quillmote.capture.json"; }
    std::string expectedBytes() const { return m_registration.manifest(browser()).encode(); }

protected:

    // The error a call throws; fails the test when it throws none.
    RegistrationError errorOf(const std::function<void()> &call) const
    {
        // Only a RegistrationError is caught; an exception of another type passes through and
        // fails the test in the framework.
        try {
            call();
        } catch (const RegistrationError &error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        // ADD_FAILURE records the failure but does not return, so some error has to be handed
        // back.
        return RegistrationError("", -1, "");
    }

    testsupport::TemporaryDirectory m_directory;
    ChromeHostRegistration m_registration;
};

TEST_F(ChromeHostRegistrationTest, ACheckCreatesNothing)
{
    // Missing folders are an ordinary “not current”, not an error.
    EXPECT_FALSE(m_registration.isCurrent(browser()));
    EXPECT_FALSE(exists(local(m_directory.filePath(QStringLiteral("config")))));
}

TEST_F(ChromeHostRegistrationTest, InstallCreatesPrivateFoldersAndOneManifest)
{
    m_registration.install(browser());
    for (const std::string &folder : {local(m_directory.filePath(QStringLiteral("config"))), browser(), hosts()}) {
        const auto status = statusOf(folder);
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder;
        // The mask 07777 also covers the set-id and sticky bits, so a folder with one of those set
        // would fail too.
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
    const auto file = statusOf(manifestPath());
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    // A second link would make the next check refuse the manifest, as the SecondHardLink case
    // shows.
    EXPECT_EQ(file.st_nlink, 1u);
    EXPECT_EQ(readFile(manifestPath()), expectedBytes());
    EXPECT_TRUE(m_registration.isCurrent(browser()));
    // The other browser's folder is its own.
    EXPECT_FALSE(m_registration.isCurrent(m_registration.browserDirectories.back()));
    // The names of temporaries start with a dot, so without QDir::Hidden one left behind would go
    // unnoticed.
    EXPECT_EQ(QDir(QFile::decodeName(hosts().c_str())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("com.quillmote.capture.json")});
}

TEST_F(ChromeHostRegistrationTest, AManifestDifferingOnlyInItsDescriptionIsNotRewritten)
{
    // mkdir makes one level at a time, so the parents come first. Mode 0700 keeps the folders
    // acceptable to the check.
    ASSERT_EQ(::mkdir(local(m_directory.filePath(QStringLiteral("config"))).c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(browser().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(hosts().c_str(), 0700), 0);
    auto manifest = m_registration.manifest(browser());
    manifest.description = "An older description";
    writeFile(manifestPath(), manifest.encode());
    // A rewrite in the same second as the first write would leave the seconds equal. Setting the
    // time back to second 1000000000 makes it show.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, manifestPath().c_str(), past, 0), 0);
    const auto before = statusOf(manifestPath());

    EXPECT_TRUE(m_registration.isCurrent(browser()));
    m_registration.install(browser());
    const auto after = statusOf(manifestPath());
    // An unchanged inode rules out a new file renamed into place; the unchanged time below rules
    // out a write into the old one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(readFile(manifestPath()), manifest.encode());
}

TEST_F(ChromeHostRegistrationTest, StaleOrUndecodableManifestsAreReplaced)
{
    ASSERT_NO_THROW(m_registration.install(browser()));
    auto stale = m_registration.manifest(browser());
    stale.path = "/somewhere/else";
    // The cases are text that is not JSON, a valid manifest with another helper path, and 65536
    // spaces. The last is exactly at the size limit, so it is read and replaced; one byte more is
    // refused in ManifestOverTheSizeLimit.
    for (const std::string &bytes : {std::string("not json"), stale.encode(), std::string(65536, ' ')}) {
        writeFile(manifestPath(), bytes);
        EXPECT_FALSE(m_registration.isCurrent(browser()));
        m_registration.install(browser());
        EXPECT_EQ(readFile(manifestPath()), expectedBytes());
    }
}

TEST_F(ChromeHostRegistrationTest, TemporariesOfAKilledInstallationAreRemovedWhenSafe)
{
    m_registration.install(browser());
    // Puts the manifest out of date, so that the second install has to write.
    writeFile(manifestPath(), "stale");
    // A temporary's name is the prefix, an identifier in UUID form and “.json”. The file “notes”
    // below has the same prefix and ending but no such identifier between them.
    const std::string leftOver = hosts() + "/.quillmote-6F9619FF-8B86-D011-B42D-00C04FC964FF.json";
    const std::string linked = hosts() + "/.quillmote-0F9619FF-8B86-D011-B42D-00C04FC964FF.json";
    const std::string outside = local(m_directory.filePath(QStringLiteral("outside")));
    const std::string other = hosts() + "/.quillmote-notes.json";
    writeFile(leftOver, "{");
    writeFile(outside, "keep");
    // Both names now share one inode with a link count of 2, which is what keeps the linked one
    // from being removed.
    ASSERT_EQ(::link(outside.c_str(), linked.c_str()), 0);
    writeFile(other, "keep");

    m_registration.install(browser());
    EXPECT_FALSE(exists(leftOver));
    EXPECT_TRUE(exists(linked)) << "a file with a second link is not ours to remove";
    EXPECT_TRUE(exists(other)) << "only names of our temporaries are removed";
    EXPECT_EQ(readFile(outside), "keep");
}

// Something unsafe on disk, by case: both check and install refuse with the
// given error and leave the manifest as it was.
struct RefusalCase
{
    const char *name;
    // Runs after a manifest has been installed and made stale. A failed ASSERT inside it ends only
    // the preparation, not the test.
    std::function<void(const ChromeHostRegistrationTest &, const std::string &root)> prepare;
    const char *domain;
    int code;
};

// Lets GoogleTest print a case by its name. It is found through the argument's namespace, so it
// has to stay in the same one as the type.
void PrintTo(const RefusalCase &value, std::ostream *out)
{
    *out << value.name;
}

class Refusals : public ChromeHostRegistrationTest, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(Refusals, LeaveEverythingUnchanged)
{
    m_registration.install(browser());
    // With a current manifest, install would have nothing to write and an unchanged file would
    // prove nothing. A stale one would be replaced if the refusal failed.
    writeFile(manifestPath(), "stale");
    GetParam().prepare(*this, local(m_directory.path()));
    // Taken after the preparation, so it describes the spoiled state. For SymlinkedManifest this
    // is the link's own inode.
    const auto before = statusOf(manifestPath());
    const std::string bytes = readFile(manifestPath());

    // The check goes first, and install then meets the same spoiled tree.
    for (const bool install : {false, true}) {
        const RegistrationError error = errorOf([&] {
            if (install)
                m_registration.install(browser());
            else
                m_registration.isCurrent(browser());
        });
        EXPECT_EQ(error.domain(), GetParam().domain) << error.what();
        EXPECT_EQ(error.code(), GetParam().code) << error.what();
        EXPECT_TRUE(error.path()) << "the error names the folder or file";
    }
    const auto after = statusOf(manifestPath());
    EXPECT_EQ(after.st_ino, before.st_ino);
    // For ManifestIsAFolder both reads give an empty string, so there the inode carries the proof.
    EXPECT_EQ(readFile(manifestPath()), bytes);
}

const char *const kFailureDomain = ChromeHostRegistration::failureDomain;
const int kUnsafe = static_cast<int>(Failure::unsafeFile);

// The two link cases expect the system's error code, the others the registration's own unsafeFile.
// Modes 0620 and 0770 add only group access to the private 0600 and 0700, and 65537 bytes is one
// over the limit. The names become parts of test names, so they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(
        RefusalCase{"SymlinkedManifest",
                    [](const ChromeHostRegistrationTest &t, const std::string &root) {
                        writeFile(root + "/elsewhere.json", "stale");
                        ::unlink(t.manifestPath().c_str());
                        // The target is an ordinary private file with the same text, so the link
                        // is the only thing to object to. ELOOP is what Linux reports when a link
                        // is opened with O_NOFOLLOW.
                        ASSERT_EQ(::symlink((root + "/elsewhere.json").c_str(), t.manifestPath().c_str()), 0);
                    },
                    registration::posixDomain, ELOOP},
        RefusalCase{"SymlinkedBrowserFolder",
                    [](const ChromeHostRegistrationTest &t, const std::string &root) {
                        ASSERT_EQ(::rename(t.browser().c_str(), (root + "/real").c_str()), 0);
                        // The real folder keeps its contents and mode under another name. Linux
                        // reports ENOTDIR when a link is opened with both O_DIRECTORY and
                        // O_NOFOLLOW.
                        ASSERT_EQ(::symlink((root + "/real").c_str(), t.browser().c_str()), 0);
                    },
                    registration::posixDomain, ENOTDIR},
        RefusalCase{"SecondHardLink",
                    [](const ChromeHostRegistrationTest &t, const std::string &root) {
                        // The second name lies outside the hosts folder, so only the link count of
                        // 2 gives it away.
                        ASSERT_EQ(::link(t.manifestPath().c_str(), (root + "/second").c_str()), 0);
                    },
                    kFailureDomain, kUnsafe},
        RefusalCase{"GroupWritableManifest",
                    [](const ChromeHostRegistrationTest &t, const std::string &) { ASSERT_EQ(::chmod(t.manifestPath().c_str(), 0620), 0); },
                    kFailureDomain, kUnsafe},
        RefusalCase{"GroupWritableHostsFolder",
                    [](const ChromeHostRegistrationTest &t, const std::string &) { ASSERT_EQ(::chmod(t.hosts().c_str(), 0770), 0); },
                    kFailureDomain, kUnsafe},
        RefusalCase{"OthersWritableFolderOnTheWay",
                    [](const ChromeHostRegistrationTest &, const std::string &root) {
                        // World-writable without the sticky bit; mode 01777 on a root-owned folder
                        // is accepted in a later test.
                        ASSERT_EQ(::chmod((root + "/config").c_str(), 0777), 0);
                    },
                    kFailureDomain, kUnsafe},
        RefusalCase{"ManifestOverTheSizeLimit",
                    [](const ChromeHostRegistrationTest &t, const std::string &) { writeFile(t.manifestPath(), std::string(65537, ' ')); },
                    kFailureDomain, kUnsafe},
        RefusalCase{"ManifestIsAFolder",
                    [](const ChromeHostRegistrationTest &t, const std::string &) {
                        ::unlink(t.manifestPath().c_str());
                        // Mode 0700 would suit a folder, so it is the item's type that is refused.
                        ASSERT_EQ(::mkdir(t.manifestPath().c_str(), 0700), 0);
                    },
                    kFailureDomain, kUnsafe}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChromeHostRegistrationTest, ItemsOfAnotherUserAreRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    m_registration.install(browser());
    // The test runs as root here, so any owner other than 0 is another user.
    ASSERT_EQ(::chown(manifestPath().c_str(), 65534, 65534), 0);
    EXPECT_EQ(errorOf([&] { m_registration.install(browser()); }).code(), kUnsafe);
    // Giving the manifest back to root leaves the config folder as the only item with a wrong
    // owner for the second half.
    ASSERT_EQ(::chown(manifestPath().c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(local(m_directory.filePath(QStringLiteral("config"))).c_str(), 65534, 65534), 0);
    EXPECT_EQ(errorOf([&] { m_registration.isCurrent(browser()); }).code(), kUnsafe);
}

TEST_F(ChromeHostRegistrationTest, ARootOwnedStickyWorldWritableFolderOnTheWayIsAccepted)
{
    // /tmp is one; a folder like it inside the test root is another.
    const std::string shared = local(m_directory.filePath(QStringLiteral("shared")));
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // The umask would take bits from mkdir's mode, so chmod sets the sticky and write bits.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    if (statusOf(shared).st_uid != 0)
        GTEST_SKIP() << "needs a root-owned folder";
    const std::string folder = shared + "/google-chrome";
    // install refuses a folder that is not in this list, so the new one has to be added first.
    m_registration.browserDirectories.push_back(folder);
    m_registration.install(folder);
    EXPECT_TRUE(m_registration.isCurrent(folder));
}

TEST_F(ChromeHostRegistrationTest, OnlyTheRegisteredFoldersAreWalked)
{
    const std::string root = local(m_directory.path());
    const std::string unknown = root + "/config/other";
    // Leads to the registered chromium folder, but is refused because paths are not shortened
    // before they are judged.
    const std::string dotted = root + "/config/../config/chromium";
    const std::string relative = "config/chromium";
    // With these two in the list, their form is the only reason left to refuse them, while
    // “unknown” is refused for not being listed.
    m_registration.browserDirectories.push_back(dotted);
    m_registration.browserDirectories.push_back(relative);
    for (const std::string &folder : {unknown, dotted, relative}) {
        const RegistrationError error = errorOf([&] { m_registration.install(folder); });
        EXPECT_EQ(error.domain(), kFailureDomain) << folder;
        EXPECT_EQ(error.code(), static_cast<int>(Failure::wrongFolder)) << folder;
    }
    // The refusals come before the first folder is made.
    EXPECT_FALSE(exists(root + "/config"));
}

TEST_F(ChromeHostRegistrationTest, ABadConfigurationOrMissingHelperIsRefusedBeforeAnyFolderIsMade)
{
    // Each half spoils its own copy, so the two faults do not mix. browser() still fits, since the
    // copies list the same folders.
    ChromeHostRegistration wrongID = m_registration;
    wrongID.extensionID = "KPGMLAIHCBHDNOEPFAAHCGMKHMGJFBLD";
    EXPECT_EQ(errorOf([&] { wrongID.install(browser()); }).code(), static_cast<int>(Failure::invalidConfiguration));
    ChromeHostRegistration noHelper = m_registration;
    noHelper.helperPath += ".missing";
    EXPECT_EQ(errorOf([&] { noHelper.install(browser()); }).code(), static_cast<int>(Failure::missingHelper));
    EXPECT_FALSE(exists(local(m_directory.filePath(QStringLiteral("config")))));
}

TEST(FileError, NamesTheActionThePathAndTheSystemsReason)
{
    // The action follows “could not”, so it starts with a lower-case verb. ENOENT supplies both
    // the system's text and the 2 in brackets.
    const RegistrationError error = registration::fileError("open the setup folder", "/a/b", ENOENT);
    EXPECT_EQ(error.message(),
              "Quillmote could not open the setup folder at “/a/b”. the system reported: No such file or directory (2).");
    EXPECT_EQ(error.domain(), registration::posixDomain);
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.path(), "/a/b");
}

} // namespace
