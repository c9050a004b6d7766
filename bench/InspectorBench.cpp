// Frame actions and the inspector, one line per figure beside its goal or peer:
//   building the frame context menu for 50,000 frames with 5,000 selected in
//   30 folders (goal: within one 16 ms frame);
//   the drag payload of 1,000 frames (goal: within one 16 ms frame);
//   the selection summary of 10,000 files against a plain stat of each;
//   content digests of 10 copies of a 32 MiB PNG against sha256sum of the
//   same files (goal: at most 1.3x).
#include "bench/BenchTiming.h"

#include "app/library/FrameMimeData.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/viewer/CopiesComparison.h"
#include "app/viewer/FrameContextMenu.h"
#include "app/viewer/InspectorFacts.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QFileInfo>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using bench::median;
using bench::milliseconds;

// An odd number of rounds leaves one middle value, so a single slow round does not shift the
// median. The digests use 5 rounds of their own because each one reads hundreds of MiB twice.
constexpr int rounds = 7;

// Times the menu over a session of made-up frames, then two yardsticks over the same selection:
// the session's move checks alone, and one plain pass. The drag payload is measured here too,
// because it reuses the frame list.
void contextMenu(const QString &root)
{
    // The selection takes every 50000 / 5000 = 10th frame, so the frame count must stay a multiple
    // of the selected count for the printed figure to be exact.
    constexpr int frameCount = 50000, selectedCount = 5000, folderCount = 30;
    platform::UserDefaults defaults(root + QStringLiteral("/defaults.json"));
    platform::ManualClock clock;
    library::LibrarySession::Options options;
    // The options hold plain pointers to the clock and the defaults. Both are declared before the
    // session, so they are destroyed after it.
    options.clock = &clock;
    options.defaults = &defaults;
    options.sampleFrames = library::FrameList{};
    // The cache, the unsorted folder and the operations folder all lie under the temporary root,
    // which keeps the run away from the user's usual places.
    options.cacheRoot = root + QStringLiteral("/cache");
    options.unsortedLocation = root + QStringLiteral("/unsorted");
    options.operationsRoot = root + QStringLiteral("/operations");
    library::LibrarySession session(std::move(options));
    library::FolderList folders;
    for (int f = 0; f < folderCount; ++f) {
        const QString id = QStringLiteral("folder%1").arg(f);
        folders.append({id, id, model::Url::fromLocalFile(QStringLiteral("/frames/") + id), false,
                        model::FolderStatus::ready()});
    }
    session.setFolders(folders);
    library::FrameList frames;
    frames.reserve(frameCount);
    library::IdSet selected;
    for (int i = 0; i < frameCount; ++i) {
        model::FrameItem item;
        item.id = QStringLiteral("f%1").arg(i, 6, 10, QLatin1Char('0'));
        // Frames go round the folders in turn: frame 31 lands in folder1. Selected indices are
        // multiples of 10, so the selection lies in folder0, folder10 and folder20 only.
        item.folderID = folders.at(i % folderCount).id;
        // Ten frames in a row share a source. With every tenth frame selected, the 5,000 selected
        // frames have 5,000 different sources.
        item.sourceID = QStringLiteral("s%1").arg(i / 10);
        item.title = item.id;
        item.url = model::Url::fromLocalFile(QStringLiteral("/frames/") + item.folderID + QLatin1Char('/') + item.id +
                                             QStringLiteral(".png"));
        item.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/watch?v=") + item.sourceID);
        item.isFavorite = i % 3 == 0;
        item.imageRevision = QStringLiteral("r");
        frames.append(item);
        if (i % (frameCount / selectedCount) == 0)
            selected.insert(item.id);
    }
    session.setDestination(model::Destination::allFolders());
    session.setFrames(frames);
    // The snapshot is published through the event loop. Pumping it until nothing is pending keeps
    // that work out of the timed menu rounds.
    while (session.snapshotPending())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    preferences::Preferences preferences(defaults);
    shortcuts::ShortcutStore store(preferences);
    // The clicked frame is taken from the selection itself, so the menu is built for the whole
    // selection and not for a lone frame outside it.
    const QString clicked = *selected.cbegin();
    std::vector<double> times;
    qsizetype rows = 0;
    for (int r = 0; r < rounds; ++r)
        times.push_back(milliseconds([&] {
            // The request is filled anew in each round, so its set-up counts towards the menu's
            // time.
            viewer::FrameMenuRequest request;
            request.session = &session;
            request.frameID = clicked;
            request.ids = selected;
            request.shortcuts = &store;
            request.onOpen = [] {};
            rows = viewer::FrameContextMenu::make(request)->size();
        }));
    // The share of the session's own move checks, one per folder.
    std::vector<double> moveChecks;
    for (int r = 0; r < rounds; ++r)
        moveChecks.push_back(milliseconds([&] {
            // 30 calls a round, each given the whole selection. The answers are dropped; only the
            // time is wanted, as the canMove share in the printed line.
            for (const model::LibraryFolder &folder : session.folders())
                (void)session.canMove(selected, folder.id);
        }));
    // The floor: what any menu must look at, in one plain pass: the selected
    // frames found by id, their favorite and source, and per folder whether
    // some selected frame lies elsewhere.
    QHash<QString, qsizetype> positions;
    // The id lookup table is built outside the timing, so the floor pays for 5,000 lookups but not
    // for 50,000 insertions.
    positions.reserve(frames.size());
    for (qsizetype i = 0; i < frames.size(); ++i)
        positions.insert(frames.at(i).id, i);
    std::vector<double> floorTimes;
    qsizetype floorCount = 0;
    for (int r = 0; r < rounds; ++r)
        floorTimes.push_back(milliseconds([&] {
            QSet<QString> folderIDs, sources;
            qsizetype favorites = 0;
            for (const QString &id : selected) {
                const model::FrameItem &item = frames.at(positions.value(id));
                folderIDs.insert(item.folderID);
                sources.insert(item.sourceID);
                favorites += item.isFavorite ? 1 : 0;
            }
            qsizetype movable = 0;
            // A folder counts when the selection spans several folders, or when its single folder
            // is another one. Here it spans three, so all 30 folders count.
            for (const model::LibraryFolder &folder : folders)
                movable += folderIDs.size() > 1 || !folderIDs.contains(folder.id) ? 1 : 0;
            // The sum is printed as floor_work, so the compiler cannot drop the pass as unused. It
            // comes to 1,667 favorites + 5,000 sources + 30 folders = 6,697.
            floorCount = favorites + sources.size() + movable;
        }));
    const double menuMs = median(times), floorMs = median(floorTimes);
    std::printf("inspector_context_menu frames=%d selected=%d folders=%d rows=%lld median_ms=%.2f goal_ms=16 "
                "of_which_session_canMove_ms=%.2f floor=plain_selection_pass floor_ms=%.3f ratio=%.1f floor_work=%lld\n",
                frameCount, selectedCount, folderCount, (long long)rows, menuMs, median(moveChecks), floorMs,
                floorMs > 0 ? menuMs / floorMs : 0.0, (long long)floorCount);

    // The drag payload of 1,000 frames.
    library::FrameList dragged = frames.mid(0, 1000);
    std::vector<double> dragTimes;
    for (int r = 0; r < rounds; ++r)
        dragTimes.push_back(milliseconds([&] {
            // Building and destroying the object are both inside the timing. Only the list of
            // formats is asked for, not the data behind any of them.
            library::FrameMimeData data(dragged, library::FrameMimeData::Purpose::drag);
            (void)data.formats();
        }));
    std::printf("inspector_drag_payload frames=1000 median_ms=%.2f goal_ms=16\n", median(dragTimes));
}

