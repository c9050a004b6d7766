/*
 * Builds library sessions for tests from generated frames, a manual clock and a defaults file in a
 * temporary directory. The fixture owns what the session is given by raw pointer, apart from the
 * usage recorder, which the caller must keep alive. Building again reuses the same defaults
 * object, so a test can check what one session leaves for the next.
 */
#pragma once

#include "app/library/LibrarySession.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include "tests/support/TemporaryDirectory.h"

#include <QDir>

#include <memory>
#include <vector>

namespace librarytest {

using library::FrameList;
using library::LibrarySession;

// A frame of folder "interior" added `index` seconds after the reference date.
inline model::FrameItem frame(const QString &id, int index = 0, const QString &sourceID = QStringLiteral("video"))
{
    model::FrameItem item;
    item.id = id;
    item.folderID = QStringLiteral("interior");
    item.sourceID = sourceID;
    item.title = QStringLiteral("Frame ") + id;
    item.url = model::Url::fromLocalFile(QStringLiteral("/frames/") + id + QStringLiteral(".png"));
    item.pixelWidth = 1920;
    item.pixelHeight = 1080;
    item.added = model::Date{double(index)};
    item.imageRevision = QStringLiteral("r1");
    return item;
}

inline FrameList frames(int count, const QString &prefix = QStringLiteral("f"))
{
    FrameList list;
    list.reserve(count);
    // Zero padding keeps text order equal to index order: 3 becomes f000003 and sorts before
    // f000012.
    for (int i = 0; i < count; ++i)
        list.append(frame(prefix + QString::number(i).rightJustified(6, QLatin1Char('0')), i));
    return list;
}

// A session over its own defaults file, clock and sample frames.
struct SessionFixture
{
    testsupport::TemporaryDirectory directory;
    platform::ManualClock clock;
    std::unique_ptr<platform::UserDefaults> defaults;
    // Declared last so that it is destroyed first, while the defaults, clock and directory it was
    // built on still exist.
    std::unique_ptr<LibrarySession> session;

    SessionFixture() { resetDefaults(); }

    void resetDefaults()
    {
        session.reset();
        defaults = std::make_unique<platform::UserDefaults>(directory.path() + QStringLiteral("/defaults.json"));
    }

    LibrarySession &make(bool restoreSession = false, FrameList sample = frames(6),
                         library::UsageRecorder *usage = nullptr)
    {
        // Ends the old session before a new one shares its defaults; references from an earlier
        // call dangle from here.
        session.reset();
        LibrarySession::Options options;
        options.restoreSession = restoreSession;
        options.clock = &clock;
        options.defaults = defaults.get();
        options.sampleFrames = std::move(sample);
        options.usage = usage;
        session = std::make_unique<LibrarySession>(std::move(options));
        return *session;
    }
};

} // namespace librarytest
