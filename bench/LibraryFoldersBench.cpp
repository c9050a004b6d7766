// The library session's folder work against the floor of the same work done
// without it, one line per figure:
//   startup  from process start to the first published snapshot holding the
//            10,000 cached frames of 4 connected folders (prepared XDG roots
//            with their start-up snapshots and index files), against a
//            program that reads the same start-up files and builds the
//            snapshot directly (goal: at most 300 ms and 1.5x the floor).
//            Each program runs as a process of its own, several times, and
//            prints its figure; hyperfine times the whole programs beside it.
//   moves    1,000 frames moved within 100,000 against the same moves made
//            through the file operations alone (goal: overhead at most 10 %).
//   undo     the undo of such a move against moving the same files back
//            through the file operations alone.
//   reindex  a full re-index of 10,000 unchanged frames against the folder
//            catalogs' scans alone.
// Usage: quillmote_library_folders_bench [startup|moves|undo|reindex] [work folder]
// The work folder (default /tmp/quillmote-library-folders-bench) keeps the
// prepared files between runs.
#include "bench/BenchTiming.h"

#include "app/library/LibrarySession.h"
#include "app/model/LibrarySnapshot.h"
#include "app/storage/FileOperations.h"
#include "app/storage/FolderCatalog.h"
#include "app/storage/FolderConnections.h"
#include "app/storage/LocalCache.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/StartupFolderSnapshot.h"
#include "app/storage/imagereader/ImageReaderSize.h"

#include "platform/BlockingWait.h"
#include "platform/FolderBookmark.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

using bench::median;

// The product with framesPerFolder, 10,000, is also what the children wait for or check against.
// The prepared roots outlive a run and their marker does not record these counts, so after
// changing either one the work folder's startup directory must be removed.
constexpr int startupFolders = 4;
constexpr int framesPerFolder = 2'500;
constexpr int startupRounds = 11;
constexpr int movedFrames = 1'000;
// The moved files count towards this total: MoveLibrary::fill adds only as many frames as are
// still lacking.
constexpr int shownFrames = 100'000;
constexpr int moveRounds = 4;
constexpr int reindexRounds = 5;

