/*
 * Runs BundleInstaller on real folders: archives packed by a Python script, by tar or by
 * libarchive are staged beside an installed build 41 and swapped in as build 42. The fixture lays
 * out build 41 anew before each test, and the tests compare manifests of whole trees to prove that
 * refused or interrupted work left the bundle alone. A second BundleInstaller often plays the next
 * start of the application, which clears leftovers and takes the marker. The kill tests do their
 * work in a forked child, which writes one byte to a pipe at the chosen point and is then ended
 * with SIGKILL.
 */
#include "app/updates/updater/BundleInstaller.h"

#include "app/shell/launch/Relaunch.h"
#include "platform/Bundle.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestEnvironment.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace updater {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr char identifier[] = "com.quillmote.installer-test";

// One tar entry as bundle_archive.py writes it.
struct Entry
{
    // The defaults let a row stop after its last interesting value: {"../x", "file", "x"} is a
    // regular file with mode 644 and no link target.
    Entry(std::string name, std::string type = "file", std::string data = {}, std::string mode = "644",
          std::string link = {})
        : name(std::move(name)), type(std::move(type)), data(std::move(data)), mode(std::move(mode)),
          link(std::move(link))
    {
    }
    std::string name;
    std::string type;
    std::string data;
    // Octal digits as text; the tar test below parses them in base 8.
    std::string mode;
    // The target of a symbolic or hard link, empty for other types.
    std::string link;
};
using Entries = std::vector<Entry>;

// With a location the text describes an installed copy, without one a copy from a build tree,
// which checkInstallable() refuses to update.
std::string infoText(int build, const std::string &id = identifier,
                     const std::optional<std::string> &location = std::nullopt)
{
    Json info = {{"CFBundleIdentifier", id}, {"CFBundleVersion", std::to_string(build)},
                 {"CFBundleExecutable", "Quillmote"}};
    // The key is left out altogether, not written empty, when there is no location.
    if (location)
        info["QuillmoteInstalledLocation"] = *location;
    return info.dump();
}

// A small bundle as a build tree packs it: no installed location.
Entries bundleEntries(int build, const std::string &id = identifier)
{
    // Several modes differ from those expectNewBundle() wants, so the installer has to normalize
    // them: the folders with 777 and 700 become 755, the program with 775 becomes 755 and
    // notes.txt with 666 becomes 644. run.sh loses its exec bit because it lies outside a MacOS
    // folder. The order matters too: refusals() picks Info.json, the program and notes.txt by the
    // indexes 2, 4 and 7.
    return {
        {"Quillmote.app/", "dir", "", "755"},
        {"Quillmote.app/Contents/", "dir", "", "777"},
        {"Quillmote.app/Contents/Info.json", "file", infoText(build, id), "644"},
        {"Quillmote.app/Contents/MacOS/", "dir", "", "700"},
        {"Quillmote.app/Contents/MacOS/Quillmote", "file", "#!/bin/sh\necho " + std::to_string(build) + "\n", "775"},
        {"Quillmote.app/Contents/MacOS/QuillmoteApplication.so", "file", "module " + std::to_string(build), "755"},
        // No entry for its folder: made on the way.
        {"Quillmote.app/Contents/MacOS/plugins/helper", "file", "helper", "700"},
        {"Quillmote.app/Contents/Resources/notes.txt", "file", "notes " + std::to_string(build), "666"},
        {"Quillmote.app/Contents/Resources/run.sh", "file", "#!/bin/sh\n", "755"},
        // A plug-in's program keeps its exec bit; its data does not.
        {"Quillmote.app/Contents/PlugIns/Extension.appex/Contents/MacOS/Extension", "file", "extension", "755"},
        {"Quillmote.app/Contents/PlugIns/Extension.appex/Contents/Info.json", "file", "{}", "755"},
    };
}

// Every path below `root`: kind, mode and contents.
std::map<std::string, std::string> manifest(const QString &root)
{
    // Sorted by path, so two equal trees compare equal whatever order the file system lists them
    // in.
    std::map<std::string, std::string> result;
    const fs::path base = root.toStdString();
    // The root itself is not among the results; a test that cares about its mode has to look at it
    // separately. A folder that cannot be read makes the iterator throw.
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        struct stat status {};
        // lstat() looks at a link itself, so a symbolic link is not mistaken for the file it
        // points to.
        EXPECT_EQ(::lstat(it->path().c_str(), &status), 0);
        std::ostringstream line;
        // The mask keeps the set-user, set-group and sticky bits besides the permissions. A
        // finished line reads "644 file notes 42" or "755 dir".
        line << std::oct << (status.st_mode & 07777) << ' ';
        if (S_ISDIR(status.st_mode)) {
            line << "dir";
        } else if (S_ISREG(status.st_mode)) {
            std::ifstream file(it->path(), std::ios::binary);
            line << "file " << std::string(std::istreambuf_iterator<char>(file), {});
        } else {
            // Links, pipes and devices are told apart from files and folders but not from one
            // another, and a link's target is not recorded.
            line << "other";
        }
        result[fs::relative(it->path(), base).string()] = line.str();
    }
    return result;
}