// Compares the inspector's summary with one size query per file, over 10,000 real files. The
// contents are filler, not images, because the peer looks at sizes alone.
void summary(const QString &root)
{
    constexpr int fileCount = 10000;
    library::FrameList frames;
    const QString folder = root + QStringLiteral("/summary");
    QDir().mkpath(folder);
    for (int i = 0; i < fileCount; ++i) {
        const QString path = folder + QStringLiteral("/%1.png").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        // Sizes run from 100 to 1,099 bytes and repeat every 1,000 files; file 1234 gets 100 + 234
        // = 334 bytes.
        file.write(QByteArray(100 + i % 1000, 'x'));
        model::FrameItem item;
        item.url = model::Url::fromLocalFile(path);
        item.imageRevision = QStringLiteral("r");
        frames.append(item);
    }
    // Made once, outside the timing. Both sides work from this request, so they cover the same
    // list of files.
    const auto request = viewer::InspectorContent::request(frames, QUrl::fromLocalFile(folder));
    std::vector<double> ours, plain;
    for (int r = 0; r < rounds; ++r) {
        ours.push_back(milliseconds([&] { (void)viewer::InspectorFileSummary::read(request); }));
        // QFileInfo remembers what it has read, so a new object for each file makes every round
        // ask the file system again.
        plain.push_back(milliseconds([&] {
            qint64 total = 0;
            for (const auto &file : request.files)
                total += QFileInfo(file.url.toLocalFile()).size();
            (void)total;
        }));
    }
    std::printf("inspector_selection_summary files=%d median_ms=%.2f peer=qfileinfo_size peer_ms=%.2f ratio=%.2f\n",
                fileCount, median(ours), median(plain), median(ours) / median(plain));
}