// Reads whichever clock is passed, despite the name. Each clock has its own zero, so only
// differences between readings of the same clock mean anything. For example, 12 s and 345,678,000
// ns give 12345.678.
double monotonicMs(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Milliseconds since this process started: from the moment the driver
// spawned it when it says so, else from the kernel's start time (10 ms steps).
double sinceProcessStart()
{
    // The driver took this value from CLOCK_MONOTONIC, which processes on one machine share, so
    // the child can subtract it from its own reading.
    const QByteArray spawned = qgetenv("QUILLMOTE_BENCH_SPAWNED_MS");
    if (!spawned.isEmpty())
        return monotonicMs() - spawned.toDouble();
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The command name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the split starts after the last one in the line.
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis; the start time is the 22nd field.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The list starts at field 3, the process state, so field 22 has index 22 - 3 = 19.
    const double ticks = fields.size() > 19 ? fields.at(19).toDouble() : 0;
    // The kernel counts the start time in clock ticks since boot, with suspended time included,
    // hence CLOCK_BOOTTIME and not the monotonic clock. At 100 ticks a second, 4,200 ticks are
    // 42,000 ms.
    return monotonicMs(CLOCK_BOOTTIME) - ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// Wall and process CPU milliseconds of some work (the session's spans threads).
struct Timing
{
    double wall = 0;
    // Summed over all threads of the process, so it can exceed the wall time when several run at
    // once.
    double cpu = 0;
};

// The CPU clock is read outside the wall measurement and covers this process only. Work done by
// child processes does not show in it.
Timing timed(const std::function<void()> &work)
{
    const double cpu = monotonicMs(CLOCK_PROCESS_CPUTIME_ID);
    const double wall = bench::milliseconds(work);
    return {wall, monotonicMs(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

// The member pointer picks the figure, &Timing::wall or &Timing::cpu. The two medians are taken
// separately, so they may come from different rounds.
double medianOf(const std::vector<Timing> &timings, double Timing::*part)
{
    std::vector<double> values;
    for (const Timing &timing : timings)
        values.push_back(timing.*part);
    return median(values);
}

// Changes the environment of this process, which every QProcess started afterwards inherits. It
// has to run before anything looks up a configuration, data or cache folder.
void useRoots(const QString &root)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
}

// Derives the picture from the seed so that files differ in content. Seed 2500 gives hue 2500 %
// 360 = 340, saturation 40 + 6 = 46 and value 60, with the white pixel at (4, 6).
QByteArray smallPNG(int seed)
{
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(seed % 360, 40 + seed / 360 % 200, 60 + seed / 72000 % 190));
    // The white pixel walks over all 32 * 18 = 576 places, one step per seed. Neighbouring seeds
    // therefore differ even where two close colours round to the same RGB value.
    image.setPixel(seed % 32, seed / 32 % 18, 0xffffffff);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Writes `count` pictures with seeds from `seed` upwards. Names start at frame-00000.png in every
// folder, so callers that want different contents in different folders must pass seed ranges that
// do not overlap.
void writeFiles(const QString &folder, int count, int seed)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/frame-%1.png").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(smallPNG(seed + i)) < 0)
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
}

// Waits for the event loop until the condition holds, checked on each of the signals.
template <typename Signal>
void waitUntil(library::LibrarySession &session, Signal signal, const std::function<bool()> &done)
{
    // The condition may hold already, and then no further signal need come. Without this check the
    // loop below could wait for ever.
    if (done())
        return;
    QEventLoop loop;
    // The loop is the connection's context object, so the connection ends when the loop is
    // destroyed on return. A later signal therefore cannot reach the captured references.
    QObject::connect(&session, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    // There is no time limit: the condition must come true at some emission of the signal.
    loop.exec();
}

// --- start-up ---

// Four folders of 2,500 frames connected, indexed (index files and start-up
// snapshots written) and shown as All Folders by the user's library in the
// XDG roots of `root`.
void prepareStartup(const QString &root)
{
    // The marker is created as the very last step. A preparation that was interrupted leaves none,
    // and the next run starts over.
    const QString marker = root + QStringLiteral("/.prepared");
    if (QFile::exists(marker))
        return;
    // Deletes everything under the root, including a half-finished library, so the path must be
    // one that belongs to this benchmark.
    QDir(root).removeRecursively();
    useRoots(root);
    QList<storage::FolderConnection> connections;
    for (int f = 0; f < startupFolders; ++f) {
        const QString folder = root + QStringLiteral("/library/Folder %1").arg(f + 1);
        // The seed ranges follow one another: the first folder uses 0 to 2499, the second 2500 to
        // 4999. No seed is used twice in the library.
        writeFiles(folder, framesPerFolder, f * framesPerFolder);
        // The floor child later finds each start-up snapshot by this id, which it reads back from
        // the saved connections.
        connections.append({QUuid::createUuid().toString(QUuid::WithoutBraces), QDir(folder).dirName(),
                            platform::FolderBookmark::create(folder)});
    }
    // Saved before the session is made, so that its restore finds the four folders.
    storage::FolderConnections::save(connections, platform::UserDefaults::standard());
    {
        // The inner scope destroys the session before the defaults are flushed and the marker is
        // written, so whatever it still stores on the way out comes first.
        library::LibrarySession::Options options;
        options.restoreSession = true;
        library::LibrarySession session(std::move(options));
        platform::blockingWait(session.waitForRestore());
        platform::blockingWait(session.waitForIndexing());
        session.setDestination(model::Destination::allFolders());
        platform::blockingWait(session.waitForSnapshot());
        // Saves All Folders as the place to come back to. The session child sets no destination
        // itself and waits for a snapshot with the frames of all four folders.
        session.saveBrowsingState();
        // Checked before the marker is written, so a library with the wrong number of frames is
        // never taken for a prepared one.
        if (session.snapshot().collection().size() != startupFolders * framesPerFolder)
            qFatal("prepared %lld frames", static_cast<long long>(session.snapshot().collection().size()));
    }
    platform::UserDefaults::standard().flush();
    QFile(marker).open(QIODevice::WriteOnly);
}

// A child: the user's library from process start to its first snapshot
// holding every cached frame.
int startupSession()
{
    library::LibrarySession::Options options;
    options.restoreSession = true;
    library::LibrarySession session(std::move(options));
    // The session may publish snapshots with fewer frames first; the wait passes over those and
    // ends at the first one that holds all 10,000.
    waitUntil(session, &library::LibrarySession::snapshotChanged,
              [&] { return session.snapshot().collection().size() >= startupFolders * framesPerFolder; });
    // Two numbers separated by a space, wall then CPU. runChild parses exactly this form, so
    // nothing else may be printed to standard output.
    std::printf("%.3f %.3f\n", sinceProcessStart(), monotonicMs(CLOCK_PROCESS_CPUTIME_ID));
    // std::_Exit does not flush stdio, and output to a pipe is buffered, so without this call the
    // figures would be lost.
    std::fflush(stdout);
    // The index runs it started are of no interest here.
    std::_Exit(0);
}

// A child: the same start-up files read and the snapshot built directly.
int startupFloor()
{
    // The standard defaults and the cache root both follow the XDG folders that main has set, so
    // this child reads the same prepared files as the session child.
    const platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const QList<storage::FolderConnection> connections = storage::FolderConnections::load(defaults);
    const QString cacheRoot = storage::LocalCache::cacheRoot();
    QList<model::FrameItem> frames;
    QList<model::LibraryFolder> folders;
    for (const storage::FolderConnection &connection : connections) {
        frames += storage::StartupFolderSnapshot::read(connection.id, cacheRoot);
        // Only the id and the name are filled in; the folder gets neither a location nor a status
        // of its own.
        folders.append({connection.id, connection.name, std::nullopt, false, {}});
    }
    const model::LibraryIndex index(frames, folders);
    const model::LibrarySnapshot snapshot = model::LibrarySnapshot::build(
        index, model::Destination::allFolders(), {}, model::FrameSort::source, {}, model::LibrarySnapshot{});
    // Too few frames end the child with code 1, which runChild reports as a failure. A floor that
    // found no start-up files can therefore not pass as a fast one.
    if (snapshot.collection().size() < startupFolders * framesPerFolder)
        return 1;
    std::printf("%.3f %.3f\n", sinceProcessStart(), monotonicMs(CLOCK_PROCESS_CPUTIME_ID));
    std::fflush(stdout);
    std::_Exit(0);
}

// A child's figures: milliseconds since it started, and of CPU time.
struct ChildFigures
{
    double wall = 0;
    double cpu = 0;
};

// Starts this same program in a child mode and reads its two figures. Returns nothing if the exit
// code is not 0 or either number cannot be read.
std::optional<ChildFigures> runChild(const QString &mode, const QString &root)
{
    QProcess child;
    // Error messages of the child go straight to the terminal, while its standard output is kept
    // for parsing.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Taken directly before the start, so the child's figure includes the creation of its process.
    // The child gets the value by inheriting the environment.
    qputenv("QUILLMOTE_BENCH_SPAWNED_MS", QByteArray::number(monotonicMs(), 'f', 3));
    child.start(QCoreApplication::applicationFilePath(), {mode, root});
    child.waitForFinished(120'000);
    // Removed again so that later children, such as those started by hyperfine, do not count from
    // an old moment; sinceProcessStart then uses the kernel's start time.
    qunsetenv("QUILLMOTE_BENCH_SPAWNED_MS");
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    bool wallRead = false;
    bool cpuRead = false;
    // On a short list value() gives an empty array, whose conversion reports failure. Missing
    // output is thus told apart from a real 0.
    const ChildFigures read{figures.value(0).toDouble(&wallRead), figures.value(1).toDouble(&cpuRead)};
    if (child.exitCode() != 0 || !wallRead || !cpuRead)
        return std::nullopt;
    return read;
}

// hyperfine's mean wall milliseconds of each command, in order.
QList<double> hyperfine(const QStringList &commands, const QString &root)
{
    // The tool is optional: without it the list is empty, and startup prints -1 for both of its
    // figures.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("hyperfine"));
    if (program.isEmpty())
        return {};
    const QString json = root + QStringLiteral("/hyperfine.json");
    // With -N the commands run without a shell, so no shell start-up is in the means. Each command
    // gets 2 warm-up runs and 10 counted ones.
    QStringList arguments{QStringLiteral("-N"), QStringLiteral("--warmup"), QStringLiteral("2"),
                          QStringLiteral("--runs"), QStringLiteral("10"), QStringLiteral("--style"),
                          QStringLiteral("none"), QStringLiteral("--export-json"), json};
    arguments += commands;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(600'000);
    QFile file(json);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The exported means are in seconds, so 0.25 becomes 250 ms. They stand in the order of the
    // commands, which startup relies on to tell session from floor.
    QList<double> means;
    for (const QJsonValue &result : QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("results")).toArray())
        means.append(result.toObject().value(QStringLiteral("mean")).toDouble() * 1000);
    return means;
}

// Prepares the roots if needed, runs the session and the floor child in turn, has hyperfine time
// both programs whole, and prints one line of medians.
void startup(const QString &work)
{
    const QString root = work + QStringLiteral("/startup");
    // Preparation runs in a process of its own, where main sets the roots before any setting is
    // read. This process has not pointed its own settings there yet.
    QProcess prepare;
    prepare.setProcessChannelMode(QProcess::ForwardedChannels);
    prepare.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--prepare-startup"), root});
    prepare.waitForFinished(-1);
    if (prepare.exitCode() != 0)
        qFatal("preparing the start-up roots failed");
    // Taken after the preparation and before the rounds, so it tells how busy the machine was when
    // measuring began.
    const double load = bench::loadAverage();
    useRoots(root);
    std::vector<double> session;
    std::vector<double> floor;
    std::vector<double> sessionCPU;
    std::vector<double> floorCPU;
    // Alternating, so that a change of the machine's load falls on both.
    for (int round = 0; round < startupRounds; ++round) {
        const auto ours = runChild(QStringLiteral("--startup-session"), root);
        const auto base = runChild(QStringLiteral("--startup-floor"), root);
        if (!ours || !base)
            qFatal("a start-up child failed");
        session.push_back(ours->wall);
        floor.push_back(base->wall);
        sessionCPU.push_back(ours->cpu);
        floorCPU.push_back(base->cpu);
    }
    const QString self = QCoreApplication::applicationFilePath();
    // These runs have no spawn time in their environment and print to nowhere; hyperfine measures
    // from outside, with process exit included. Its export goes to the work folder, not into the
    // prepared root.
    const QList<double> whole = hyperfine({self + QStringLiteral(" --startup-session ") + root,
                                           self + QStringLiteral(" --startup-floor ") + root},
                                          work);
    // The ratios divide one median by the other; they are not medians of the ratios of single
    // rounds.
    std::printf("library_folders_startup frames=%d folders=%d first_snapshot_ms=%.1f first_snapshot_cpu_ms=%.1f "
                "floor_ms=%.1f floor_cpu_ms=%.1f ratio=%.2f cpu_ratio=%.2f hyperfine_session_ms=%.1f "
                "hyperfine_floor_ms=%.1f goal_ms=300 goal_ratio=1.5 load=%.1f\n",
                startupFolders * framesPerFolder, startupFolders, median(session), median(sessionCPU), median(floor),
                median(floorCPU), median(session) / median(floor), median(sessionCPU) / median(floorCPU),
                whole.value(0, -1), whole.value(1, -1), load);
    std::fflush(stdout);
}

// --- moves ---

struct MoveLibrary
{
    // Members are initialised in the order of their declaration. The root comes first because
    // emptied() clears it, and all the other paths are built from it.
    QString root;
    QString a;
    QString b;
    platform::UserDefaults defaults;
    storage::PersonalStateStore store;
    // Declared last and so destroyed first, while the defaults and the store it points to still
    // exist.
    std::unique_ptr<library::LibrarySession> session;

    // A fresh folder for each run.
    static QString emptied(const QString &path)
    {
        // Files left over from an earlier run would be indexed as well and break the checks for
        // exactly 1,000 frames.
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

    // Sets up folder A with 1,000 files and an empty folder B, connects both, and returns only
    // when the session has indexed them and shows All Folders.
    explicit MoveLibrary(const QString &work)
        : root(emptied(work + QStringLiteral("/moves"))), a(root + QStringLiteral("/library/A")),
          b(root + QStringLiteral("/library/B")), defaults(root + QStringLiteral("/defaults.json")),
          store(root + QStringLiteral("/library.sqlite"), false, false)
    {
        writeFiles(a, movedFrames, 0);
        QDir().mkpath(b);
        // Fixed ids in place of random ones, so that the moves and the refreshes can name the
        // folders directly.
        storage::FolderConnections::save({{QStringLiteral("A"), QStringLiteral("A"), platform::FolderBookmark::create(a)},
                                          {QStringLiteral("B"), QStringLiteral("B"), platform::FolderBookmark::create(b)}},
                                         defaults);
        library::LibrarySession::Options options;
        options.restoreSession = true;
        options.defaults = &defaults;
        options.personalState = &store;
        options.sampleFrames = library::FrameList{};
        options.cacheRoot = root + QStringLiteral("/cache");
        options.unsortedLocation = root + QStringLiteral("/Unsorted");
        options.operationsRoot = root + QStringLiteral("/operations");
        session = std::make_unique<library::LibrarySession>(std::move(options));
        platform::blockingWait(session->waitForRestore());
        settle();
        session->setDestination(model::Destination::allFolders());
        platform::blockingWait(session->waitForSnapshot());
    }

    void settle() { platform::blockingWait(session->waitForIndexing()); }

    // The indexed frames of a folder (the files on disk).
    library::FrameList framesIn(const QString &folderID) const
    {
        // The filler frames carry the same folder id but have no file behind them. Leaving them
        // out by their id prefix means that only real files are ever moved or counted.
        library::FrameList frames;
        for (const model::FrameItem &frame : session->frames())
            if (frame.folderID == folderID && !frame.id.startsWith(QStringLiteral("shown-")))
                frames.append(frame);
        return frames;
    }

    // Frames of no file that fill the library up to 100,000; the next index
    // run of the folder drops them again.
    void fill(const QString &folderID, const QString &folder)
    {
        library::FrameList shown;
        // With 1,000 files indexed this is 99,000. Any filler still in the session counts as
        // present and is not added twice.
        const int count = shownFrames - int(session->frames().size());
        shown.reserve(count);
        for (int i = 0; i < count; ++i) {
            model::FrameItem frame;
            frame.id = QStringLiteral("shown-%1").arg(i);
            frame.folderID = folderID;
            // Forty frames share one source, so 99,000 fillers make 2,475 sources.
            frame.sourceID = QStringLiteral("source-%1").arg(i / 40);
            frame.title = QStringLiteral("Video %1").arg(i / 40);
            frame.url = model::Url::fromLocalFile(folder + QStringLiteral("/shown-%1.png").arg(i));
            frame.pixelWidth = 1920;
            frame.pixelHeight = 1080;
            frame.added = model::Date{757'000'000.0 + double(i)};
            shown.append(std::move(frame));
        }
        session->mergeIndexedFrames(shown);
        // Waits here so that building the large snapshot does not run into the work that is timed
        // next.
        platform::blockingWait(session->waitForSnapshot());
    }

    // Makes the session see what the floor moved.
    void reindex()
    {
        // A direct move changes both folders: one lost its files and the other gained them. Both
        // have to be scanned, or the next round would find the wrong number of frames.
        session->refreshFolder(QStringLiteral("A"));
        session->refreshFolder(QStringLiteral("B"));
        settle();
    }
};

// Moves the frames one by one, each awaited before the next. The list and the strings are taken by
// value because a coroutine keeps only its own copies across a suspension; the operations object
// must outlive the task.
QCoro::Task<void> moveDirectly(storage::FileOperations &operations, library::FrameList frames, QString from,
                               QString to, QString folderID)
{
    for (const model::FrameItem &frame : std::as_const(frames))
        co_await operations.movePortable(frame, from, to, folderID, std::nullopt, std::nullopt);
}

// In each round the session moves the files to the other folder and the file operations alone
// bring them back, so every round starts from the same layout.
void moves(const QString &work)
{
    const double load = bench::loadAverage();
    MoveLibrary library(work);
    std::vector<Timing> session;
    std::vector<Timing> floor;
    // Handed to every move, so whatever the session records for undo falls within its measured
    // time. Nothing is undone here.
    platform::UndoManager undo;
    for (int round = 0; round < moveRounds; ++round) {
        // The session moves the files one way, the file operations alone back.
        const bool forth = library.framesIn(QStringLiteral("A")).size() == movedFrames;
        const QString fromID = forth ? QStringLiteral("A") : QStringLiteral("B");
        const QString toID = forth ? QStringLiteral("B") : QStringLiteral("A");
        const QString from = forth ? library.a : library.b;
        const QString to = forth ? library.b : library.a;
        library::FrameList moving = library.framesIn(fromID);
        if (moving.size() != movedFrames)
            qFatal("%lld frames to move", static_cast<long long>(moving.size()));
        // Done after the real frames were collected and before the clock starts. The last re-index
        // dropped the fillers, so each round needs them again.
        library.fill(fromID, from);
        library::IdSet ids;
        for (const model::FrameItem &frame : std::as_const(moving))
            ids.insert(frame.id);
        library::LibrarySession &s = *library.session;
        // moveFrames only starts the work; the end shows when the session is no longer busy. This
        // relies on the busy state being set by the time moveFrames returns, or the wait would end
        // at once.
        session.push_back(timed([&] {
            if (!s.moveFrames(ids, toID, &undo))
                qFatal("the session refused the move");
            waitUntil(s, &library::LibrarySession::fileOperationBusyChanged, [&] { return !s.fileOperationBusy(); });
        }));
        // Indexing that follows the move is left out of the timing, but must finish before the
        // frames can be read from the target folder.
        library.settle();
        // The frames are fetched again because the direct move needs them as they now are, with
        // their new folder and path.
        moving = library.framesIn(toID);
        if (moving.size() != movedFrames)
            qFatal("%lld frames moved", static_cast<long long>(moving.size()));
        // Source and target are swapped to bring the files back. The blocking wait keeps the
        // references in the coroutine valid until it is done.
        floor.push_back(timed(
            [&] { platform::blockingWait(moveDirectly(s.fileOperations(), moving, to, from, fromID)); }));
        library.reindex();
    }
    const double wall = medianOf(session, &Timing::wall);
    const double cpu = medianOf(session, &Timing::cpu);
    const double floorWall = medianOf(floor, &Timing::wall);
    const double floorCPU = medianOf(floor, &Timing::cpu);
    // Overhead is the excess over the floor in percent: 110 ms against 100 ms gives (1.1 - 1) *
    // 100 = 10.
    std::printf("library_folders_moves frames=%d moved=%d session_ms=%.1f session_cpu_ms=%.1f "
                "file_operations_ms=%.1f file_operations_cpu_ms=%.1f overhead=%.1f%% cpu_overhead=%.1f%% "
                "goal_overhead=10%% load=%.1f\n",
                shownFrames, movedFrames, wall, cpu, floorWall, floorCPU, (wall / floorWall - 1) * 100,
                (cpu / floorCPU - 1) * 100, load);
    std::fflush(stdout);
}

library::IdSet idsOf(const library::FrameList &frames)
{
    library::IdSet ids;
    for (const model::FrameItem &frame : frames)
        ids.insert(frame.id);
    return ids;
}

// Both the undo and the floor need the files in B at the start, so each round moves them there
// twice: once to be undone by the session, once to be moved back directly.
void moveUndo(const QString &work)
{
    const double load = bench::loadAverage();
    MoveLibrary library(work);
    library::LibrarySession &s = *library.session;
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    // Brings all 1,000 files from A to B, untimed, and returns only after indexing, so that
    // framesIn(b) is up to date for what follows.
    const auto moveToB = [&](platform::UndoManager *undo) {
        const library::FrameList moving = library.framesIn(a);
        if (moving.size() != movedFrames)
            qFatal("%lld frames to move", static_cast<long long>(moving.size()));
        if (!s.moveFrames(idsOf(moving), b, undo))
            qFatal("the session refused the move");
        waitUntil(s, &library::LibrarySession::fileOperationBusyChanged, [&] { return !s.fileOperationBusy(); });
        library.settle();
    };
    std::vector<Timing> session;
    std::vector<Timing> floor;
    for (int round = 0; round < moveRounds; ++round) {
        // A new manager for each round, so that undo() can only mean this round's move. It has to
        // live until the timed undo has ended.
        platform::UndoManager undo;
        moveToB(&undo);
        // The undo finds each moved frame among 100,000.
        library.fill(b, library.b);
        session.push_back(timed([&] {
            if (!undo.undo())
                qFatal("nothing to undo");
            waitUntil(s, &library::LibrarySession::fileOperationBusyChanged, [&] { return !s.fileOperationBusy(); });
        }));
        // The undone files must be indexed in A again before moveToB counts them there.
        library.settle();
        // No undo manager this time, as the file operations move these files back without the
        // session.
        moveToB(nullptr);
        const library::FrameList moved = library.framesIn(b);
        floor.push_back(timed(
            [&] { platform::blockingWait(moveDirectly(s.fileOperations(), moved, library.b, library.a, a)); }));
        // Tells the session of the direct move and drops the fillers, which leaves A with its
        // 1,000 files for the next round.
        library.reindex();
    }
    const double wall = medianOf(session, &Timing::wall);
    const double cpu = medianOf(session, &Timing::cpu);
    const double floorWall = medianOf(floor, &Timing::wall);
    const double floorCPU = medianOf(floor, &Timing::cpu);
    std::printf("library_folders_move_undo frames=%d moved=%d session_ms=%.1f session_cpu_ms=%.1f "
                "file_operations_ms=%.1f file_operations_cpu_ms=%.1f overhead=%.1f%% cpu_overhead=%.1f%% load=%.1f\n",
                shownFrames, movedFrames, wall, cpu, floorWall, floorCPU, (wall / floorWall - 1) * 100,
                (cpu / floorCPU - 1) * 100, load);
    std::fflush(stdout);
}

// --- re-index ---

// Every connected folder of the start-up library scanned again, unchanged:
// through the session, then through catalogs of the same cache alone.
int reindexChild()
{
    const double load = bench::loadAverage();
    library::LibrarySession::Options options;
    options.restoreSession = true;
    library::LibrarySession session(std::move(options));
    platform::blockingWait(session.waitForRestore());
    // The indexing that start-up sets off must be over first, or the first timed round would
    // include part of it.
    platform::blockingWait(session.waitForIndexing());
    // Two parallel lists: ids[i] and paths[i] belong to the same folder. The unsorted folder is
    // left out because it is not one of the connected ones.
    QStringList ids;
    QStringList paths;
    for (const model::LibraryFolder &folder : session.folders())
        if (folder.url && folder.id != model::unsortedFolderID) {
            ids << folder.id;
            paths << folder.url->toLocalFile();
        }
    std::vector<Timing> ours;
    for (int round = 0; round < reindexRounds; ++round)
        ours.push_back(timed([&] {
            // All folders are refreshed before the wait, so their scans may overlap. The wait
            // relies on a refreshed folder being listed as indexing straight away.
            for (const QString &id : std::as_const(ids))
                session.refreshFolder(id);
            waitUntil(session, &library::LibrarySession::indexingFoldersChanged,
                      [&] { return session.indexingFolders().isEmpty(); });
        }));
    if (session.frames().size() != startupFolders * framesPerFolder)
        qFatal("re-indexed %lld frames", static_cast<long long>(session.frames().size()));

    // The catalogs share the session's store and cache root, so both sides work from the same
    // index files.
    storage::PersonalStateStore &store = session.personalState();
    const QString cacheRoot = session.cacheRoot();
    std::vector<Timing> floor;
    qsizetype counted = 0;
    // Catalogs made as the session makes them; like the session's, they have
    // read their index files once before the timed scans.
    std::vector<std::unique_ptr<storage::FolderCatalog>> catalogs;
    for (qsizetype i = 0; i < ids.size(); ++i)
        catalogs.push_back(std::make_unique<storage::FolderCatalog>(
            cacheRoot, store, &storage::ImageIndexer::isNonresident, storage::ReadPortable{}, &storage::imageReaderSize));
    // Runs reindexRounds + 1 times. Round 0 lets the catalogs read their index files and its time
    // is thrown away, which leaves five timed rounds.
    for (int round = 0; round <= reindexRounds; ++round) {
        const Timing took = timed([&] {
            // Every scan runs at once, as the session's do; each is drained on its own.
            std::vector<storage::IndexBatchStream> streams;
            // All streams are added before the first drain is made. The drains hold references
            // into this vector, and one more push_back could move its elements and leave those
            // references dangling.
            for (qsizetype i = 0; i < ids.size(); ++i)
                streams.push_back(catalogs[i]->index(paths[i], ids[i]));
            std::vector<QCoro::Task<qsizetype>> drains;
            // The lambda captures nothing and takes the stream as a parameter, because the lambda
            // object is gone after this statement while its coroutine runs on. QCoro tasks start
            // at once, so all drains are under way before the first wait.
            for (storage::IndexBatchStream &stream : streams)
                drains.push_back([](storage::IndexBatchStream &s) -> QCoro::Task<qsizetype> {
                    qsizetype frames = 0;
                    while (const auto batch = co_await s.next())
                        frames += batch->frames.size();
                    co_return frames;
                }(stream));
            // Reset in each round, so the check at the end sees the count of the last round only.
            counted = 0;
            for (auto &drain : drains)
                counted += platform::blockingWait(std::move(drain));
        });
        if (round > 0)
            floor.push_back(took);
    }
    std::printf("library_folders_reindex frames=%lld folders=%lld session_ms=%.1f session_cpu_ms=%.1f "
                "catalogs_ms=%.1f catalogs_cpu_ms=%.1f ratio=%.2f cpu_ratio=%.2f load=%.1f\n",
                static_cast<long long>(session.frames().size()), static_cast<long long>(ids.size()),
                medianOf(ours, &Timing::wall), medianOf(ours, &Timing::cpu), medianOf(floor, &Timing::wall),
                medianOf(floor, &Timing::cpu), medianOf(ours, &Timing::wall) / medianOf(floor, &Timing::wall),
                medianOf(ours, &Timing::cpu) / medianOf(floor, &Timing::cpu), load);
    std::fflush(stdout);
    // Accepts all 10,000 frames or none, since a scan of unchanged folders may have nothing to
    // deliver. Any other count is reported on standard error, apart from the figures.
    if (counted != 0 && counted != startupFolders * framesPerFolder)
        std::fprintf(stderr, "the catalogs delivered %lld frames\n", static_cast<long long>(counted));
    // Ends without running the destructors of the session and the catalogs; the figures were
    // flushed above.
    std::_Exit(0);
}

// Uses the same prepared library as the start-up figure. If the marker is there, the first child
// returns at once; the second does the measuring and prints the line itself.
void reindex(const QString &work)
{
    const QString root = work + QStringLiteral("/startup");
    QProcess prepare;
    prepare.setProcessChannelMode(QProcess::ForwardedChannels);
    prepare.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--prepare-startup"), root});
    prepare.waitForFinished(-1);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Set before the second child starts, so that it inherits the prepared library's folders.
    useRoots(root);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--reindex"), root});
    child.waitForFinished(-1);
}

} // namespace

int main(int argc, char **argv)
{
    // Read from argv directly, because the roots have to be set before a QCoreApplication exists.
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // In the modes that start with two dashes this argument is the prepared root itself, not the
    // work folder above it.
    const QString work = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/tmp/quillmote-library-folders-bench");
    // The children's roots must be in place before the application reads any setting.
    if (mode.startsWith(QStringLiteral("--")))
        useRoots(work);
    QCoreApplication application(argc, argv);
    if (mode == QLatin1String("--prepare-startup")) {
        prepareStartup(work);
        return 0;
    }
    if (mode == QLatin1String("--startup-session"))
        return startupSession();
    if (mode == QLatin1String("--startup-floor"))
        return startupFloor();
    if (mode == QLatin1String("--reindex"))
        return reindexChild();
    QDir().mkpath(work);
    // Without a mode all four figures run one after another; a named mode runs just its own.
    if (mode.isEmpty() || mode == QLatin1String("startup"))
        startup(work);
    if (mode.isEmpty() || mode == QLatin1String("moves"))
        moves(work);
    if (mode.isEmpty() || mode == QLatin1String("undo"))
        moveUndo(work);
    if (mode.isEmpty() || mode == QLatin1String("reindex"))
        reindex(work);
    return 0;
}