// Makes missing parent folders with whatever mode the umask gives. A failed ASSERT leaves this
// function only; the calling test runs on.
void writeFile(const QString &path, const std::string &text, mode_t mode)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    // The temporary stream is closed at the end of this statement, so the contents are on their
    // way before the mode is set. The explicit chmod() is needed because the umask cuts the mode
    // of a new file, and an existing file keeps its old one.
    std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Keeps two separate temporary folders: one with the Apps folder and its bundle, which the
// manifests cover, and one for archives and the marker.
class BundleInstallerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Symbolic links in the temporary path are resolved first, because paths built from this
        // one are compared as text with those the installer reports.
        root = QFileInfo(directory.path()).canonicalFilePath();
        apps = root + QStringLiteral("/Apps");
        bundle = apps + QStringLiteral("/Quillmote.app");
        installOldBundle();
    }

    // Build 41, installed by `cmake --install` into Apps.
    void installOldBundle()
    {
        ASSERT_TRUE(QDir(apps).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(bundle));
        // mkpath() leaves the mode to the umask, which might allow the group to write.
        // checkInstallable() refuses such a folder, so the mode is fixed here.
        ASSERT_EQ(::chmod(QFile::encodeName(apps).constData(), 0755), 0);
        // The location names the bundle's own path; that is what makes this an installed copy and
        // not one from a build tree.
        writeFile(bundle + QStringLiteral("/Contents/Info.json"), infoText(41, identifier, bundle.toStdString()), 0644);
        writeFile(bundle + QStringLiteral("/Contents/MacOS/Quillmote"), "#!/bin/sh\necho 41\n", 0755);
        writeFile(bundle + QStringLiteral("/Contents/MacOS/QuillmoteApplication.so"), "module 41", 0755);
        // Build 42 has no such file. If an installation merged the trees instead of replacing one
        // by the other, it would remain and expectNewBundle() would fail.
        writeFile(bundle + QStringLiteral("/Contents/Resources/old.txt"), "only in 41", 0644);
    }

    // Tests that need other limits or hooks change the returned copy before they construct an
    // installer from it.
    BundleInstaller::Options options() const
    {
        BundleInstaller::Options options;
        options.bundlePath = bundle;
        // Lies outside the root folder, so writing the marker does not alter a manifest of it. The
        // parent folders do not exist at first.
        options.markerPath = work.filePath(QStringLiteral("state/Quillmote/Updates/installed.json"));
        // Keeps a relaunch request from ending the test program.
        options.quit = [] {};
        return options;
    }

    // Writes the entries as JSON and has bundle_archive.py pack them. The result is named .tar.xz
    // even when the compression is "none", so a refusal then has to come from the contents, not
    // the name.
    QString archive(const Entries &entries, const QString &compression = QStringLiteral("xz"),
                    const QString &damage = {})
    {
        Json spec = Json::array();
        for (const Entry &entry : entries)
            spec.push_back({{"name", entry.name}, {"type", entry.type}, {"data", entry.data}, {"mode", entry.mode},
                            {"link", entry.link}});
        // The counter gives a test that packs several archives a new name for each of them.
        const QString name = QStringLiteral("archive-%1").arg(++archives);
        // dump() throws on strings that are not valid UTF-8, so entry data must be text.
        std::ofstream(work.filePath(name + QStringLiteral(".json")).toStdString()) << spec.dump();
        const QString output = work.filePath(name + QStringLiteral(".tar.xz"));
        QProcess python;
        python.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList arguments = {
            testsupport::sourceDirectory() + QStringLiteral("/app/updates/updater/tests/bundle_archive.py"), output,
            work.filePath(name + QStringLiteral(".json")), compression};
        // The script gets a fifth argument only when damage is wanted, such as "truncate" or
        // "corrupt".
        if (!damage.isEmpty())
            arguments << damage;
        python.start(QStandardPaths::findExecutable(QStringLiteral("python3")), arguments);
        // Also false when python3 was not found or did not start. EXPECT is used because ASSERT
        // returns without a value, which a function returning QString does not allow.
        EXPECT_TRUE(python.waitForFinished(60'000));
        EXPECT_EQ(python.exitCode(), 0);
        return output;
    }

    // The folders beside the bundle besides the bundle itself.
    QStringList besideBundle() const
    {
        // Hidden is needed: the names of staging folders begin with a dot and would otherwise be
        // missed.
        QStringList names = QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("Quillmote.app"));
        return names;
    }

    // Checks that the bundle is build 42 of bundleEntries(), installed: its
    // keys, modes and contents.
    void expectNewBundle()
    {
        const auto installed = platform::Bundle::at(bundle);
        // The checks below dereference the result, so the function stops here when no bundle can
        // be read.
        ASSERT_TRUE(installed);
        EXPECT_EQ(installed->version(), QStringLiteral("42"));
        EXPECT_EQ(installed->identifier(), QLatin1String(identifier));
        // The archive carries no installed location, so this key must have been added on the way
        // from archive to installed bundle.
        EXPECT_EQ(installed->installedLocation(), bundle);
        EXPECT_TRUE(installed->isAtInstalledLocation());
        auto tree = manifest(bundle);
        // Info.json is compared by mode alone and then taken out of the tree, since its text has
        // gained the location and its keys were checked above. If the file were missing, the empty
        // string inserted here would fail the comparison.
        EXPECT_EQ(tree["Contents/Info.json"].substr(0, 4), "644 ");
        tree.erase("Contents/Info.json");
        // The comparison is exact in both directions, so a file left over from build 41 fails it
        // as much as a missing one. The plugins folder had no entry of its own in the archive and
        // still must come out as 755.
        const std::map<std::string, std::string> expected = {
            {"Contents", "755 dir"},
            {"Contents/MacOS", "755 dir"},
            {"Contents/MacOS/Quillmote", "755 file #!/bin/sh\necho 42\n"},
            {"Contents/MacOS/QuillmoteApplication.so", "755 file module 42"},
            {"Contents/MacOS/plugins", "755 dir"},
            {"Contents/MacOS/plugins/helper", "755 file helper"},
            {"Contents/Resources", "755 dir"},
            {"Contents/Resources/notes.txt", "644 file notes 42"},
            {"Contents/Resources/run.sh", "644 file #!/bin/sh\n"},
            {"Contents/PlugIns", "755 dir"},
            {"Contents/PlugIns/Extension.appex", "755 dir"},
            {"Contents/PlugIns/Extension.appex/Contents", "755 dir"},
            {"Contents/PlugIns/Extension.appex/Contents/Info.json", "644 file {}"},
            {"Contents/PlugIns/Extension.appex/Contents/MacOS", "755 dir"},
            {"Contents/PlugIns/Extension.appex/Contents/MacOS/Extension", "755 file extension"},
        };
        EXPECT_EQ(tree, expected);
        // manifest() leaves out the root, so the bundle folder's own mode is checked here. It was
        // 0700 while staged and has to be 0755 once installed.
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(bundle).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0755u);
    }

    testsupport::TemporaryDirectory directory;
    testsupport::TemporaryDirectory work;
    QString root;
    QString apps;
    QString bundle;
    int archives = 0;
};

