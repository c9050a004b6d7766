#pragma once

// A library session over real folders in a temporary directory: its own
// cache root, Unsorted inbox, journal folder, defaults and personal state.

#include "app/library/LibrarySession.h"
#include "app/storage/FolderConnections.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/tests/FolderTestSupport.h"

#include "platform/FolderBookmark.h"
#include "platform/UserDefaults.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <functional>
#include <memory>

namespace librarytest {

struct FolderSession
{
    // In a fresh temporary directory, or in `root` (another process's library).
    explicit FolderSession(const QString &root = {}) : base(root.isEmpty() ? directory.path() : root) {}

    testsupport::TemporaryDirectory directory;
    QString base;
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>(path(QStringLiteral("defaults.json")));
    std::unique_ptr<storage::PersonalStateStore> store =
        std::make_unique<storage::PersonalStateStore>(path(QStringLiteral("library.sqlite")), false, false);
    std::unique_ptr<library::LibrarySession> session;

    QString path(const QString &relative) const { return QDir(base).filePath(relative); }
    QString cacheRoot() const { return path(QStringLiteral("cache/Quillmote")); }
    QString unsorted() const { return path(QStringLiteral("support/Library/Unsorted")); }

    // A folder with PNG files of the given names.
    QString folder(const QString &relative, const QStringList &files = {})
    {
        const QString root = path(relative);
        QDir().mkpath(root);
        int seed = 0;
        for (const QString &file : files)
            foldertest::writePNG(root + QLatin1Char('/') + file, 4, 3, ++seed + int(qHash(relative) % 1000));
        return root;
    }

    // Saves connections to the folders (id → path) as the user's library.
    void saveConnections(const QList<std::pair<QString, QString>> &folders)
    {
        QList<storage::FolderConnection> connections;
        for (const auto &[id, root] : folders)
            connections.append({id, QDir(root).dirName(), platform::FolderBookmark::create(root)});
        storage::FolderConnections::save(connections, *defaults);
        // On disk at once: another process may read them before the write's debounce ends.
        defaults->flush();
    }

    library::LibrarySession &make(bool persistent, library::UsageRecorder *usage = nullptr)
    {
        session.reset();
        library::LibrarySession::Options options;
        options.restoreSession = persistent;
        options.defaults = defaults.get();
        options.personalState = store.get();
        options.sampleFrames = library::FrameList{};
        options.usage = usage;
        options.cacheRoot = cacheRoot();
        options.unsortedLocation = unsorted();
        options.operationsRoot = path(QStringLiteral("support/FileOperations-v2"));
        session = std::make_unique<library::LibrarySession>(std::move(options));
        return *session;
    }

    // A first start: nothing stored, the sample frames shown until the
    // user's first own change makes the session the user's library.
    library::LibrarySession &firstStart(const library::FrameList &samples)
    {
        session.reset();
        library::LibrarySession::Options options;
        options.becomesUserLibrary = true;
        options.defaults = defaults.get();
        options.personalState = store.get();
        options.sampleFrames = samples;
        options.cacheRoot = cacheRoot();
        options.unsortedLocation = unsorted();
        options.operationsRoot = path(QStringLiteral("support/FileOperations-v2"));
        session = std::make_unique<library::LibrarySession>(std::move(options));
        return *session;
    }

    // The user's library after its restore and first indexing.
    library::LibrarySession &restored(library::UsageRecorder *usage = nullptr)
    {
        make(true, usage);
        testsupport::waitFor(session->waitForRestore());
        settle();
        return *session;
    }

    void settle() { testsupport::waitFor(session->waitForIndexing()); }

    // Runs the event loop until the condition holds; false when it did not
    // within the bound (a generous one: it bounds a hang, not the speed).
    static bool eventually(const std::function<bool()> &condition, int milliseconds = 20000)
    {
        QDeadlineTimer deadline(milliseconds);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    QStringList frameNames(const QString &folderID) const
    {
        QStringList names;
        for (const model::FrameItem &frame : session->frames())
            if (frame.folderID == folderID)
                names << QFileInfo(frame.url.toLocalFile()).fileName();
        names.sort();
        return names;
    }

    library::IdSet idsOf(const QString &folderID, const QStringList &names) const
    {
        library::IdSet ids;
        for (const model::FrameItem &frame : session->frames())
            if (frame.folderID == folderID && names.contains(QFileInfo(frame.url.toLocalFile()).fileName()))
                ids.insert(frame.id);
        return ids;
    }

    std::optional<model::LibraryFolder> folderOf(const QString &id) const
    {
        for (const model::LibraryFolder &folder : session->folders())
            if (folder.id == id)
                return folder;
        return std::nullopt;
    }
};

} // namespace librarytest
