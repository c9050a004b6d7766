// Runs capture, move and trash through quillmote-storage, kills the child with
// SIGKILL at each checkpoint and before each of its mutating file-system calls
// in turn, replays the journals in a fresh process and checks that no frame
// was lost and no staged copy, input or journal was left behind.
#include "app/storage/FileOperations.h"
#include "app/storage/PortableFileIntent.h"
#include "app/storage/tests/StorageTestSupport.h"

#include "tests/support/TemporaryDirectory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <exception>
#include <iostream>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace storagetest;
using storage::FileOperations;
using storage::PortableFileIntent;
using testsupport::TemporaryDirectory;

constexpr int maximumCallKills = 1000;

const QString driver = QStringLiteral(QUILLMOTE_STORAGE_DRIVER);

QString sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

QStringList names(const QString &dir, const QStringList &filters = {})
{
    return QDir(dir).entryList(filters, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList frames(const QString &folder)
{
    return names(folder, {QStringLiteral("*.png"), QStringLiteral("*.jpg")});
}

struct Run
{
    bool killed = false;
    int exitCode = 0;
    QByteArray output;
};

// The driver's "serve" mode: every run is a fresh child forked from one
// started driver, which spares each of the hundreds of runs the exec and the
// sanitizers' start-up.
class ForkingDriver
{
public:
    ForkingDriver()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A killed run never reaches the leak check, and in every other run it
        // would take a third of the time; leaks are the in-process tests' job.
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(driver, {QStringLiteral("serve")});
        m_started = m_process.waitForStarted(60'000);
        EXPECT_TRUE(m_started) << "cannot start " << driver.toStdString() << " serve";
    }
    ~ForkingDriver()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(60'000))
            m_process.kill();
        m_process.waitForFinished();
    }
    ForkingDriver(const ForkingDriver &) = delete;
    ForkingDriver &operator=(const ForkingDriver &) = delete;

    // One run with XDG_DATA_HOME at data and at most one kill variable set.
    Run run(const QStringList &arguments, const QString &data, const QString &killVariable,
            const QString &killValue)
    {
        QByteArray request = "unset QUILLMOTE_FILEOPS_KILL_AT_CALL\nunset QUILLMOTE_FILEOPS_KILL_AT_CHECKPOINT\n"
                             "set XDG_DATA_HOME="
            + QFile::encodeName(data) + '\n';
        if (!killVariable.isEmpty())
            request += "set " + killVariable.toUtf8() + '=' + killValue.toUtf8() + '\n';
        for (const QString &argument : arguments)
            request += "arg " + argument.toUtf8() + '\n';
        request += "output " + QFile::encodeName(m_output) + "\nrun\n";
        m_process.write(request);
        const QByteArray started = answer(60'000);
        QByteArray ended = answer(120'000);
        if (ended.isEmpty() && started.startsWith("started ") && started.mid(8).toInt() > 0) {
            ADD_FAILURE() << "a driver run did not end within two minutes: "
                          << arguments.join(QLatin1Char(' ')).toStdString();
            ::kill(started.mid(8).toInt(), SIGKILL);
            ended = answer(60'000);
        }
        Run result;
        if (ended.startsWith("signal "))
            result.killed = true;
        else if (ended.startsWith("exit "))
            result.exitCode = ended.mid(5).toInt();
        else
            ADD_FAILURE() << "the driver did not run " << arguments.join(QLatin1Char(' ')).toStdString();
        QFile output(m_output);
        if (output.open(QIODevice::ReadOnly))
            result.output = output.readAll();
        return result;
    }

private:
    // The server's next line, or nothing after the timeout.
    QByteArray answer(int milliseconds)
    {
        while (m_started && !m_process.canReadLine())
            if (!m_process.waitForReadyRead(milliseconds))
                return {};
        return m_process.readLine().trimmed();
    }

    TemporaryDirectory m_temp;
    QString m_output = m_temp.filePath(QStringLiteral("output"));
    QProcess m_process;
    bool m_started = false;
};

// Where a move's destination lies: a folder beside the source, a connected
// subfolder of it, or a folder on another volume.
enum class Layout { crossTree, sameTree, crossVolume };

// A folder on another volume than the test root for the cross-volume moves:
// /dev/shm when it is one, else a tmpfs mounted for the run (root only).
class OtherVolume
{
public:
    OtherVolume()
    {
        const auto device = [](const QString &path) {
            struct stat status {};
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_dev : dev_t(0);
        };
        const QString shm = QStringLiteral("/dev/shm/quillmote-crash-") + QString::number(::getpid());
        if (device(QStringLiteral("/dev/shm")) != 0 && device(QStringLiteral("/dev/shm")) != device(m_local.path())
            && QDir().mkpath(shm)) {
            m_path = shm;
            return;
        }
        const QString mountPoint = m_local.filePath(QStringLiteral("tmpfs"));
        QDir().mkpath(mountPoint);
        if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64m") == 0) {
            m_mounted = true;
            m_path = mountPoint;
        }
    }
    ~OtherVolume()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        else if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    OtherVolume(const OtherVolume &) = delete;
    OtherVolume &operator=(const OtherVolume &) = delete;

    // Empty when no other volume is at hand.
    const QString &path() const { return m_path; }

private:
    TemporaryDirectory m_local;
    QString m_path;
    bool m_mounted = false;
};

// One scenario: the source folder A, the destination B (connected too), and
// their own data home.
class Scenario
{
public:
    explicit Scenario(ForkingDriver &forking, Layout layout = Layout::crossTree, const QString &otherVolume = {})
        : layout(layout), b(destination(layout, otherVolume)), m_forking(forking)
    {
        QDir().mkpath(a);
        QDir().mkpath(b);
    }

    // A copy of another scenario's folders and data home.
    Scenario(const Scenario &model, const QString &otherVolume)
        : layout(model.layout), b(destination(model.layout, otherVolume)), m_forking(model.m_forking)
    {
        copyTree(model.temp.path(), temp.path());
        if (layout == Layout::crossVolume)
            copyTree(model.b, b);
    }

    ~Scenario()
    {
        if (layout == Layout::crossVolume)
            QDir(QFileInfo(b).path()).removeRecursively();
    }
    Scenario(const Scenario &) = delete;
    Scenario &operator=(const Scenario &) = delete;

    static void copyTree(const QString &from, const QString &to)
    {
        QDir().mkpath(to);
        const QDir source(from);
        for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString target = to + QLatin1Char('/') + entry.fileName();
            if (entry.isDir())
                copyTree(entry.filePath(), target);
            else
                QFile::copy(entry.filePath(), target);
        }
    }

    Run driverRun(const QStringList &arguments, const QString &killVariable = {}, const QString &killValue = {}) const
    {
        return m_forking.run(arguments, data, killVariable, killValue);
    }

    QString capture() const
    {
        const Run run = driverRun({QStringLiteral("capture"), QStringLiteral(QUILLMOTE_SAMPLE_PNG), QStringLiteral("--folder"),
                                   a, QStringLiteral("--folder-id"), QStringLiteral("A")});
        return QString::fromUtf8(run.output).trimmed();
    }

    // A subfolder lies in its connected folder's tree: only A is connected then.
    QStringList recovery() const
    {
        if (layout == Layout::sameTree)
            return {QStringLiteral("recover"), a};
        return {QStringLiteral("recover"), a, b};
    }

    QString operations() const { return data + QStringLiteral("/Quillmote/FileOperations-v2"); }
    QStringList journals() const { return names(operations(), {QStringLiteral("*.json")}); }

    // The occurrence rows as "id folder path".
    QStringList occurrences() const
    {
        const QString database = data + QStringLiteral("/Quillmote/PersonalState/library.sqlite");
        if (!QFile::exists(database))
            return {};
        return sqlite(database, QStringLiteral("SELECT id||' '||folder||' '||path FROM occurrences ORDER BY id;"))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Staged files, inputs, journals and temporary journals left anywhere.
    QStringList orphans() const
    {
        QStringList found;
        for (const QString &folder : {a, b})
            for (const QString &name : names(folder + QStringLiteral("/.quillmote-staging")))
                found.append(name);
        found += names(operations());
        return found;
    }

    Layout layout;
    TemporaryDirectory temp;
    QString a = temp.filePath(QStringLiteral("A"));
    QString b;
    QString data = temp.filePath(QStringLiteral("data"));

private:
    ForkingDriver &m_forking;

    QString destination(Layout kind, const QString &otherVolume) const
    {
        switch (kind) {
        case Layout::sameTree:
            return a + QStringLiteral("/sub");
        case Layout::crossVolume: {
            QByteArray pattern = QFile::encodeName(otherVolume + QStringLiteral("/scenario-XXXXXX"));
            if (!::mkdtemp(pattern.data()))
                return {};
            return QFile::decodeName(pattern) + QStringLiteral("/B");
        }
        case Layout::crossTree:
            break;
        }
        return temp.filePath(QStringLiteral("B"));
    }
};

struct Tally
{
    int runs = 0;
    int kills = 0;
    int lost = 0;
    int orphans = 0;
};

// Every kill point of one operation kind: the checkpoints, then each call.
// What a power loss may do to a journal: cut it short. Whether there was one.
bool damageJournals(const Scenario &scenario)
{
    const QStringList journals = scenario.journals();
    for (const QString &name : journals) {
        QFile file(scenario.operations() + QLatin1Char('/') + name);
        if (!file.resize(file.size() / 2))
            ADD_FAILURE() << "cannot cut " << name.toStdString();
    }
    return !journals.isEmpty();
}

// A journal that recovery could not read and kept for a look.
bool setAside(const QString &name)
{
    return name.contains(QLatin1String(".json.damaged"));
}

// `damaged`: the operation cut its journals short after its run (the
// set-aside journals then stay).
template<typename Setup, typename Operate, typename Check>
Tally killEverywhere(const QStringList &checkpoints, bool withFrame, Setup setup, Operate operate, Check check,
                     Layout layout = Layout::crossTree, const QString &otherVolume = {}, bool damaged = false)
{
    Tally tally;
    // Every run starts from a copy of one prepared scenario.
    ForkingDriver forking;
    Scenario prepared(forking, layout, otherVolume);
    if (withFrame)
        prepared.capture();
    std::vector<std::pair<QString, QString>> points;
    for (const QString &checkpoint : checkpoints)
        points.emplace_back(QStringLiteral("QUILLMOTE_FILEOPS_KILL_AT_CHECKPOINT"), checkpoint);
    for (int call = 1; call <= maximumCallKills; ++call)
        points.emplace_back(QStringLiteral("QUILLMOTE_FILEOPS_KILL_AT_CALL"), QString::number(call));
    for (const auto &[variable, value] : points) {
        Scenario scenario(prepared, otherVolume);
        auto state = setup(scenario);
        const Run run = operate(scenario, state, variable, value);
        ++tally.runs;
        tally.kills += run.killed ? 1 : 0;
        // What the journal promised before the replay.
        std::optional<PortableFileIntent> journal;
        const QStringList journals = scenario.journals();
        if (!journals.isEmpty()) {
            QFile file(scenario.operations() + QLatin1Char('/') + journals.first());
            try {
                if (file.open(QIODevice::ReadOnly))
                    journal = PortableFileIntent::decode(file.readAll());
            } catch (const std::exception &) {
                if (!damaged)
                    ADD_FAILURE() << "an undecodable journal after a kill at " << variable.toStdString() << '='
                                  << value.toStdString();
            }
        }
        const Run recovery = scenario.driverRun(scenario.recovery());
        // Only a journal cut short may be reported: as set aside.
        const bool reportedAsSetAside = damaged && recovery.exitCode == 1
            && std::ranges::all_of(QString::fromUtf8(recovery.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                                   [](const QString &line) {
                                       return line.startsWith(QString::fromUtf8(FileOperations::damagedJournalMessage));
                                   });
        EXPECT_TRUE(recovery.exitCode == 0 || reportedAsSetAside)
            << variable.toStdString() << '=' << value.toStdString() << ": " << recovery.output.toStdString();
        // Recovery ended every journal and took every stage: a second one has nothing to do.
        const QStringList afterRecovery = scenario.orphans();
        const Run again = scenario.driverRun(scenario.recovery());
        EXPECT_TRUE(again.exitCode == 0 && again.output.isEmpty() && scenario.orphans() == afterRecovery)
            << "a second recovery after a kill at " << variable.toStdString() << '=' << value.toStdString() << ": "
            << again.output.toStdString();
        if (!check(scenario, state, journal)) {
            ++tally.lost;
            ADD_FAILURE() << "frame lost or copied after a kill at " << variable.toStdString() << '=' << value.toStdString();
        }
        QStringList left = scenario.orphans();
        if (damaged)
            left.removeIf(setAside);
        if (!left.isEmpty()) {
            ++tally.orphans;
            ADD_FAILURE() << "orphans after a kill at " << variable.toStdString() << '=' << value.toStdString()
                          << ": " << left.join(QLatin1Char(' ')).toStdString();
        }
        if (variable.endsWith(QLatin1String("CALL")) && !run.killed)
            return tally; // the operation made fewer calls than this: every call is covered
    }
    ADD_FAILURE() << "the operation makes more than " << maximumCallKills << " file calls; not every one was a kill point";
    return tally;
}

void printSummary(const char *kind, const Tally &tally)
{
    std::cout << "crash-harness kind=" << kind << " runs=" << tally.runs << " kills=" << tally.kills
              << " frames_lost=" << tally.lost << " orphan_runs=" << tally.orphans << std::endl;
}

struct Source
{
    QString path;
    QString digest;
    QString occurrence; // "id A path"
};

Source existingFrame(const Scenario &scenario)
{
    const QString path = scenario.a + QLatin1Char('/') + frames(scenario.a).value(0);
    const QStringList rows = scenario.occurrences();
    return {path, sha256(path), rows.value(0)};
}

// Each frame file in A and B as "path digest".
QStringList frameCopies(const Scenario &scenario)
{
    QStringList copies;
    for (const QString &folder : {scenario.a, scenario.b}) {
        for (const QString &name : frames(folder))
            copies.append(folder + QLatin1Char('/') + name + QLatin1Char(' ') + sha256(folder + QLatin1Char('/') + name));
    }
    copies.removeDuplicates(); // B may lie inside A
    return copies;
}

struct DamagedRun
{
    Source source;
    bool hadJournal = false;
    QStringList copiesBefore;
};

TEST(FileOperationsCrash, CaptureLosesNoFrameAndLeavesNoOrphan)
{
    const Tally tally = killEverywhere(
        {QStringLiteral("journal"), QStringLiteral("metadata"), QStringLiteral("published")}, false,
        [](const Scenario &) { return 0; },
        [](const Scenario &scenario, int, const QString &variable, const QString &value) {
            return scenario.driverRun({QStringLiteral("capture"), QStringLiteral(QUILLMOTE_SAMPLE_PNG),
                                       QStringLiteral("--folder"), scenario.a, QStringLiteral("--folder-id"),
                                       QStringLiteral("A")},
                                      variable, value);
        },
        [](const Scenario &scenario, int, const std::optional<PortableFileIntent> &journal) {
            const QStringList published = frames(scenario.a);
            const QStringList rows = scenario.occurrences();
            if (published.size() > 1 || rows.size() != published.size())
                return false;
            if (journal)
                return published.size() == 1 && sha256(scenario.a + QLatin1Char('/') + published[0]) == journal->digest
                    && rows[0] == *journal->occurrenceID + QStringLiteral(" A ") + published[0];
            return true;
        });
    printSummary("capture", tally);
    EXPECT_GT(tally.kills, 5);
}

// The frame a capture staged is saved once, or (its journal not yet written)
// not at all.
TEST(FileOperationsCrash, CaptureWithADamagedJournalSavesTheFrameOnce)
{
    const Tally tally = killEverywhere(
        {QStringLiteral("journal"), QStringLiteral("metadata"), QStringLiteral("published")}, false,
        [](const Scenario &) { return DamagedRun{}; },
        [](const Scenario &scenario, DamagedRun &state, const QString &variable, const QString &value) {
            const auto run = scenario.driverRun({QStringLiteral("capture"), QStringLiteral(QUILLMOTE_SAMPLE_PNG),
                                                QStringLiteral("--folder"), scenario.a, QStringLiteral("--folder-id"),
                                                QStringLiteral("A")},
                                               variable, value);
            state.hadJournal = damageJournals(scenario);
            state.copiesBefore = frameCopies(scenario);
            return run;
        },
        [](const Scenario &scenario, const DamagedRun &state, const std::optional<PortableFileIntent> &) {
            const qsizetype copies = frameCopies(scenario).size();
            return state.hadJournal || !state.copiesBefore.isEmpty() ? copies == 1 : copies == 0;
        },
        Layout::crossTree, {}, true);
    printSummary("capture-damaged-journal", tally);
    EXPECT_GT(tally.kills, 5);
}

Tally killEveryMove(Layout layout, const QString &otherVolume = {})
{
    return killEverywhere(
        {QStringLiteral("journal"), QStringLiteral("metadata"), QStringLiteral("published"),
         QStringLiteral("sourceRemoved")},
        true, [](const Scenario &scenario) { return existingFrame(scenario); },
        [](const Scenario &scenario, const Source &source, const QString &variable, const QString &value) {
            return scenario.driverRun({QStringLiteral("move"), source.path, QStringLiteral("--from"), scenario.a,
                                       QStringLiteral("--to"), scenario.b, QStringLiteral("--to-id"), QStringLiteral("B")},
                                      variable, value);
        },
        [](const Scenario &scenario, const Source &source, const std::optional<PortableFileIntent> &) {
            const QStringList inA = frames(scenario.a);
            const QStringList inB = frames(scenario.b);
            if (inA.size() + inB.size() != 1)
                return false;
            const QString id = source.occurrence.section(QLatin1Char(' '), 0, 0);
            const QStringList rows = scenario.occurrences();
            if (!inA.isEmpty())
                return sha256(scenario.a + QLatin1Char('/') + inA[0]) == source.digest && rows == QStringList{source.occurrence};
            return sha256(scenario.b + QLatin1Char('/') + inB[0]) == source.digest
                && rows == QStringList{id + QStringLiteral(" B ") + inB[0]};
        },
        layout, otherVolume);
}

// A staged file whose journal can no longer be read is published at most
// once: never when it is already published (a link() publish stopped before
// its unlink) and never beside the file a move copied it from. So recovery
// adds no copy of a frame that lies in a folder already.
TEST(FileOperationsCrash, MoveWithADamagedJournalAddsNoCopyOfTheFrame)
{
    const Tally tally = killEverywhere(
        {QStringLiteral("journal"), QStringLiteral("metadata"), QStringLiteral("published"),
         QStringLiteral("sourceRemoved")},
        true, [](const Scenario &scenario) { return DamagedRun{existingFrame(scenario), false, {}}; },
        [](const Scenario &scenario, DamagedRun &state, const QString &variable, const QString &value) {
            const auto run = scenario.driverRun({QStringLiteral("move"), state.source.path, QStringLiteral("--from"),
                                                scenario.a, QStringLiteral("--to"), scenario.b,
                                                QStringLiteral("--to-id"), QStringLiteral("B")},
                                               variable, value);
            state.hadJournal = damageJournals(scenario);
            state.copiesBefore = frameCopies(scenario);
            return run;
        },
        [](const Scenario &scenario, const DamagedRun &state, const std::optional<PortableFileIntent> &) {
            const QStringList copies = frameCopies(scenario);
            const bool intact = !copies.isEmpty()
                && std::ranges::all_of(copies, [&](const QString &copy) { return copy.endsWith(state.source.digest); });
            if (copies != state.copiesBefore)
                ADD_FAILURE() << "before recovery: " << state.copiesBefore.join(QLatin1String(", ")).toStdString()
                              << "; after: " << copies.join(QLatin1String(", ")).toStdString();
            return intact && copies == state.copiesBefore;
        },
        Layout::crossTree, {}, true);
    printSummary("move-damaged-journal", tally);
    EXPECT_GT(tally.kills, 5);
}

TEST(FileOperationsCrash, MoveKeepsTheFrameInExactlyOnePlace)
{
    const Tally tally = killEveryMove(Layout::crossTree);
    printSummary("move", tally);
    EXPECT_GT(tally.kills, 5);
}

TEST(FileOperationsCrash, MoveIntoAConnectedSubfolderKeepsTheFrameInExactlyOnePlace)
{
    const Tally tally = killEveryMove(Layout::sameTree);
    printSummary("move-same-tree", tally);
    EXPECT_GT(tally.kills, 5);
}

TEST(FileOperationsCrash, MoveToAnotherVolumeKeepsTheFrameInExactlyOnePlace)
{
    const OtherVolume volume;
    if (volume.path().isEmpty())
        GTEST_SKIP() << "no other volume: /dev/shm is on the test root's volume and mounting a tmpfs needs root";
    const Tally tally = killEveryMove(Layout::crossVolume, volume.path());
    printSummary("move-cross-volume", tally);
    EXPECT_GT(tally.kills, 5);
}

TEST(FileOperationsCrash, TrashedFileIsInPlaceOrInTheTrashWithItsInfo)
{
    const Tally tally = killEverywhere(
        {}, true, [](const Scenario &scenario) { return existingFrame(scenario); },
        [](const Scenario &scenario, const Source &source, const QString &variable, const QString &value) {
            return scenario.driverRun({QStringLiteral("trash"), source.path, QStringLiteral("--folder"), scenario.a},
                                      variable, value);
        },
        [](const Scenario &scenario, const Source &source, const std::optional<PortableFileIntent> &) {
            if (QFile::exists(source.path))
                return sha256(source.path) == source.digest;
            // Wherever the Trash of the volume is, it holds the file and its info.
            for (const QString &base : {scenario.data + QStringLiteral("/Trash"),
                                        scenario.temp.path() + QStringLiteral("/.Trash-") + QString::number(::getuid())}) {
                for (const QString &name : names(base + QStringLiteral("/files")))
                    if (sha256(base + QStringLiteral("/files/") + name) == source.digest)
                        return QFile::exists(base + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
            }
            return false;
        });
    printSummary("trash", tally);
    EXPECT_GT(tally.kills, 0);
}

} // namespace