TEST_F(BundleInstallerTest, StagesAndInstallsAnArchiveOfABuiltBundle)
{
    BundleInstaller installer(options());
    EXPECT_EQ(installer.checkInstallable(), std::nullopt);
    // Collected to check the order and both ends of the progress reports after staging.
    std::vector<double> fractions;
    const auto result = installer.stage(
        archive(bundleEntries(42)), 42, [&](double fraction) { fractions.push_back(fraction); }, [] { return false; });
    // The message after << is evaluated only when the assertion fails, so std::get<QString> does
    // not throw on success.
    ASSERT_TRUE(std::holds_alternative<UpdateInstaller::Staged>(result)) << std::get<QString>(result).toStdString();
    const auto staged = std::get<UpdateInstaller::Staged>(result);

    EXPECT_EQ(staged.build, 42);
    // Staging in the bundle's own folder keeps both on one file system, which a swap by renaming
    // depends on.
    EXPECT_EQ(QFileInfo(staged.stagingPath).path(), apps);
    // A dot, the bundle's name, the build and sixteen hexadecimal digits, as in
    // ".Quillmote.app.42.0123456789abcdef".
    EXPECT_TRUE(QFileInfo(staged.stagingPath).fileName().contains(
        QRegularExpression(QStringLiteral("^\\.Quillmote\\.app\\.42\\.[0-9a-f]{16}$"))));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(staged.stagingPath).constData(), &status), 0);
    // While staged, the folder is open to its owner alone.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // front() and back() below are undefined on an empty vector.
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // The first report is exactly 0; the test that kills a child while staging counts on this to
    // skip it.
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    // Nothing of the installed bundle changed yet.
    EXPECT_EQ(platform::Bundle::at(bundle)->version(), QStringLiteral("41"));

    // The second argument is the running build. It must be lower than the staged one and comes
    // back as the marker's "from".
    EXPECT_EQ(installer.install(staged, 41), std::nullopt);
    expectNewBundle();
    // Covers the old tree as well as the staging folder: neither may remain beside the new bundle.
    EXPECT_TRUE(besideBundle().isEmpty()) << besideBundle().join(QLatin1Char(' ')).toStdString();

    // The next start, now build 42, hears of it once.
    BundleInstaller next(options());
    const auto marker = next.takeInstalledMarker(42);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->from, 41);
    EXPECT_EQ(marker->to, 42);
    // Taking the marker deletes it, so a second start of build 42 reports nothing.
    EXPECT_EQ(next.takeInstalledMarker(42), std::nullopt);
}

TEST_F(BundleInstallerTest, InstallsABundleFolderPackedWithTar)
{
    // The release's way: the built bundle's folder, packed by tar itself.
    const QString pack = work.filePath(QStringLiteral("pack"));
    for (const Entry &entry : bundleEntries(42)) {
        const QString path = pack + QLatin1Char('/') + QString::fromStdString(entry.name);
        // Base 8 turns the text "755" into 0755, which is 493 in decimal; base 10 would set quite
        // different bits.
        const mode_t mode = mode_t(std::stoi(entry.mode, nullptr, 8));
        if (entry.type == "dir") {
            ASSERT_TRUE(QDir().mkpath(path));
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        } else {
            // This also makes the folders that have no entry, such as plugins and Resources, with
            // modes from the umask. After staging they must be 755 all the same.
            writeFile(path, entry.data, mode);
        }
    }
    const QString path = work.filePath(QStringLiteral("packed.tar.xz"));
    // -C enters the pack folder first, so the names in the archive begin with Quillmote.app and
    // not with a temporary path. -J compresses with xz.
    const QStringList arguments = {QStringLiteral("-C"), pack, QStringLiteral("-cJf"), path,
                                   QStringLiteral("Quillmote.app")};
    // execute() gives a negative number when tar cannot be started or crashes, so that fails here
    // too.
    ASSERT_EQ(QProcess::execute(QStringLiteral("tar"), arguments), 0);

    BundleInstaller installer(options());
    // Progress and cancellation are optional: stage() has to accept empty functions for both.
    const auto result = installer.stage(path, 42, {}, {});
    ASSERT_TRUE(std::holds_alternative<UpdateInstaller::Staged>(result)) << std::get<QString>(result).toStdString();
    EXPECT_EQ(installer.install(std::get<UpdateInstaller::Staged>(result), 41), std::nullopt);
    expectNewBundle();
    EXPECT_TRUE(besideBundle().isEmpty());
}

