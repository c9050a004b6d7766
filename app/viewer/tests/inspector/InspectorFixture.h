/*
 * Builds the library data that the inspector tests share. The free functions make frames and
 * folders whose paths, titles and source ids follow from the id passed in, so tests can predict
 * them. InspectorFixture puts a live session over a temporary directory and loads it with such
 * folders and the caller's frames. Its objects refer to one another, so the order of its members
 * matters.
 */
#pragma once

#include "app/library/LibrarySession.h"

#include "app/preferences/Preferences.h"
#include "app/shortcuts/ShortcutStore.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include "tests/support/TemporaryDirectory.h"

#include <memory>

namespace inspectortest {

using library::FrameList;
using library::IdSet;
using library::LibrarySession;

// These three ids tie frame() to the folders that InspectorFixture creates. A frame given another
// folder id belongs to none of them.
inline const QString interior = QStringLiteral("interior");
inline const QString exterior = QStringLiteral("exterior");
inline const QString samples = QStringLiteral("samples");

// A frame of a folder whose files lie under /frames/<folder>/.
inline model::FrameItem frame(const QString &id, const QString &folder = interior, bool sample = false)
{
    model::FrameItem item;
    item.id = id;
    item.folderID = folder;
    // Following the frame id, this makes frames with different ids count as different sources.
    item.sourceID = QStringLiteral("video-") + id;
    item.title = QStringLiteral("Frame ") + id;
    item.url = model::Url::fromLocalFile(QStringLiteral("/frames/") + folder + QLatin1Char('/') + id + QStringLiteral(".png"));
    item.pixelWidth = 1920;
    item.pixelHeight = 1080;
    item.imageRevision = QStringLiteral("r1");
    item.isSample = sample;
    return item;
}

// Sets the sample folder and the sample flag together, so the two agree.
inline model::FrameItem sampleFrame(const QString &id)
{
    return frame(id, samples, true);
}

inline model::LibraryFolder folder(const QString &id, model::FolderStatus status = model::FolderStatus::ready())
{
    // The URL is just a path made from the id; no directory is created for it.
    return {id, QStringLiteral("Folder ") + id, model::Url::fromLocalFile(QStringLiteral("/frames/") + id), false,
            std::move(status)};
}

// A session restoring nothing, with two real folders, the sample folder and
// the given frames.
struct InspectorFixture
{
    // Members are destroyed in reverse order, so the order here follows use: the session holds
    // pointers to the clock and the defaults, the preferences are built on the defaults, and the
    // shortcuts on the preferences. Moving a member above something it uses would leave it with a
    // dangling reference during teardown.
    testsupport::TemporaryDirectory directory;
    platform::ManualClock clock;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<LibrarySession> session;
    std::unique_ptr<preferences::Preferences> preferences;
    std::unique_ptr<shortcuts::ShortcutStore> shortcuts;

    // The defaults file and the three session paths lie inside the temporary directory, so
    // fixtures do not share stored state.
    explicit InspectorFixture(FrameList frames = {})
    {
        defaults = std::make_unique<platform::UserDefaults>(directory.path() + QStringLiteral("/defaults.json"));
        LibrarySession::Options options;
        options.clock = &clock;
        options.defaults = defaults.get();
        options.sampleFrames = FrameList{};
        options.cacheRoot = directory.path() + QStringLiteral("/cache");
        options.unsortedLocation = directory.path() + QStringLiteral("/unsorted");
        options.operationsRoot = directory.path() + QStringLiteral("/operations");
        session = std::make_unique<LibrarySession>(std::move(options));
        model::LibraryFolder sampleFolder{samples, QStringLiteral("Samples"), std::nullopt, true,
                                          model::FolderStatus::ready()};
        session->setFolders({folder(interior), folder(exterior), sampleFolder});
        session->setDestination(model::Destination::allFolders());
        session->setFrames(frames);
        preferences = std::make_unique<preferences::Preferences>(*defaults);
        shortcuts = std::make_unique<shortcuts::ShortcutStore>(*preferences);
    }

    // Edits a copy of the folder list and hands the whole list back, so the session learns of the
    // change through setFolders(). An id that matches no folder leaves the contents as they were.
    void setStatus(const QString &id, model::FolderStatus status)
    {
        library::FolderList folders = session->folders();
        for (model::LibraryFolder &f : folders)
            if (f.id == id)
                f.status = status;
        session->setFolders(folders);
    }
};

} // namespace inspectortest
