// canRun for every window command with 100,000 selected frames in 20 folders
// (another count as "frames=N"),
// on the real library session behind the window's session interface, beside
// a plain loop of the same look-ups: one pass over the selected ids per
// frame-set rule (favorite, source, trash, reveal, share, move), each id
// looked up in a hash of the frames and its folder in a hash of the folders.
// Median of many rounds, with the same selection (the kept answers) and
// right after the selection changed (the goal: 1 ms), and the change itself
// with that first ask; one line.
#include "bench/BenchTiming.h"

#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/storage/PersonalStateStore.h"
#include "app/window/LibraryWindowSession.h"
#include "app/window/LibraryWindowState.h"
#include "app/window/WindowCommands.h"
#include "platform/BlockingWait.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace {

// frames() reads this when it builds the list, so main must set it from the arguments first. It
// must be at least 1, because main takes the first and the last frame.
int frameCount = 100'000;
constexpr int folderCount = 20;
// An odd number gives the sorted times a single middle one. It also decides which selection the
// change rounds end on.
constexpr int rounds = 101;
// The exit code compares against this too: the plain loop must succeed in this many passes.
constexpr int framePasses = 6;

// CPU time of the whole process in milliseconds, summed over its threads, so a difference can
// exceed the elapsed time when several threads work at once. 2 s and 500,000,000 ns give 2500.
double cpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Each call builds the same ids, which must match the folderID values made in frames(). Every
// folder gets a URL, and that is what the plain loop later takes as readable.
library::FolderList folders()
{
    library::FolderList list;
    for (int f = 0; f < folderCount; ++f)
        list.append({QStringLiteral("folder-%1").arg(f), QStringLiteral("Folder %1").arg(f),
                     model::Url::fromLocalFile(QStringLiteral("/library/folder-%1").arg(f)), false, {}});
    return list;
}