TEST_F(BundleInstallerTest, DiscardRemovesOnlyAStagingFolderBesideTheBundle)
{
    BundleInstaller installer(options());
    const auto result = installer.stage(archive(bundleEntries(42)), 42, {}, {});
    ASSERT_TRUE(std::holds_alternative<UpdateInstaller::Staged>(result));
    const auto staged = std::get<UpdateInstaller::Staged>(result);

    // A folder of the same name elsewhere is not the installer's to remove.
    const QString elsewhere = work.filePath(QFileInfo(staged.stagingPath).fileName());
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The name is that of a real staging folder, but the place is wrong, so the name alone must
    // not be enough.
    installer.discard({elsewhere, 42});
    EXPECT_TRUE(QFileInfo(elsewhere).isDir());
    // Here the place is right but the name is not that of a staging folder; discard() must leave
    // the installed bundle alone.
    installer.discard({bundle, 42});
    EXPECT_TRUE(QFileInfo(bundle).isDir());

    installer.discard(staged);
    EXPECT_TRUE(besideBundle().isEmpty());
    EXPECT_EQ(platform::Bundle::at(bundle)->version(), QStringLiteral("41"));
}

TEST_F(BundleInstallerTest, InstallsOnlyANewerBuild)
{
    BundleInstaller installer(options());
    const auto result = installer.stage(archive(bundleEntries(42)), 42, {}, {});
    ASSERT_TRUE(std::holds_alternative<UpdateInstaller::Staged>(result));
    const auto staged = std::get<UpdateInstaller::Staged>(result);
    // Taken after staging, so the comparisons below see changes made by install() alone.
    const auto installed = manifest(bundle);
    // Neither an equal build (42) nor a higher one (43) is older than the staged build 42, so both
    // are refused.
    for (const std::int64_t from : {42, 43}) {
        EXPECT_EQ(installer.install(staged, from),
                  QStringLiteral("Build 42 of Quillmote is not newer than the installed build %1.").arg(from));
        EXPECT_EQ(manifest(bundle), installed);
        // A refusal must come before the marker is written, or a later start could report an
        // installation that did not happen.
        EXPECT_FALSE(QFileInfo::exists(installer.options().markerPath));
    }
    // Build 41 runs, but the bundle on disk was meanwhile replaced by build 50.
    writeFile(bundle + QStringLiteral("/Contents/Info.json"), infoText(50, identifier, bundle.toStdString()), 0644);
    const auto replaced = manifest(bundle);
    // The caller says 41, yet the sentence names 50: install() has to read the build on disk and
    // not rely on its argument alone. The same staged folder served the two refusals above.
    EXPECT_EQ(installer.install(staged, 41),
              QStringLiteral("Build 42 of Quillmote is not newer than the installed build 50."));
    EXPECT_EQ(manifest(bundle), replaced);
    EXPECT_FALSE(QFileInfo::exists(installer.options().markerPath));
}

// One archive that stage() must refuse, with the limits to apply and part of the sentence
// expected.
struct Refusal
{
    // The default limits, 1048576 bytes and 1000 entries, are far above what the small bundle
    // needs, so a row meets a limit only when it sets a lower one.
    Refusal(const char *what, Entries entries, const char *sentence, QString compression = QStringLiteral("xz"),
            QString damage = {}, std::int64_t maximumBytes = 1 << 20, std::int64_t maximumEntries = 1000)
        : what(what), entries(std::move(entries)), sentence(sentence), compression(std::move(compression)),
          damage(std::move(damage)), maximumBytes(maximumBytes), maximumEntries(maximumEntries)
    {
    }
    const char *what;
    Entries entries;
    // A fragment that the reported sentence has to contain, not the whole of it.
    const char *sentence;
    QString compression;
    QString damage;
    std::int64_t maximumBytes;
    std::int64_t maximumEntries;
};

// Takes the list by value, so the caller's good bundle stays as it is for the next row.
Entries withEntry(Entries entries, Entry entry)
{
    entries.push_back(std::move(entry));
    return entries;
}

// Removes entries of exactly this name; a folder's contents stay when the folder's entry goes.
Entries without(Entries entries, const std::string &name)
{
    std::erase_if(entries, [&](const Entry &entry) { return entry.name == name; });
    return entries;
}