// Digests ten equal files one after another in this process, and gives the same ten paths to a
// single sha256sum process as the peer.
void digests(const QString &root)
{
    // A noise image barely compresses: about 32 MiB as a PNG.
    QImage image(2900, 2900, QImage::Format_ARGB32);
    auto *random = QRandomGenerator::global();
    // ARGB32 takes 4 bytes a pixel, so each line is exactly `width` 32-bit words. The raw pixels
    // come to 2900 * 2900 * 4 = 33,640,000 bytes, about 32 MiB.
    for (int y = 0; y < image.height(); ++y)
        random->fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
    const QString first = root + QStringLiteral("/copy0.png");
    if (!image.save(first, "PNG", 0))
        std::abort();
    QStringList paths{first};
    for (int i = 1; i < 10; ++i) {
        const QString path = root + QStringLiteral("/copy%1.png").arg(i);
        QFile::copy(first, path);
        paths.append(path);
    }
    const double mib = double(QFileInfo(first).size()) / (1024 * 1024);
    std::vector<double> ours, peer;
    for (int r = 0; r < 5; ++r) {
        // A missing digest aborts the run; otherwise a file that could not be read would pass for
        // a very fast one.
        ours.push_back(milliseconds([&] {
            for (const QString &path : std::as_const(paths))
                if (!viewer::CopiesComparison::fileDigest(path))
                    std::abort();
        }));
        // The peer's time includes starting the process. The -1 lifts QProcess's default limit of
        // 30 seconds, so a slow disk does not cut the wait short.
        peer.push_back(milliseconds([&] {
            QProcess process;
            process.start(QStringLiteral("sha256sum"), paths);
            process.waitForFinished(-1);
        }));
    }
    std::printf("inspector_copy_digests copies=10 file_mib=%.1f median_ms=%.1f peer=sha256sum peer_ms=%.1f ratio=%.2f "
                "goal_ratio=1.3\n",
                mib, median(ours), median(peer), median(ours) / median(peer));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Deleted with all its contents when main returns. By then the session made in contextMenu is
    // gone, since it is local to that function.
    QTemporaryDir root;
    contextMenu(root.path());
    summary(root.path());
    digests(root.path());
    return 0;
}
