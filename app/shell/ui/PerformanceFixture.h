#pragma once

#include "app/model/LibraryRecords.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

namespace library {
class LibrarySession;
}

namespace shell {

// The launch arguments that open a fixture library in place of the user's.
struct FixtureRequest
{
    enum class Kind { userLibrary, portableFolder, generatedFrames };

    Kind kind = Kind::userLibrary;
    // portableFolder: the folder, made absolute.
    QString folder;
    // generatedFrames: 1…100,000.
    int frameCount = 0;
    bool singleSource = false;

    bool operator==(const FixtureRequest &) const = default;
};

namespace PerformanceFixture {

inline constexpr int maximumFrames = 100000;
inline constexpr int framesPerSource = 2500;

// Only the first "--portable-fixture" and "--performance-frames" count.
FixtureRequest parse(const QStringList &arguments);

// The generated frames 0…count−1 over the templates in turn; none without templates.
QList<model::FrameItem> generateFrames(int count, bool singleSource, const QList<model::FrameItem> &templates);

// The session the application uses: the user's library, or a fixture that
// restores and saves nothing. A fixture launch never opens the user's library,
// not even when there are no sample frames to generate from.
std::unique_ptr<library::LibrarySession> makeSession(const QStringList &arguments,
                                                     std::optional<QList<model::FrameItem>> templates = std::nullopt);

} // namespace PerformanceFixture
} // namespace shell