std::vector<Refusal> refusals(const QString &root)
{
    const Entries good = bundleEntries(42);
    // Points into the root folder, so a file unpacked to this absolute path would show up in the
    // manifest the test compares.
    const std::string absolute = root.toStdString() + "/abs";
    Entries notExecutable = good;
    // Index 4 is Contents/MacOS/Quillmote, the program the bundle names as its executable.
    notExecutable[4].mode = "644";
    // Rows built from the good bundle put the bad entry last, after eleven valid ones, so a sound
    // beginning must not get an archive accepted. The row with a file in place of a folder works
    // by order: Contents arrives as a file, then Info.json needs it as a folder. The limits are
    // passed by clear margins: 4096 added bytes against 2048, and eleven entries against 5.
    return {
        {"a parent name", withEntry(good, {"../x", "file", "x"}), "outside the folder Quillmote.app"},
        {"a parent name inside", withEntry(good, {"Quillmote.app/Contents/../../x", "file", "x"}), "outside"},
        {"an absolute name", withEntry(good, {absolute, "file", "x"}), "outside"},
        {"an empty component", withEntry(good, {"Quillmote.app//Contents/x", "file", "x"}), "outside"},
        {"another top folder", withEntry(good, {"Other.app/x", "file", "x"}), "outside"},
        {"a symbolic link",
         withEntry(good, {"Quillmote.app/Contents/Resources/link", "symlink", "", "777", "../../../../x"}),
         "a symbolic link"},
        {"a hard link",
         withEntry(good, {"Quillmote.app/Contents/Resources/hard", "hardlink", "", "644",
                          "Quillmote.app/Contents/Info.json"}),
         "a hard link"},
        {"a device", withEntry(good, {"Quillmote.app/Contents/Resources/tty", "chr"}), "a device"},
        {"a pipe", withEntry(good, {"Quillmote.app/Contents/Resources/fifo", "fifo"}), "a pipe"},
        {"a file twice", withEntry(good, good[7]), "cannot be unpacked"},
        {"a file in place of a folder", withEntry(Entries{Entry("Quillmote.app/Contents", "file", "x")}, good[2]),
         "cannot be unpacked"},
        {"another identifier", bundleEntries(42, "com.example.other"), "does not hold build 42"},
        {"another build", bundleEntries(43), "does not hold build 42"},
        {"no Info.json", without(good, "Quillmote.app/Contents/Info.json"), "does not hold build 42"},
        {"no program", without(good, "Quillmote.app/Contents/MacOS/Quillmote"), "no program Quillmote"},
        {"a program that cannot run", notExecutable, "no program Quillmote"},
        {"too many bytes", withEntry(good, {"Quillmote.app/Contents/Resources/big", "file", std::string(4096, 'b')}),
         "more than 2048 bytes", QStringLiteral("xz"), {}, 2048},
        {"too many entries", good, "more than 5 entries", QStringLiteral("xz"), {}, 1 << 20, 5},
        {"no compression", good, "not an xz-compressed tar archive", QStringLiteral("none")},
        {"a truncated archive", good, "damaged", QStringLiteral("xz"), QStringLiteral("truncate")},
        {"a corrupt archive", good, "damaged", QStringLiteral("xz"), QStringLiteral("corrupt")},
        {"no entries", Entries{}, "holds no folder Quillmote.app"},
    };
}

TEST_F(BundleInstallerTest, RefusedArchivesLeaveEverythingAsItWas)
{
    for (const Refusal &refusal : refusals(root)) {
        SCOPED_TRACE(refusal.what);
        const QString path = archive(refusal.entries, refusal.compression, refusal.damage);
        // Covers the whole root and not just the bundle, so a staging folder left behind or a file
        // written outside Apps is noticed as well.
        const auto before = manifest(root);
        auto settings = options();
        settings.maximumUnpackedBytes = refusal.maximumBytes;
        settings.maximumEntries = refusal.maximumEntries;
        BundleInstaller installer(settings);
        const auto result = installer.stage(path, 42, {}, {});
        // Not an ASSERT, so the remaining rows still run. The staged folder is discarded because
        // it would otherwise be in the next row's manifest, and continue avoids a std::get that
        // would throw.
        if (!std::holds_alternative<QString>(result)) {
            ADD_FAILURE() << "staged";
            installer.discard(std::get<UpdateInstaller::Staged>(result));
            continue;
        }
        EXPECT_TRUE(std::get<QString>(result).contains(QLatin1String(refusal.sentence)))
            << std::get<QString>(result).toStdString();
        EXPECT_EQ(manifest(root), before);
        // The work folder is not part of the manifest, so the file that the parent names ask for
        // is looked for there separately.
        EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("x"))));
    }
}