library::FrameList frames()
{
    library::FrameList list;
    for (int i = 0; i < frameCount; ++i) {
        model::FrameItem frame;
        // Padded to six digits: frame 42 becomes "frame-000042".
        frame.id = QStringLiteral("frame-%1").arg(i, 6, 10, QLatin1Char('0'));
        // Frames go round the folders in turn, so frame 45 lands in folder-5; 100,000 frames put
        // 5,000 in each.
        frame.folderID = QStringLiteral("folder-%1").arg(i % folderCount);
        // Integer division puts 50 frames in a row on one source: frames 100 to 149 share video-2,
        // and sourceURL below uses the same number.
        frame.sourceID = QStringLiteral("video-%1").arg(i / 50);
        frame.title = frame.id;
        frame.url = model::Url::fromLocalFile(QStringLiteral("/library/%1/%2.png").arg(frame.folderID, frame.id));
        frame.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/watch?v=%1").arg(i / 50));
        frame.pixelWidth = 1920;
        frame.pixelHeight = 1080;
        frame.added = model::Date{double(i)};
        frame.imageRevision = QStringLiteral("r1");
        list.append(frame);
    }
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    bool detail = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        // "detail" must match exactly, while "frames=500" is cut after its seven-character prefix
        // to give 500. Other arguments are ignored, and the last count given wins.
        if (argument == "detail")
            detail = true;
        else if (argument.startsWith("frames="))
            frameCount = argument.mid(7).toInt();
    }
    // Declared before the objects that use it, so the folder is removed only after they are
    // destroyed.
    QTemporaryDir directory;
    platform::UserDefaults defaults(directory.filePath(QStringLiteral("defaults.json")));
    storage::PersonalStateStore store{std::nullopt, false, false};
    const library::FrameList every = frames();

    library::LibrarySession::Options options;
    // The options take plain pointers, so defaults and store are declared ahead of the session and
    // outlive it.
    options.defaults = &defaults;
    options.personalState = &store;
    options.sampleFrames = every;
    library::LibrarySession session(std::move(options));
    session.setFolders(folders());
    session.setDestination(model::Destination::allFolders());
    // Waiting here, before the selection is made, keeps the session's start-up out of the timed
    // rounds.
    platform::blockingWait(session.waitForSnapshot());
    library::IdSet selected;
    for (const model::FrameItem &frame : every)
        selected.insert(frame.id);
    session.setSelected(selected);
    session.setFocusedID(every.first().id);

    preferences::Preferences preferences(defaults);
    window::LibraryWindowState state(preferences);
    window::LibraryWindowSession windowSession(session);
    window::WindowCommands commands(windowSession, state, {});

    // "detail": each command's first time and its median of 21, on stderr.
    if (detail)
        for (const preferences::ShortcutCommand command : preferences::allShortcutCommands) {
            // With "detail" this is the first ask of each command, so that cost falls here and no
            // longer in round 0 of the main measurement.
            const double first = bench::milliseconds([&] { commands.canRun(command); });
            std::vector<double> again;
            for (int i = 0; i < 21; ++i)
                again.push_back(bench::milliseconds([&] { commands.canRun(command); }));
            std::fprintf(stderr, "%s first %.3f ms, then %.3f ms\n", qPrintable(preferences::toString(command)), first,
                         bench::median(again));
        }

    int available = 0;
    std::vector<double> ours;
    std::vector<double> oursCpu;
    for (int round = 0; round < rounds; ++round) {
        // Read outside the timed call, so the CPU figure also takes in the small cost of the
        // timing itself.
        const double cpu = cpuMilliseconds();
        ours.push_back(bench::milliseconds([&] {
            // Reset in every round, so the printed number counts the commands of one round and not
            // the sum of 101.
            available = 0;
            for (const preferences::ShortcutCommand command : preferences::allShortcutCommands)
                available += commands.canRun(command) ? 1 : 0;
        }));
        oursCpu.push_back(cpuMilliseconds() - cpu);
    }

    // After a selection change (10,000 and 9,999 frames in turn) the kept
    // answers are gathered again: one pass per summary.
    library::IdSet fewer = selected;
    // One frame less is enough to make the two selections differ, while the amount of work stays
    // practically the same.
    fewer.remove(every.last().id);
    std::vector<double> changed;
    std::vector<double> changeAndAsk;
    for (int round = 0; round < rounds; ++round) {
        // This timer starts before setSelected and is read after the asks, so it covers both; the
        // inner measurement covers the asks alone.
        QElapsedTimer change;
        change.start();
        // Round 0 sets `fewer`, which differs from the full selection made above, and the two then
        // alternate, so no round sets the selection already in place.
        session.setSelected(round % 2 ? selected : fewer);
        changed.push_back(bench::milliseconds([&] {
            for (const preferences::ShortcutCommand command : preferences::allShortcutCommands)
                commands.canRun(command);
        }));
        changeAndAsk.push_back(double(change.nsecsElapsed()) / 1e6);
    }
    // The last round is number 100, an even one, which left `fewer` selected; this puts the full
    // selection back.
    session.setSelected(selected);

    // Both hashes are built before the clock starts, so the plain loop is charged for its look-ups
    // and not for its preparation.
    QHash<QString, qsizetype> positions;
    for (qsizetype i = 0; i < every.size(); ++i)
        positions.insert(every[i].id, i);
    QHash<QString, bool> readableFolders;
    for (const model::LibraryFolder &folder : folders())
        readableFolders.insert(folder.id, folder.url.has_value());
    int passed = 0;
    std::vector<double> floor;
    std::vector<double> floorCpu;
    for (int round = 0; round < rounds; ++round) {
        const double cpu = cpuMilliseconds();
        floor.push_back(bench::milliseconds([&] {
            passed = 0;
            for (int pass = 0; pass < framePasses; ++pass) {
                // Nothing leaves the inner loop early: a failed frame only skips the later tests,
                // and each id is still looked up. With 100,000 frames one round visits 600,000
                // ids.
                bool all = true;
                for (const QString &id : selected) {
                    const auto found = positions.constFind(id);
                    // The found test must come before every[*found], since the end iterator may
                    // not be read. A folder missing from the hash yields false and counts as
                    // unreadable.
                    all = all && found != positions.cend() &&
                          readableFolders.value(every[*found].folderID) && !every[*found].isSample;
                }
                passed += all ? 1 : 0;
            }
        }));
        floorCpu.push_back(cpuMilliseconds() - cpu);
    }
    // The plain loop's median divides both ratios: 3 ms against 2 ms prints 1.50, and a value
    // below 1 means canRun was faster.
    const double oursMs = bench::median(ours);
    const double floorMs = bench::median(floor);
    std::printf("window_can_run_all_commands frames=%d selected=%d folders=%d commands=%d available=%d ours_ms=%.3f "
                "ours_cpu_ms=%.3f after_selection_change_ms=%.3f change_and_first_ask_ms=%.3f plain_loop_ms=%.3f plain_loop_cpu_ms=%.3f ratio=%.2f "
                "ratio_after_change=%.2f goal_ratio=2 goal_ms=1 load=%.1f\n",
                frameCount, int(selected.size()), folderCount, int(preferences::allShortcutCommands.size()), available,
                oursMs, bench::median(oursCpu), bench::median(changed), bench::median(changeAndAsk), floorMs, bench::median(floorCpu),
                oursMs / floorMs, bench::median(changed) / floorMs, bench::loadAverage());
    // The exit code tells only whether the last plain round accepted every selected frame in all
    // passes. Missing the printed goals does not make the run fail.
    return passed == framePasses ? 0 : 1;
}