// `count` empty files in the top folder, the one at `linkAt` a symbolic link
// instead, written with libarchive (much faster than Python at this size).
void writeManyEntries(const QString &path, int count, int linkAt)
{
    archive *writer = archive_write_new();
    ASSERT_EQ(archive_write_add_filter_xz(writer), ARCHIVE_OK);
    // The lowest level: the size of the archive does not matter here, the time to write it does.
    ASSERT_EQ(archive_write_set_filter_option(writer, "xz", "compression-level", "0"), ARCHIVE_OK);
    ASSERT_EQ(archive_write_set_format_pax_restricted(writer), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(path).constData()), ARCHIVE_OK);
    // One entry object is reused for all headers.
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, "Quillmote.app/");
    archive_entry_set_filetype(entry, AE_IFDIR);
    archive_entry_set_perm(entry, 0755);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    char name[64];
    // Counts from 1, and the top folder precedes the files, so the archive holds count + 1 entries
    // in all.
    for (int i = 1; i <= count; ++i) {
        // Without this, files after the symbolic link would still carry its target.
        archive_entry_clear(entry);
        // Seven digits give names such as "Quillmote.app/f0002000", 22 characters, well within the
        // buffer.
        std::snprintf(name, sizeof(name), "Quillmote.app/f%07d", i);
        archive_entry_set_pathname(entry, name);
        if (i == linkAt) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, "/etc/passwd");
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            // The pax format wants a size for a regular file; with 0 no data has to follow the
            // header.
            archive_entry_set_size(entry, 0);
        }
        archive_entry_set_perm(entry, 0644);
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    }
    archive_entry_free(entry);
    // Closing writes the end of the archive and flushes the compressor, so a late write error is
    // reported here.
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

// An archive of a hundred times the entries allowed is refused from its
// headers: reading stops at the limit (the link twice as far in, which would
// be refused for itself, is never reached) and nothing at all is written
// beside the bundle, not even the staging folder.
TEST_F(BundleInstallerTest, TooManyEntriesAreRefusedAtTheLimitBeforeAnythingIsWritten)
{
    constexpr int limit = 1000;
    const QString path = work.filePath(QStringLiteral("many.tar.xz"));
    // This makes 100000 files with the link at number 2000. A sentence about a symbolic link
    // instead of the limit would show that reading went on past 1000 entries.
    writeManyEntries(path, 100 * limit, 2 * limit);
    auto settings = options();
    settings.maximumEntries = limit;
    BundleInstaller installer(settings);

    // Looking at the folder afterwards would miss something created and removed again during
    // staging; inotify records it. Without IN_NONBLOCK the read below would wait forever when
    // nothing happened.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before stage() runs, since earlier events are not delivered.
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(apps).constData(), IN_CREATE), 0);
    const auto result = installer.stage(path, 42, {}, {});
    // The buffer is read as an inotify_event below and therefore needs that type's alignment.
    alignas(inotify_event) char events[4096];
    const ssize_t created = ::read(watch, events, sizeof(events));
    ::close(watch);

    ASSERT_TRUE(std::holds_alternative<QString>(result));
    EXPECT_EQ(std::get<QString>(result), QStringLiteral("The update archive holds more than 1000 entries."));
    // With no event waiting, read() gives -1. A positive count means something was created, and
    // the message then names the first of it.
    EXPECT_LE(created, 0) << "created beside the bundle: "
                          << (created > 0 ? reinterpret_cast<const inotify_event *>(events)->name : "");
    EXPECT_TRUE(besideBundle().isEmpty());
}

TEST_F(BundleInstallerTest, CancelingRemovesTheStagingFolder)
{
    BundleInstaller installer(options());
    const QString path = archive(bundleEntries(42));
    int polls = 0;
    // The first three polls answer false and the fourth true, so staging is already under way when
    // it is canceled.
    const auto result = installer.stage(path, 42, {}, [&] { return ++polls > 3; });
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    EXPECT_EQ(std::get<QString>(result), QStringLiteral("The update was canceled."));
    // stage() has to clean up after itself here: on cancellation the caller gets a sentence and no
    // Staged value to discard.
    EXPECT_TRUE(besideBundle().isEmpty());
}

TEST_F(BundleInstallerTest, InstallsOnlyIntoAnInstalledCopyInAFolderOfTheUsersOwn)
{
    struct Case
    {
        const char *what;
        // Runs after the old bundle has been laid out, and changes the one thing the case is
        // about.
        std::function<void()> arrange;
        // Nothing when the copy can be updated.
        std::optional<QString> sentence;
    };
    const auto chmodApps = [&](mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(apps).constData(), mode), 0); };
    // Modes 0775 and 0757 separate two grounds for the same sentence: the first lets the group
    // write, the second everyone else. The two copies with a wrong Info.json differ likewise: one
    // names no location, the other names a different one.
    std::vector<Case> cases = {
        {"its own folder", [] {}, std::nullopt},
        {"a read-only folder", [&] { chmodApps(0555); },
         QStringLiteral("Updates cannot be installed because the folder %1 cannot be written to.").arg(apps)},
        {"a folder its group may change", [&] { chmodApps(0775); },
         QStringLiteral("Updates cannot be installed because others can change the folder %1.").arg(apps)},
        {"a folder anyone may change", [&] { chmodApps(0757); },
         QStringLiteral("Updates cannot be installed because others can change the folder %1.").arg(apps)},
        {"a copy from a build tree",
         [&] { writeFile(bundle + QStringLiteral("/Contents/Info.json"), infoText(41), 0644); },
         QStringLiteral("Updates can only be installed into an installed copy of Quillmote, which the folder %1 is "
                        "not.")
             .arg(bundle)},
        {"a copy installed elsewhere",
         [&] { writeFile(bundle + QStringLiteral("/Contents/Info.json"), infoText(41, identifier, "/opt/Quillmote.app"),
                         0644); },
         QStringLiteral("Updates can only be installed into an installed copy of Quillmote, which the folder %1 is "
                        "not.")
             .arg(bundle)},
    };
    // Giving a folder to another user takes root's rights, so these two cases are added only when
    // the tests run as root.
    if (::geteuid() == 0) {
        cases.push_back({"a folder of another user",
                         [&] { ASSERT_EQ(::chown(QFile::encodeName(apps).constData(), 65534, 65534), 0); },
                         QStringLiteral("Updates cannot be installed because the folder %1 does not belong to you.")
                             .arg(apps)});
        cases.push_back({"a bundle of another user",
                         [&] { ASSERT_EQ(::chown(QFile::encodeName(bundle).constData(), 65534, 65534), 0); },
                         QStringLiteral("Updates cannot be installed because the folder %1 does not belong to you.")
                             .arg(bundle)});
    }
    const QString path = archive(bundleEntries(42));
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        installOldBundle();
        item.arrange();
        BundleInstaller installer(options());
        EXPECT_EQ(installer.checkInstallable(), item.sentence);
        if (!item.sentence)
            continue;
        // Taken after arrange(), so the case's own change is not counted as one made by stage().
        const auto before = manifest(root);
        // stage() must make the same check itself and give the same sentence, even though
        // checkInstallable() has just been asked.
        const auto result = installer.stage(path, 42, {}, {});
        if (!std::holds_alternative<QString>(result)) {
            ADD_FAILURE() << "staged";
            installer.discard(std::get<UpdateInstaller::Staged>(result));
            continue;
        }
        EXPECT_EQ(std::get<QString>(result), *item.sentence);
        EXPECT_EQ(manifest(root), before);
    }
    chmodApps(0755);
}

TEST_F(BundleInstallerTest, RemovesOnlyTheUsersOwnStagingFoldersBesideTheBundle)
{
    const QString ours = apps + QStringLiteral("/.Quillmote.app.42.0123456789abcdef");
    writeFile(ours + QStringLiteral("/Contents/MacOS/Quillmote"), "partial", 0755);
    // A folder without write permission does not let its owner delete what is in it, so the
    // cleanup has to restore the permission before it can remove this tree.
    ASSERT_EQ(::chmod(QFile::encodeName(ours + QStringLiteral("/Contents")).constData(), 0555), 0);
    // An empty folder with a short ending: the cleanup must not insist on sixteen hexadecimal
    // digits.
    const QString bare = apps + QStringLiteral("/.Quillmote.app.7.x");
    ASSERT_TRUE(QDir().mkpath(bare));
    // It shares the beginning of the name with a staging folder, but only folders may be removed.
    writeFile(apps + QStringLiteral("/.Quillmote.app.notes"), "a file, not a staging folder", 0644);
    ASSERT_TRUE(QDir().mkpath(apps + QStringLiteral("/.Other.app.42.x")));
    QStringList kept = {QStringLiteral(".Other.app.42.x"), QStringLiteral(".Quillmote.app.notes")};
    // A staging folder of another user has to stay. Making one needs root, so the expectation
    // grows only in that case.
    if (::geteuid() == 0) {
        const QString foreign = apps + QStringLiteral("/.Quillmote.app.42.foreign");
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        kept << QStringLiteral(".Quillmote.app.42.foreign");
    }
    const auto installed = manifest(bundle);

    BundleInstaller(options()).removeLeftovers();

    QStringList left = besideBundle();
    // Both lists are sorted the same way, because the order of entryList() need not match that of
    // the list built here.
    left.sort();
    kept.sort();
    EXPECT_EQ(left, kept);
    EXPECT_EQ(manifest(bundle), installed);
}

TEST_F(BundleInstallerTest, TheMarkerIsReportedOnlyToTheBuildItNamesAndReadOnce)
{
    struct Case
    {
        const char *what;
        std::string text;
        std::int64_t running;
        // The builds "from" and "to" when the marker is to be reported, nothing otherwise.
        std::optional<std::pair<std::int64_t, std::int64_t>> reported;
    };
    // All three sound markers say 42, so only a running build of 42 may hear of one; 41 means the
    // swap did not take place, and 43 came from elsewhere. In the last row "to" is a string and
    // "from" is missing, so valid JSON alone is not enough.
    const std::vector<Case> cases = {
        {"the build it installed", R"({"from": 41, "to": 42})", 42, std::pair<std::int64_t, std::int64_t>{41, 42}},
        {"the build it replaced", R"({"from": 41, "to": 42})", 41, std::nullopt},
        {"a later build", R"({"from": 41, "to": 42})", 43, std::nullopt},
        {"a damaged marker", R"({"from": 41, "to": )", 42, std::nullopt},
        {"a marker without builds", R"({"to": "42"})", 42, std::nullopt},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        BundleInstaller installer(options());
        writeFile(installer.options().markerPath, item.text, 0600);
        const auto marker = installer.takeInstalledMarker(item.running);
        // Turned into a pair because Installed has no comparison of its own.
        EXPECT_EQ(marker ? std::optional(std::pair(marker->from, marker->to)) : std::nullopt, item.reported);
        // The marker goes whether or not it was reported, so a damaged or outdated one is not read
        // again at later starts.
        EXPECT_FALSE(QFileInfo::exists(installer.options().markerPath));
    }
    // With no marker at all the answer is simply nothing.
    EXPECT_EQ(BundleInstaller(options()).takeInstalledMarker(42), std::nullopt);
}

TEST_F(BundleInstallerTest, ARelaunchRequestIsKeptForTheLauncherAndQuits)
{
    auto settings = options();
    int quits = 0;
    // Counts instead of quitting; one request must lead to exactly one quit.
    settings.quit = [&] { ++quits; };
    BundleInstaller installer(settings);
    installer.requestRelaunch();
    EXPECT_TRUE(shell::launch::relaunchRequested());
    EXPECT_EQ(quits, 1);
}

// Runs `work` in a child process that the parent kills with SIGKILL once the
// child writes to `signal`.
void killChildWhenItSignals(const std::function<void(int signal)> &work)
{
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // The child works on a copy of the test's memory but on the same folders, so the parent sees
    // its changes on disk and none of those to variables.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        // If the work returns, the point was not reached. The child must then leave by _exit(),
        // which skips the destructors that would delete the temporary folders the parent still
        // uses.
        work(channel[1]);
        ::_exit(3);
    }
    ::close(channel[1]);
    char byte = 0;
    // Gives 1 once the child has signaled, and 0 when it ended without doing so. That end is seen
    // only because the parent has closed its own writing side before.
    const ssize_t got = ::read(channel[0], &byte, 1);
    ::close(channel[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    // The child is collected before the result of the read is checked, so a failure below leaves
    // no zombie process.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child ended before it reached the point";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Does not return: the child stays at exactly this point until the parent kills it.
void signalAndWait(int signal)
{
    const char byte = 's';
    [[maybe_unused]] const auto written = ::write(signal, &byte, 1);
    // pause() returns after a handled signal, hence the loop.
    while (true)
        ::pause();
}

TEST_F(BundleInstallerTest, AKillWhileStagingLeavesTheInstalledBundleAndALeftoverTheNextStartRemoves)
{
    const QString path = archive(bundleEntries(42));
    const auto installed = manifest(bundle);
    killChildWhenItSignals([&](int signal) {
        BundleInstaller installer(options());
        // The first report is 0, so waiting for a higher fraction puts the kill after staging has
        // made some progress.
        installer.stage(
            path, 42, [&](double fraction) { if (fraction > 0) signalAndWait(signal); }, {});
    });
    // Exactly one leftover is expected, and front() below needs it to exist.
    ASSERT_EQ(besideBundle().size(), 1);
    EXPECT_TRUE(besideBundle().front().startsWith(QStringLiteral(".Quillmote.app.42.")));
    EXPECT_EQ(manifest(bundle), installed);

    BundleInstaller next(options());
    next.removeLeftovers();
    EXPECT_TRUE(besideBundle().isEmpty());
    // Staging must not write a marker; that belongs to the installation.
    EXPECT_EQ(next.takeInstalledMarker(41), std::nullopt);
}

TEST_F(BundleInstallerTest, AKillAtAnyStepOfTheInstallationLeavesOneCompleteBundleAndAMatchingMarker)
{
    using Step = BundleInstaller::InstallStep;
    // Listed in the order in which install() reaches them: marker first, then the exchange of the
    // trees, then removal of the old one. Each round stops the child after one of them.
    for (const Step step : {Step::markerWritten, Step::exchanged, Step::oldTreeRemoved}) {
        SCOPED_TRACE(int(step));
        installOldBundle();
        const auto old = manifest(bundle);
        const QString path = archive(bundleEntries(42));
        killChildWhenItSignals([&](int signal) {
            auto settings = options();
            // Called in the child as the installation goes on; steps before the wanted one pass
            // through.
            settings.stepFinished = [&](Step reached) {
                if (reached == step)
                    signalAndWait(signal);
            };
            BundleInstaller installer(settings);
            // When staging fails, the child ends without a signal and the parent's assertion on
            // the byte reports it.
            const auto staged = installer.stage(path, 42, {}, {});
            if (std::holds_alternative<UpdateInstaller::Staged>(staged))
                installer.install(std::get<UpdateInstaller::Staged>(staged), 41);
        });

        // The next start: whichever build it is, the marker agrees with it.
        BundleInstaller next(options());
        next.removeLeftovers();
        // After the exchange the old tree is what lies beside the bundle, so the cleanup has to
        // remove that just as it does an unused staging folder.
        EXPECT_TRUE(besideBundle().isEmpty());
        // Read from disk because it depends on the step: 41 when killed after the marker was
        // written, 42 after the exchange.
        const std::int64_t running = platform::Bundle::at(bundle)->version().toLongLong();
        const auto marker = next.takeInstalledMarker(running);
        // The marker already says 42 while build 41 is still in place. It must not be reported, or
        // the old build would announce an update that never took effect.
        if (step == Step::markerWritten) {
            EXPECT_EQ(manifest(bundle), old);
            EXPECT_EQ(marker, std::nullopt);
        } else {
            expectNewBundle();
            ASSERT_TRUE(marker);
            EXPECT_EQ(marker->to, 42);
        }
        // Holds for all three steps: even the marker that was not reported is gone after the next
        // start.
        EXPECT_FALSE(QFileInfo::exists(next.options().markerPath));
    }
}

} // namespace
} // namespace updater
